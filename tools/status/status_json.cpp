/*
 * Builds one JSON array, with an object for each directory, by joining strings from the innermost
 * parts outwards. FormatJson hands each DirectoryStatus to directoryJson, which calls queueJson,
 * currentJson and steeringJson for the nested parts. What these functions pass around is already
 * encoded JSON: Object escapes its keys but takes values as they are, and list does the same with
 * its items, so raw text must go through quoted first. A figure whose flag or state says it is not
 * known keeps its key and gets null.
 */
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/status/status_output.h"
#include "tools/status/status_text.h"

namespace {

// Repairs the text with ValidUtf8 before escaping, so bytes from 0x80 up can be copied through as
// parts of whole UTF-8 sequences. JSON demands escapes for the quote, the backslash and control
// characters below 0x20; 0x7F is escaped as well, though JSON would allow it raw.
std::string quoted(std::string_view raw) {
  const std::string text = ValidUtf8(raw);
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, compare as less than 0x20 and be escaped by mistake.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Both overloads want an exact 64-bit type. A uint32_t converts equally well to either and the
// call would be ambiguous, which is why callers wrap narrower fields in uint64_t{...}.
std::string number(uint64_t value) { return std::to_string(value); }
std::string number(int64_t value) { return std::to_string(value); }

// A finite number in the shortest form that reads back the same; null otherwise (JSON has no NaN).
std::string real(double value) {
  if (!std::isfinite(value)) return "null";
  return ShortestNumber(value);
}

// Joins "key": value pairs into an object.
class Object {
 public:
  // text_ is empty only before the first pair, and that is how the opening brace or a comma is
  // chosen; the closing brace is left to str(). Keys are not checked for duplicates.
  Object& add(std::string_view key, const std::string& value) {
    text_ += (text_.empty() ? "{" : ",") + quoted(key) + ":" + value;
    return *this;
  }
  // Without pairs the opening brace was never written, so the empty object needs both braces here.
  std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + items[i];
  return out + "]";
}

// The caller decides what counts as present, since some times come with a flag of their own and
// others are judged by IsSetTime.
std::string timeOrNull(bool present, v3Time time) { return present ? quoted(IsoTime(time)) : "null"; }

// status_word keeps the number beside the name because SlotStatusName answers "unknown" for each
// value it has no word for, and only the number then tells such slots apart.
std::string slotJson(uint32_t index, const QueueEntry& entry) {
  return Object()
      .add("index", number(uint64_t{index}))
      .add("status", quoted(SlotStatusName(entry.status)))
      .add("status_word", number(uint64_t{entry.status}))
      .add("core_number", number(uint64_t{entry.reply.coreNumber}))
      .add("core_name", quoted(QueueEntryCoreName(entry)))
      .add("received", timeOrNull(IsSetTime(entry.received), entry.received))
      .add("finished", timeOrNull(IsSetTime(entry.finished), entry.finished))
      .add("deadline", timeOrNull(entry.hasDeadline != 0, entry.deadline))
      .str();
}

std::string queueJson(const DirectoryStatus& s) {
  // Only in these two states are s.queue and the slot counts used. Otherwise their figures become
  // null and slots an empty list, so that zeros are not taken for an empty queue. size_bytes has
  // its own flag and can be given even then.
  const bool read = s.queueState == QueueState::kCurrent || s.queueState == QueueState::kOldLayout;
  std::vector<std::string> slots;
  if (read) {
    for (uint32_t i = 0; i < kQueueSlotCount; ++i) slots.push_back(slotJson(i, s.queue.slots[i]));
  }
  Object counts;
  // Relies on the values from kSlotEmpty to kSlotFetching being consecutive indexes into
  // slotsByStatus. A status added within that range needs a word in SlotStatusName, or its key
  // would clash with the "unknown" added below.
  for (uint32_t status = kSlotEmpty; status <= kSlotFetching; ++status) {
    counts.add(SlotStatusName(status), number(uint64_t{s.slotsByStatus[status]}));
  }
  counts.add("unknown", number(uint64_t{s.slotsUnknown}));
  return Object()
      .add("state", quoted(QueueStateName(s.queueState)))
      .add("size_bytes", s.hasQueueSize ? number(s.queueSizeBytes) : "null")
      .add("version", read ? number(uint64_t{s.queue.version}) : "null")
      .add("current_slot", read ? number(uint64_t{s.queue.current}) : "null")
      .add("performance_fraction", read ? real(s.queue.performanceFraction) : "null")
      .add("performance_samples", read ? number(uint64_t{s.queue.performanceSamples}) : "null")
      .add("slots", list(slots))
      .add("slots_by_status", read ? counts.str() : "null")
      .add("results_waiting", read ? number(uint64_t{s.slotsByStatus[kSlotDone]}) : "null")
      .str();
}

std::string currentJson(const DirectoryStatus& s) {
  if (!s.current) return "null";
  const CurrentUnit& u = *s.current;
  // The estimate holds Unix seconds, so finishSeconds goes through v3TimeFromUnix before IsoTime.
  // FinishesBeforeDeadline is asked twice: the outer test is whether there is an answer, the inner
  // one what it is, so a known "no" gives false and not null.
  return Object()
      .add("slot", number(uint64_t{u.slot}))
      .add("status", quoted(SlotStatusName(u.status)))
      .add("name", quoted(u.name))
      .add("progress_ratio", u.hasProgress ? real(u.progressRatio) : "null")
      .add("steps_done", number(uint64_t{u.stepsDone}))
      .add("total_steps", number(uint64_t{u.totalSteps}))
      .add("received", timeOrNull(IsSetTime(u.received), u.received))
      .add("deadline", timeOrNull(u.hasDeadline, u.deadline))
      .add("seconds_left", u.hasDeadline ? number(u.secondsLeft) : "null")
      .add("progress_rate_steps_per_hour", u.estimate ? real(u.estimate->stepsPerHour) : "null")
      .add("estimated_finish",
           u.estimate ? quoted(IsoTime(v3TimeFromUnix(u.estimate->finishSeconds))) : "null")
      .add("estimated_finish_before_deadline",
           FinishesBeforeDeadline(u) ? (*FinishesBeforeDeadline(u) ? "true" : "false") : "null")
      .add("core_name", quoted(u.coreName))
      .add("core_number", number(uint64_t{u.coreNumber}))
      .str();
}

// The confine.* keys of the state file: what the client found for its cores' confinement, or null
// when the client says nothing of it.
std::string confinementJson(const StateEntries& entries) {
  const std::string* mode = StateFind(entries, "confine.mode");
  if (mode == nullptr) return "null";
  std::vector<std::string> pieces;
  if (const std::string* inForce = StateFind(entries, "confine.in_force")) {
    // Splits at commas and drops empty pieces: "a,,b" gives a from 0, nothing from 2 and b from 3.
    // After the last comma the end of the text stands in for the next one, which moves from past
    // the size and ends the loop.
    size_t from = 0;
    while (from < inForce->size()) {
      size_t comma = inForce->find(',', from);
      if (comma == std::string::npos) comma = inForce->size();
      if (comma > from) pieces.push_back(quoted(inForce->substr(from, comma - from)));
      from = comma + 1;
    }
  }
  const std::string* abi = StateFind(entries, "confine.landlock");
  const std::string* missing = StateFind(entries, "confine.missing");
  // landlock is written unquoted, as a number, only when its text is non-empty and all digits: "3"
  // gives 3, while "" and "-1" give null.
  return Object()
      .add("mode", quoted(*mode))
      .add("in_force", list(pieces))
      .add("landlock",
           abi != nullptr && !abi->empty() && abi->find_first_not_of("0123456789") == std::string::npos
               ? *abi
               : "null")
      .add("missing", missing != nullptr ? quoted(*missing) : "null")
      .str();
}

std::string steeringJson(const DirectoryStatus& s) {
  if (!s.steering) return "null";
  const SteeringStatus& steering = *s.steering;
  std::vector<std::string> pausedBy;
  for (const std::string& holder : steering.facts.pausedBy) pausedBy.push_back(quoted(holder));
  Object entries;
  // The entries go out whole, as strings, so confine.* keys show up both here and, interpreted,
  // under confinement.
  for (const auto& [key, value] : steering.entries) entries.add(key, quoted(value));
  return Object()
      .add("state", quoted(SteerStateName(steering.facts.state)))
      .add("paused_by", list(pausedBy))
      .add("persist", steering.facts.persist ? "true" : "false")
      .add("updated", timeOrNull(steering.hasUpdated, steering.updated))
      .add("entries", entries.str())
      .add("confinement", confinementJson(steering.entries))
      .str();
}

// The kept files as {"name", "size_bytes"} objects.
std::vector<std::string> keptFiles(const std::vector<DamagedQueueFile>& files) {
  std::vector<std::string> out;
  for (const DamagedQueueFile& file : files) {
    out.push_back(Object().add("name", quoted(file.name)).add("size_bytes", number(file.sizeBytes)).str());
  }
  return out;
}

std::string directoryJson(const DirectoryStatus& s, v3Time generated) {
  std::vector<std::string> damagedWork;
  for (const std::string& name : s.damagedWork) damagedWork.push_back(quoted(name));
  std::vector<std::string> trouble;
  for (const std::string& line : s.trouble) trouble.push_back(quoted(line));
  std::vector<std::string> readErrors;
  for (const ReadError& error : s.readErrors) {
    readErrors.push_back(Object().add("file", quoted(error.file)).add("reason", quoted(error.reason)).str());
  }
  std::vector<std::string> problems;
  for (const std::string& line : s.problems) problems.push_back(quoted(line));
  // A lock that could not be asked gives null, since false would claim that no client runs.
  const char* running = s.lock == ClientLockState::kUnknown ? "null" : ClientRunning(s) ? "true" : "false";
  const std::string client = Object()
                                 .add("running", running)
                                 .add("pid", ClientRunning(s) && s.pid > 0 ? number(s.pid) : "null")
                                 .add("lock", quoted(LockStateName(s.lock)))
                                 .str();
  const std::string user =
      s.hasUser ? Object().add("name", quoted(s.userName)).add("team", quoted(s.team)).str() : "null";
  // damagedListed covers three lists at once: null means the files were not listed, [] that they
  // were and none was found. recent_trouble draws the same line with troubleKnown.
  return Object()
      .add("schema_version", number(uint64_t{kStatusJsonSchemaVersion}))
      .add("generated", quoted(IsoTime(generated)))
      .add("directory", quoted(s.directory))
      .add("client", client)
      .add("user", user)
      .add("units_completed", s.hasUnitsCompleted ? number(s.unitsCompleted) : "null")
      .add("machine_id", s.hasMachineId ? number(s.machineId) : "null")
      .add("client_version", s.clientVersion.empty() ? "null" : quoted(s.clientVersion))
      .add("queue", queueJson(s))
      .add("current_unit", currentJson(s))
      .add("steering", steeringJson(s))
      .add("damaged_queue_files", s.damagedListed ? list(keptFiles(s.damaged)) : "null")
      .add("damaged_work_directories", s.damagedListed ? list(damagedWork) : "null")
      .add("pre_conversion_queue_files", s.damagedListed ? list(keptFiles(s.preConversion)) : "null")
      .add("free_bytes", s.hasFreeBytes ? number(s.freeBytes) : "null")
      .add("log_found", s.hasLog ? "true" : "false")
      .add("log_modified", s.hasLogModified ? quoted(IsoTime(v3TimeFromUnix(s.logModifiedUnix))) : "null")
      .add("recent_trouble", s.troubleKnown ? list(trouble) : "null")
      .add("read_errors", list(readErrors))
      .add("problems", list(problems))
      .str();
}

}  // namespace

// The result is an array even for a single directory, and [] for none. All objects carry the same
// generated time, which the caller supplies.
std::string FormatJson(const std::vector<DirectoryStatus>& directories, v3Time generated) {
  std::vector<std::string> items;
  for (const DirectoryStatus& status : directories) items.push_back(directoryJson(status, generated));
  return list(items) + "\n";
}
