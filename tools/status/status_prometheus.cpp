/*
 * Writes the directories' figures in the Prometheus text format from one table of metric families,
 * each with a function that turns a DirectoryStatus into samples. FormatPrometheus walks the
 * families outside and the directories inside, because the format wants the lines of a family
 * together under one HELP and TYPE header. A figure that is not known gives no sample instead of a
 * zero, and a family left without samples is not mentioned at all. A new metric therefore takes
 * one more entry in families(). The table is built once and holds no data of any directory.
 */
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "tools/status/status_output.h"
#include "tools/status/status_text.h"

namespace {

// A label value with the escapes of the text format (backslash, double quote and line feed) over the
// reversible form of the text, so that no two directories share a label.
std::string labelValue(std::string_view raw) {
  // Two layers of escaping meet here. ReversibleUtf8 doubles a backslash and this loop doubles
  // each of those, so one backslash in a path is written as four; a scraper undoes one layer and
  // sees two. A stray byte 0xFF becomes \xff and is written as \\xff.
  std::string out;
  for (const char c : ReversibleUtf8(raw)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Unlike JSON, this format has words for NaN and the infinities, so such a value is written and
// not dropped. The sign of an infinity is spelled out on both sides.
std::string sampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return ShortestNumber(value);
}

// Named constants because FormatPrometheus picks these two families by name for a directory that
// does not exist; the table and that test have to agree.
constexpr const char* kUpFamily = "quillwork_client_up";
constexpr const char* kReadErrorsFamily = "quillwork_status_read_errors";

struct Sample {
  // Starts with its own comma when not empty, as it is pasted right behind the directory label.
  std::string extraLabels;  // `,status="done"` and the like, or empty
  double value;
};

// One metric family: its samples for one directory, none when the figure could not be read.
using SampleSource = std::function<std::vector<Sample>(const DirectoryStatus&)>;

struct Family {
  // These strings are written as they stand, so a help text must not hold a raw line feed, and a
  // backslash in it would have to be escaped by hand.
  const char* name;
  const char* type;
  const char* help;
  SampleSource samples;
};

// An empty vector means no line at all, which a reader can tell from a figure of 0.
std::vector<Sample> one(std::optional<double> value) {
  if (!value) return {};
  return {Sample{"", *value}};
}

// A time as Unix seconds (a double holds every v3Time second count without overflow).
double unixSeconds(v3Time time) {
  // Both terms become doubles before they are added, so the sum cannot overflow an integer type.
  return static_cast<double>(v3TimeSeconds(time)) + static_cast<double>(kUnixEpochOffset);
}

// Labels without a known value are written empty, not left out, so the set of names is the same
// for each directory. A changed value, such as another core, starts a new time series.
std::string infoLabels(const DirectoryStatus& s) {
  std::string labels;
  const auto add = [&](const char* name, const std::string& value) {
    labels += std::string(",") + name + "=\"" + labelValue(value) + "\"";
  };
  add("version", s.clientVersion);
  add("user", s.hasUser ? s.userName : "");
  add("team", s.hasUser ? s.team : "");
  add("machine_id", s.hasMachineId ? std::to_string(s.machineId) : "");
  add("core", s.current ? s.current->coreName : "");
  return labels;
}

// The same two states that queueJson in status_json.cpp accepts. Keep both tests alike, or one
// output would give queue figures that the other leaves out.
bool queueRead(const DirectoryStatus& s) {
  return s.queueState == QueueState::kCurrent || s.queueState == QueueState::kOldLayout;
}

const std::vector<Family>& families() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The order of the entries is the order of the output.
  static const std::vector<Family> kFamilies = {
      {kUpFamily, "gauge", "1 when a client holds the directory's lock, else 0.",
       [](const DirectoryStatus& s) {
         // A lock that could not be asked says nothing about the client (see the read errors).
         return one(s.lock == ClientLockState::kUnknown ? std::nullopt
                                                        : std::optional<double>(ClientRunning(s)));
       }},
      {"quillwork_client_info", "gauge",
       "Always 1: the client's version (from its log's banner), user, team, machine ID and the current "
       "unit's core, as labels; a label is empty where its value is not known.",
       [](const DirectoryStatus& s) {
         // The information sits in the labels and the value is a constant, so that a query can
         // join this series to the others by directory.
         return std::vector<Sample>{{infoLabels(s), 1.0}};
       }},
      {"quillwork_units_completed_total", "counter", "Units the project has accepted from this directory.",
       [](const DirectoryStatus& s) {
         // The count becomes a double, which is exact for whole numbers up to 2^53.
         return one(s.hasUnitsCompleted ? std::optional<double>(static_cast<double>(s.unitsCompleted))
                                        : std::nullopt);
       }},
      {"quillwork_current_unit_progress_ratio", "gauge", "Share of the current unit's steps done, 0 to 1.",
       [](const DirectoryStatus& s) {
         // s.current is tested first, and the conditional then keeps the unit from being read
         // where there is none. The other current-unit families follow the same pattern.
         return one(s.current && s.current->hasProgress ? std::optional<double>(s.current->progressRatio)
                                                        : std::nullopt);
       }},
      {"quillwork_current_unit_deadline_seconds", "gauge",
       "Seconds until the current unit's deadline, negative once it has passed.",
       [](const DirectoryStatus& s) {
         return one(s.current && s.current->hasDeadline
                        ? std::optional<double>(static_cast<double>(s.current->secondsLeft))
                        : std::nullopt);
       }},
      {"quillwork_current_unit_deadline_timestamp_seconds", "gauge",
       "The current unit's deadline, in seconds since 1970-01-01 UTC.",
       [](const DirectoryStatus& s) {
         return one(s.current && s.current->hasDeadline
                        ? std::optional<double>(unixSeconds(s.current->deadline))
                        : std::nullopt);
       }},
      {"quillwork_current_unit_received_timestamp_seconds", "gauge",
       "When the current unit was received, in seconds since 1970-01-01 UTC.",
       [](const DirectoryStatus& s) {
         // The received time has no flag beside it, unlike the deadline; IsSetTime tells whether
         // it holds a time.
         return one(s.current && IsSetTime(s.current->received)
                        ? std::optional<double>(unixSeconds(s.current->received))
                        : std::nullopt);
       }},
      {"quillwork_current_unit_steps_done", "gauge", "Steps of the current unit its core has done.",
       [](const DirectoryStatus& s) {
         // The total decides, not the steps done: 0 of 100 steps is a real figure and gives 0,
         // while a total of 0 gives no sample, here and in the next family. The JSON output prints
         // both numbers in either case.
         return one(s.current && s.current->totalSteps != 0 ? std::optional<double>(s.current->stepsDone)
                                                            : std::nullopt);
       }},
      {"quillwork_current_unit_steps", "gauge", "Steps of the current unit in all.",
       [](const DirectoryStatus& s) {
         return one(s.current && s.current->totalSteps != 0 ? std::optional<double>(s.current->totalSteps)
                                                            : std::nullopt);
       }},
      {"quillwork_current_unit_progress_rate_steps_per_hour", "gauge",
       "Steps of the current unit computed per hour, from the first and the latest progress of this run.",
       [](const DirectoryStatus& s) {
         return one(s.current && s.current->estimate
                        ? std::optional<double>(s.current->estimate->stepsPerHour)
                        : std::nullopt);
       }},
      {"quillwork_current_unit_estimated_finish_timestamp_seconds", "gauge",
       "When the current unit is expected to be finished at that rate, in Unix seconds.",
       [](const DirectoryStatus& s) {
         // finishSeconds already counts from 1970, unlike the v3Time fields, so it must not go
         // through unixSeconds.
         return one(s.current && s.current->estimate
                        ? std::optional<double>(static_cast<double>(s.current->estimate->finishSeconds))
                        : std::nullopt);
       }},
      {"quillwork_current_unit_finishes_before_deadline", "gauge",
       "1 when the estimated finish comes before the current unit's deadline, else 0.",
       [](const DirectoryStatus& s) {
         // An answer can be missing at two levels, no current unit or a unit without an estimate
         // or a deadline, and both arrive here as nullopt.
         const std::optional<bool> before = s.current ? FinishesBeforeDeadline(*s.current) : std::nullopt;
         // Tests whether there is an answer before looking at it, so a known "no" gives 0 and not
         // a missing sample.
         return one(before ? std::optional<double>(*before ? 1.0 : 0.0) : std::nullopt);
       }},
      {"quillwork_queue_slots", "gauge", "Queue slots by status.",
       [](const DirectoryStatus& s) {
         std::vector<Sample> samples;
         // Zeros for a queue that was not read would look like a queue without any slots in use.
         if (!queueRead(s)) return samples;
         // Each status gets a sample even at a count of 0, so its series does not vanish when the
         // last such slot changes. The loop needs the same consecutive status values as the one in
         // queueJson.
         for (uint32_t status = kSlotEmpty; status <= kSlotFetching; ++status) {
           samples.push_back({std::string(",status=\"") + SlotStatusName(status) + "\"",
                              static_cast<double>(s.slotsByStatus[status])});
         }
         samples.push_back({",status=\"unknown\"", static_cast<double>(s.slotsUnknown)});
         return samples;
       }},
      {"quillwork_results_waiting", "gauge", "Finished units whose results have not been returned yet.",
       [](const DirectoryStatus& s) {
         // The same count as the done sample of quillwork_queue_slots, under a name of its own.
         return one(queueRead(s) ? std::optional<double>(s.slotsByStatus[kSlotDone]) : std::nullopt);
       }},
      {"quillwork_performance_ratio", "gauge", "The client's running performance fraction.",
       [](const DirectoryStatus& s) {
         // A fraction that is not finite still gives a sample, worded by sampleValue, where the
         // JSON output has null.
         return one(queueRead(s) ? std::optional<double>(s.queue.performanceFraction) : std::nullopt);
       }},
      {"quillwork_work_directory_free_bytes", "gauge",
       "Bytes free for the client on its work directory's file system.",
       [](const DirectoryStatus& s) {
         return one(s.hasFreeBytes ? std::optional<double>(static_cast<double>(s.freeBytes)) : std::nullopt);
       }},
      {"quillwork_damaged_queue_files", "gauge", "Unreadable queue files kept beside queue.dat.",
       [](const DirectoryStatus& s) {
         // A directory that was listed and holds no such file gives 0; one that was not listed
         // gives nothing.
         return one(s.damagedListed ? std::optional<double>(static_cast<double>(s.damaged.size()))
                                    : std::nullopt);
       }},
      {"quillwork_queue_readable", "gauge",
       "1 when queue.dat could be read (or converted from an older layout).",
       [](const DirectoryStatus& s) {
         // Only kNotRead leaves the sample out. A missing queue.dat gives 0 just as an unreadable
         // one does, so 0 alone does not mean damage.
         return one(s.queueState == QueueState::kNotRead ? std::nullopt
                                                         : std::optional<double>(queueRead(s)));
       }},
      {"quillwork_client_paused", "gauge", "1 when the running client holds its core frozen, else 0.",
       [](const DirectoryStatus& s) {
         // 0 stands for all other steering states, finishing included, so this family and the next
         // are never both 1 for one directory.
         return one(s.steering ? std::optional<double>(s.steering->facts.state == SteerState::kPaused)
                               : std::nullopt);
       }},
      {"quillwork_client_finishing", "gauge",
       "1 when the running client ends after its current unit, else 0.",
       [](const DirectoryStatus& s) {
         return one(s.steering ? std::optional<double>(s.steering->facts.state == SteerState::kFinishing)
                               : std::nullopt);
       }},
      {"quillwork_recent_trouble_lines", "gauge",
       "Lines reporting an error, a warning or a fatal end among the log's last 200.",
       [](const DirectoryStatus& s) {
         // Without troubleKnown an empty list says nothing about the log, so it must not be
         // reported as 0.
         return one(s.troubleKnown ? std::optional<double>(static_cast<double>(s.trouble.size()))
                                   : std::nullopt);
       }},
      {"quillwork_log_modified_timestamp_seconds", "gauge",
       "When QWKlog.txt last changed, in seconds since 1970-01-01 UTC: a client that hangs stops writing it.",
       [](const DirectoryStatus& s) {
         return one(s.hasLogModified ? std::optional<double>(static_cast<double>(s.logModifiedUnix))
                                     : std::nullopt);
       }},
      {kReadErrorsFamily, "gauge",
       "Files of the directory (or the directory itself) that are there but could not be read; the "
       "figures that depend on them are left out.",
       [](const DirectoryStatus& s) { return one(static_cast<double>(s.readErrors.size())); }},
  };
  return kFamilies;
}

}  // namespace

