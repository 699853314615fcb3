/*
 * Renders directory readings as the plain-text summary, one block per directory with an empty line
 * between blocks. directoryText fixes the order of the lines and joins what the helpers return:
 * complete lines, or an empty string where a part has nothing to say. Most lines pass through
 * labelledLine, which lines up the values, makes their characters visible and has shortLine cut
 * and end the line. The flags and states of a reading decide whether a figure, a wording for the
 * unknown or no line appears.
 */
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "base/visible_text.h"
#include "tools/status/status_output.h"
#include "tools/status/status_text.h"

namespace {

// Columns of the progress bar: one per ten percent, as in unitinfo.txt.
constexpr int kBarColumns = 10;
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint64_t kSecondsPerHour = 3600;
constexpr uint64_t kSecondsPerMinute = 60;
// The human summary shows only the latest trouble lines; --json lists them all.
constexpr size_t kTroubleLinesShown = 5;
// Sizes are shown in binary units up to this one.
constexpr const char* kSizeUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
constexpr double kSizeStep = 1024.0;

// The summary names this many damaged queue files and counts the rest.
constexpr size_t kDamagedNamesShown = 5;
// Marks a line that was cut at kHumanLineLimit.
constexpr std::string_view kCutMark = "...";

// The line ended by a line feed, cut (at a character's start) so that it keeps to kHumanLineLimit.
std::string shortLine(std::string line) {
  if (line.size() > kHumanLineLimit) {
    // Room for the mark is taken off first, so text and mark together keep to the limit; the line
    // feed comes on top. Bytes of the form 10xxxxxx continue a UTF-8 character, so cut then steps
    // back until the first dropped byte starts one, and no half character stays before the mark.
    size_t cut = kHumanLineLimit - kCutMark.size();
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    line += kCutMark;
  }
  return line + "\n";
}

// Two spaces and a label padded to 17 make values start in column 20. A longer label would push
// its value to the right, and head holds at most 31 characters.
std::string labelledLine(const char* label, const std::string& value) {
  char head[32];
  std::snprintf(head, sizeof head, "  %-17s", label);
  // Every value comes from the directory's files, which another process may have written.
  return shortLine(head + v3VisibleText(value));
}

// "1 line", "2 lines".
std::string countOf(size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// One line naming the files kept aside (each followed by suffix), the first kDamagedNamesShown of
// them and how many more; nothing when there are none.
std::string keptLine(const char* label, const std::vector<DamagedQueueFile>& files, const char* suffix) {
  if (files.empty()) return "";
  std::string names;
  for (size_t i = 0; i < files.size() && i < kDamagedNamesShown; ++i) {
    names += (names.empty() ? "" : ", ") + ValidUtf8(files[i].name) + suffix;
  }
  // Seven files give five names and then ", and 2 more".
  if (files.size() > kDamagedNamesShown)
    names += ", and " + std::to_string(files.size() - kDamagedNamesShown) + " more";
  return labelledLine(label, names);
}

// Below 1024 the exact count is printed; above, one decimal: 1536 becomes "1.5 KiB". The largest
// unit is not left, so 1024 TiB stays "1024.0 TiB".
std::string sizeText(uint64_t bytes) {
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= kSizeStep && unit + 1 < std::size(kSizeUnits)) {
    value /= kSizeStep;
    ++unit;
  }
  char text[48];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kSizeUnits[unit]);
  }
  return text;
}

// 90061 seconds give "1 d 01:01:01 left", and -90061 the same figures with "ago". Zero counts as
// left.
std::string durationText(int64_t seconds) {
  const bool passed = seconds < 0;
  // Negating the lowest int64_t would overflow, so one is added before the sign changes and given
  // back in unsigned arithmetic: -5 becomes 4, then 5.
  const uint64_t left = passed ? static_cast<uint64_t>(-(seconds + 1)) + 1 : static_cast<uint64_t>(seconds);
  const uint64_t days = left / kSecondsPerDay;
  const uint64_t rest = left % kSecondsPerDay;
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " d %02u:%02u:%02u %s", days,
                static_cast<unsigned>(rest / kSecondsPerHour),
                static_cast<unsigned>(rest / kSecondsPerMinute % kSecondsPerMinute),
                static_cast<unsigned>(rest % kSecondsPerMinute), passed ? "ago" : "left");
  return text;
}

// The ratio must not be negative, because the column count is converted to size_t. The cast drops
// the fraction: 0.37 gives three filled columns and seven empty ones.
std::string progressBar(double ratio) {
  const int filled = std::min(kBarColumns, static_cast<int>(ratio * kBarColumns));
  return "[" + std::string(static_cast<size_t>(filled), '|') +
         std::string(static_cast<size_t>(kBarColumns - filled), '_') + "]";
}

