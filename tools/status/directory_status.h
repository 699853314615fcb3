#pragma once

// Everything qwk-status tells about one client directory, read without writing, creating or locking
// anything. Each figure that could not be read is absent (its flag false) and a line in problems
// says why; nothing here ever fails as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/v3_time.h"
#include "queue/work_queue.h"
#include "status/client_lock.h"
#include "steer/progress_samples.h"
#include "steer/steering_state.h"

// Names kept beside queue.dat for queue files that could not be read begin with this.
inline constexpr const char* kDamagedQueuePrefix = "queue.dat.damaged-";
// Copies of queue files as they were before the client converted them from an older layout.
inline constexpr const char* kPreConversionQueuePrefix = "queue.dat.pre-conversion-";
// Work directories that went with a damaged queue file when it was kept.
inline constexpr const char* kDamagedWorkPrefix = "work.damaged-";

struct DamagedQueueFile {
  std::string name;
  uint64_t sizeBytes;
};

// The unit of the current slot.
struct CurrentUnit {
  uint32_t slot;
  uint32_t status;       // kSlot* of the slot
  std::string name;      // from the core's record, else from unitinfo.txt; may be empty
  bool hasProgress;      // the core's record (or unitinfo.txt) gave a figure
  double progressRatio;  // 0 to 1 (a damaged record claiming more is cut to 1)
  uint32_t stepsDone;    // from the core's record; 0 without one
  uint32_t totalSteps;   // from the core's record; 0 without one
  v3Time received;
  bool hasDeadline;
  v3Time deadline;
  int64_t secondsLeft;   // deadline minus the time of the reading; negative once passed
  std::string coreName;  // from the stored work reply
  uint32_t coreNumber;
  // From the running client's progress samples of this unit (qwk3.state), when they tell a rate.
  std::optional<ProgressEstimate> estimate;
};

// The running client's steering state file, when it was written by the process that holds the lock.
struct SteeringStatus {
  SteeringFacts facts;
  StateEntries entries;  // every entry of the file, those of other pieces of the client included
  bool hasUpdated;
  v3Time updated;  // when the client last wrote the file
};

// How queue.dat was read.
enum class QueueState {
  kCurrent,     // current layout
  kOldLayout,   // an older layout, converted in memory only (the client converts it at its start)
  kMissing,     // no queue.dat
  kUnreadable,  // read, but too short or of no known layout
  kNotRead,     // there, but it could not be read (permissions, not a regular file, an I/O error)
};

// A file (or, named ".", the directory itself) that is there but could not be read.
struct ReadError {
  std::string file;    // relative to the client directory
  std::string reason;  // "permission denied", "not a regular file" and the like
};

struct DirectoryStatus {
  std::string directory;  // absolute when it exists, else as given
  bool exists;            // the directory could be opened and entered; nothing else is read when not

  ClientLockState lock;
  int64_t pid;  // the running client's process id; 0 when none

  bool hasUser;
  std::string userName;
  std::string team;
  bool hasUnitsCompleted;
  uint64_t unitsCompleted;
  bool hasMachineId;
  uint64_t machineId;         // client.cfg's machine ID
  std::string clientVersion;  // from the banner at the start of the log; empty when not found

  QueueState queueState;
  uint64_t queueSizeBytes;
  WorkQueue queue;            // valid for kCurrent and kOldLayout
  uint32_t slotsByStatus[5];  // by kSlot* value, 0 to 4
  uint32_t slotsUnknown;      // slots with any other status word
  std::optional<CurrentUnit> current;
  std::optional<SteeringStatus> steering;  // only while a client runs

  bool hasQueueSize;   // queueSizeBytes is known (also of a queue.dat that could not be read)
  bool damagedListed;  // the directory could be listed, so damaged is complete
  std::vector<DamagedQueueFile> damaged;
  std::vector<DamagedQueueFile> preConversion;  // kept copies, no damage
  std::vector<std::string> damagedWork;         // names of the kept work directories
  bool hasFreeBytes;
  uint64_t freeBytes;
  bool hasLog;  // QWKlog.txt is there (whether or not it could be read)
  bool hasLogModified;
  int64_t logModifiedUnix;  // when the log last changed, Unix seconds
  bool troubleKnown;        // the log was read, or there is none: trouble is complete
  std::vector<std::string> trouble;
  std::vector<ReadError> readErrors;
  std::vector<std::string> problems;  // what could not be read, one plain sentence each
  v3Time readAt;
};

// Reads every fact about the client directory dir at time now.
DirectoryStatus ReadDirectoryStatus(const std::string& dir, v3Time now);

// Whole seconds from now until deadline, negative once it has passed; held at the ends of int64_t
// where the difference does not fit.
int64_t SecondsLeft(v3Time deadline, v3Time now);

// The figures of a queue file's bytes (at most a few KiB are looked at): the image through the
// queue library's decoders, the slot counts and the current unit's slot facts (its progress is not
// filled in). Used by ReadDirectoryStatus and the fuzz target.
void ReadQueueBytes(const uint8_t* data, size_t size, v3Time now, DirectoryStatus* status);

// The steering facts of a state file's text written by the process pid (the lock's holder).
void ReadSteeringText(const std::string& text, int64_t pid, DirectoryStatus* status);

// The progress facts of a core's unit-information record, or of unitinfo.txt's text, into unit.
void ReadUnitProgress(const uint8_t* record, size_t size, CurrentUnit* unit);
void ReadUnitInfoText(const std::string& text, CurrentUnit* unit);