// The directory label is all that tells the directories' samples apart, so a directory passed
// twice would repeat its series.
std::string FormatPrometheus(const std::vector<DirectoryStatus>& directories) {
  std::string out;
  for (const Family& family : families()) {
    // Gathered apart from the header, because only after asking the directories is it known
    // whether the family has a sample to announce.
    std::string lines;
    for (const DirectoryStatus& status : directories) {
      const std::string directory = "directory=\"" + labelValue(status.directory) + "\"";
      // Of a directory that could not be opened only its client's absence (where it does not exist)
      // and the read errors are told.
      if (!status.exists && std::string_view(family.name) != kUpFamily &&
          std::string_view(family.name) != kReadErrorsFamily)
        continue;
      for (const Sample& sample : family.samples(status)) {
        // A line reads quillwork_queue_slots{directory="/srv/a",status="done"} 2; without extra
        // labels the brace closes right after the directory.
        lines += std::string(family.name) + "{" + directory + sample.extraLabels + "} " +
                 sampleValue(sample.value) + "\n";
      }
    }
    if (lines.empty()) continue;
    out += std::string("# HELP ") + family.name + " " + family.help + "\n";
    out += std::string("# TYPE ") + family.name + " " + family.type + "\n";
    out += lines;
  }
  return out;
}