std::string clientLine(const DirectoryStatus& s) {
  switch (s.lock) {
    case ClientLockState::kHeld:
      // A holder in another PID namespace (a container's neighbour) has no id here, nor one that
      // could lock only its queue file.
      return s.pid > 0 ? "running (pid " + std::to_string(s.pid) + ")"
                       : "running (process id not visible here)";
    case ClientLockState::kFree:
      return "not running";
    case ClientLockState::kMissing:
      return "not running (no lock file)";
    case ClientLockState::kUnknown:
      // Leaves the switch for the wording below, which also serves a value outside the
      // enumeration.
      break;
  }
  return "unknown (the lock could not be asked)";
}

std::string steeringLine(const DirectoryStatus& s) {
  if (!s.steering) return "";
  const SteeringFacts& facts = s.steering->facts;
  std::string text = SteerStateName(facts.state);
  // Holders are named only in the paused state; in other states pausedBy is ignored.
  if (facts.state == SteerState::kPaused && !facts.pausedBy.empty()) {
    std::string holders;
    for (const std::string& holder : facts.pausedBy)
      holders += (holders.empty() ? "" : ", ") + ValidUtf8(holder);
    text += " (" + holders + ")";
  }
  if (facts.persist) text += ", kept across a restart";
  return labelledLine("steering:", text);
}

// What the running client said of its cores' confinement (the confine.* keys of its state file).
std::string confinementLine(const DirectoryStatus& s) {
  if (!s.steering) return "";
  const StateEntries& entries = s.steering->entries;
  const std::string* mode = StateFind(entries, "confine.mode");
  // Without a mode entry the line is left out, which keeps "the client said nothing" apart from
  // "off".
  if (mode == nullptr) return "";
  if (*mode == "off") return labelledLine("confinement:", "off");
  const std::string* pieces = StateFind(entries, "confine.in_force");
  std::string text = pieces != nullptr ? *pieces : "none";
  // Done before the parts below are appended, so underscores and commas in the Landlock and
  // missing values stay as they are.
  std::replace(text.begin(), text.end(), '_', ' ');
  // After each replacement comma points at the inserted space, so the search goes on behind the
  // comma just handled; otherwise it would find the same one for ever. "a,b" becomes "a, b".
  size_t comma = 0;
  while ((comma = text.find(',', comma)) != std::string::npos) text.replace(comma++, 1, ", ");
  if (const std::string* abi = StateFind(entries, "confine.landlock")) text += " (Landlock " + *abi + ")";
  if (const std::string* missing = StateFind(entries, "confine.missing")) text += "; missing: " + *missing;
  return labelledLine("confinement:", ValidUtf8(text));
}

std::string unitLines(const DirectoryStatus& s) {
  if (!s.current) return labelledLine("current unit:", "none");
  const CurrentUnit& u = *s.current;
  char slot[16];
  std::snprintf(slot, sizeof slot, "slot %02u", u.slot);
  std::string text = slot;
  if (!u.name.empty()) text += ", " + ValidUtf8(u.name);
  if (!u.coreName.empty()) text += " (" + ValidUtf8(u.coreName) + ")";
  std::string out = labelledLine("current unit:", text);
  if (u.hasProgress) {
    char percent[32];
    // The cast cuts instead of rounding, so 0.999 shows as 99%, in step with the bar's nine filled
    // columns.
    std::snprintf(percent, sizeof percent, " %d%%", static_cast<int>(u.progressRatio * 100.0));
    std::string progress = progressBar(u.progressRatio) + percent;
    // A total of 0 means that no step counts are known, so the percentage then stands alone.
    if (u.totalSteps != 0) {
      progress += " (" + std::to_string(u.stepsDone) + " of " + std::to_string(u.totalSteps) + " steps)";
    }
    out += labelledLine("progress:", progress);
  } else {
    out += labelledLine("progress:", "not known yet");
  }
  if (u.estimate) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f steps per hour", u.estimate->stepsPerHour);
    out += labelledLine("rate:", rate);
    std::string finish = IsoTime(v3TimeFromUnix(u.estimate->finishSeconds)) + " (estimated";
    // The condition tests whether there is an answer at all; *before is the answer itself, so a
    // false one still prints the AFTER wording.
    if (const std::optional<bool> before = FinishesBeforeDeadline(u)) {
      finish += *before ? ", before the deadline" : ", AFTER the deadline";
    }
    out += labelledLine("finish:", finish + ")");
  } else if (ClientRunning(s) && u.totalSteps != 0) {
    // Said only for a running client with known step counts; in other cases without an estimate
    // there is no finish line.
    out += labelledLine("finish:", "not known yet (too little progress seen in this run)");
  }
  if (u.hasDeadline) {
    out += labelledLine("due:", IsoTime(u.deadline) + " (deadline; " + durationText(u.secondsLeft) + ")");
  } else {
    out += labelledLine("due:", "no deadline");
  }
  return out;
}

std::string queueLines(const DirectoryStatus& s) {
  // These three states carry no valid queue, so they return before the slot counts are used.
  if (s.queueState == QueueState::kMissing) return labelledLine("queue:", "no queue.dat");
  if (s.queueState == QueueState::kUnreadable) return labelledLine("queue:", "unreadable");
  if (s.queueState == QueueState::kNotRead) return labelledLine("queue:", "not read (see the notes)");
  std::string slots;
  // Sets the order in which the counts are shown. Each value also indexes slotsByStatus, so it
  // must stay within 0 to 4.
  for (uint32_t status : {kSlotActive, kSlotReady, kSlotFetching, kSlotDone, kSlotEmpty}) {
    if (s.slotsByStatus[status] == 0) continue;
    slots +=
        (slots.empty() ? "" : ", ") + std::to_string(s.slotsByStatus[status]) + " " + SlotStatusName(status);
  }
  if (s.slotsUnknown != 0)
    slots += (slots.empty() ? "" : ", ") + std::to_string(s.slotsUnknown) + " of unknown status";
  if (s.queueState == QueueState::kOldLayout)
    slots += " (older layout; the client converts it when it starts)";
  std::string out = labelledLine("slots:", slots);
  // Printed even when it is 0, unlike the counts in the slots line, which leave zeros out.
  out += labelledLine("results waiting:", std::to_string(s.slotsByStatus[kSlotDone]));
  return out;
}

std::string directoryText(const DirectoryStatus& s) {
  // The directory is named whole, however long: it is what the operator asked about.
  std::string out = v3VisibleText(ValidUtf8(s.directory)) + "\n";
  out += labelledLine("client:", clientLine(s));
  out += steeringLine(s);
  out += confinementLine(s);
  if (s.hasUser) out += labelledLine("user:", ValidUtf8(s.userName) + " (team " + ValidUtf8(s.team) + ")");
  out += unitLines(s);
  out += queueLines(s);
  if (s.hasUnitsCompleted) out += labelledLine("units completed:", std::to_string(s.unitsCompleted));
  if (s.hasFreeBytes) out += labelledLine("free space:", sizeText(s.freeBytes));
  // A failed listing must not look like an absence of damaged files, so it is told; a directory
  // that could not be opened gets no such line.
  if (!s.damagedListed && s.exists) {
    out += labelledLine("damaged queues:", "unknown (the directory could not be listed)");
  } else if (s.damagedListed) {
    out += keptLine("damaged queues:", s.damaged, "");
    std::vector<DamagedQueueFile> work;
    // The names are wrapped with a size of 0 only to fit keptLine, which does not use the size.
    for (const std::string& name : s.damagedWork) work.push_back({name, 0});
    out += keptLine("damaged work:", work, "/");
    out += keptLine("pre-conversion:", s.preConversion, "");
  }
  // Tested first because an empty list means "none" only when the log was read; it is also empty
  // when there is no log.
  if (!s.troubleKnown) {
    out += labelledLine("recent trouble:", s.hasLog ? "unknown (the log could not be read)" : "unknown");
  } else if (s.trouble.empty()) {
    out += labelledLine("recent trouble:", s.hasLog ? "none" : "no log");
  } else {
    out += labelledLine("recent trouble:", countOf(s.trouble.size(), "line") + ", the last:");
    // With 8 trouble lines first is 3, so indexes 3 to 7 are shown while the count above still
    // says 8.
    const size_t first = s.trouble.size() > kTroubleLinesShown ? s.trouble.size() - kTroubleLinesShown : 0;
    for (size_t i = first; i < s.trouble.size(); ++i) {
      out += shortLine("    " + v3VisibleText(ValidUtf8(s.trouble[i])));
    }
  }
  for (const std::string& problem : s.problems) out += labelledLine("note:", problem);
  return out;
}

}  // namespace

std::string FormatHuman(const std::vector<DirectoryStatus>& directories) {
  std::string out;
  for (size_t i = 0; i < directories.size(); ++i) out += (i == 0 ? "" : "\n") + directoryText(directories[i]);
  return out;
}
