#include "tools/status/directory_status.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/platform/dir_facts.h"
#include "base/platform/dir_reader.h"
#include "config/config_store.h"
#include "log/log.h"
#include "status/banner.h"
#include "status/unit_info.h"
#include "steer/state_file.h"
#include "tools/status/log_trouble.h"

namespace {

// The work directory of a client, relative to its own directory.
constexpr const char* kWorkDirName = "work/";
// More than any queue layout needs: a longer file is still read by its first bytes.
constexpr uint64_t kQueueReadLimit = 16384;
// unitinfo.txt is a few short lines.
constexpr uint64_t kUnitInfoReadLimit = 4096;
// The end of the log that is read: 200 lines of at most kLogMessageSize bytes each fit.
constexpr uint64_t kLogTailBytes = kTroubleLinesExamined * (kLogMessageSize + 2);
// The banner is among the first lines of the log.
constexpr uint64_t kLogHeadBytes = 4096;
// client.cfg is a few dozen short lines; a larger file is read by its beginning.
constexpr uint64_t kConfigReadLimit = 65536;
// A queue file that cannot be read is read this many times in all, in case a save was replacing it.
constexpr int kQueueReadAttempts = 2;

// Words for why a file could not be read, as the report shows them.
const char* reasonText(SysResult result) {
  switch (result) {
    case SysResult::kNotFound:
      return "missing";
    case SysResult::kAccessDenied:
      return "permission denied";
    case SysResult::kNotDirectory:
      return "not a directory";
    case SysResult::kIsDirectory:
      return "a directory, not a file";
    case SysResult::kNotRegularFile:
      return "not a regular file";
    case SysResult::kIoError:
      return "input/output error";
    case SysResult::kInvalidName:
      return "too many levels of links, or a name too long";
    default:
      return "unreadable";
  }
}

// Notes that name (relative to the directory; "." for the directory itself) is there but could not
// be read, in a sentence and as a read error.
void noteReadError(const std::string& name, SysResult result, const std::string& sentence,
                   DirectoryStatus* status) {
  status->readErrors.push_back({name, reasonText(result)});
  status->problems.push_back(sentence + ": " + reasonText(result));
}

void noteReadError(const std::string& name, SysResult result, DirectoryStatus* status) {
  noteReadError(name, result, name + " could not be read", status);
}

// Reads at most limit bytes of name under dir: its beginning, or with fromEnd its last limit bytes.
SysResult readFile(int64_t dir, const std::string& name, uint64_t limit, bool fromEnd, std::string* out,
                   SysReadFacts* facts = nullptr) {
  SysReadFacts read{};
  const SysResult result = SysReadRegularFileAt(dir, name.c_str(), limit, fromEnd, out, &read);
  if (facts != nullptr) *facts = read;
  return result;
}

// A directory handle closed when it goes out of scope.
class DirHandle {
 public:
  DirHandle() = default;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() { SysDirReaderClose(handle_); }
  int64_t* out() { return &handle_; }
  int64_t get() const { return handle_; }

 private:
  int64_t handle_ = -1;
};

// The largest count client.cfg holds (the completed units and the machine ID are 32-bit numbers).
constexpr uint64_t kMaxUnitsCompleted = UINT32_MAX;

// True when text is a decimal number of digits alone, at most kMaxUnitsCompleted.
bool wholeCount(const char* text, uint64_t* count) {
  uint64_t value = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > kMaxUnitsCompleted) return false;
  }
  *count = value;
  return true;
}

void readConfig(int64_t dir, DirectoryStatus* status) {
  std::string bytes;
  const SysResult read = readFile(dir, kClientConfigFileName, kConfigReadLimit, false, &bytes);
  if (read == SysResult::kNotFound) {
    status->problems.push_back("no client.cfg");
    return;
  }
  if (read != SysResult::kOk) {
    noteReadError(kClientConfigFileName, read, status);
    return;
  }
  ConfigStore store{};
  if (v3ConfigLoadText(&store, bytes.data(), bytes.size()) != 0) {
    status->problems.push_back("client.cfg could not be read");
  } else {
    const char* name = v3ConfigGet(&store, "settings", "username");
    const char* team = v3ConfigGet(&store, "settings", "team");
    const char* completed = v3ConfigGet(&store, "settings", "local");
    const char* machine = v3ConfigGet(&store, "settings", "machineid");
    status->hasMachineId = machine != nullptr && wholeCount(machine, &status->machineId);
    if (name != nullptr || team != nullptr) {
      status->hasUser = true;
      status->userName = name != nullptr ? name : "";
      status->team = team != nullptr ? team : "";
    }
    // The client counts into this key; a missing one means no unit has been counted yet. Anything
    // but a whole number the client's counter can hold is not a count.
    uint64_t count = 0;
    if (completed == nullptr || wholeCount(completed, &count)) {
      status->hasUnitsCompleted = true;
      status->unitsCompleted = count;
    } else {
      status->problems.push_back(std::string("client.cfg's completed-units count (local=") + completed +
                                 ") is not a whole number");
    }
  }
  v3ConfigClear(&store);
  // The bytes hold the proxy password.
  std::fill(bytes.begin(), bytes.end(), '\0');
}

void readQueue(int64_t dir, v3Time now, DirectoryStatus* status) {
  SysResult read = SysResult::kOk;
  for (int attempt = 0; attempt < kQueueReadAttempts; ++attempt) {
    std::string bytes;
    SysReadFacts facts{};
    read = readFile(dir, kQueueFileName, kQueueReadLimit, false, &bytes, &facts);
    if (read == SysResult::kNotFound) {
      status->queueState = QueueState::kMissing;
      status->problems.push_back("no queue.dat");
      return;
    }
    if (read == SysResult::kOk) {
      ReadQueueBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, status);
      status->queueSizeBytes = facts.size;
      status->hasQueueSize = true;
      if (status->queueState == QueueState::kCurrent && facts.size != kWorkQueueSize) {
        status->problems.push_back("queue.dat has " + std::to_string(facts.size) +
                                   " bytes, more than its layout's " + std::to_string(kWorkQueueSize) +
                                   "; the rest is ignored");
      }
      if (status->queueState != QueueState::kUnreadable) return;
    } else {
      status->queueState = QueueState::kUnreadable;
    }
  }
  if (read != SysResult::kOk) {
    status->queueState = QueueState::kNotRead;
    status->current.reset();
    // Its size may still be known where its bytes are not.
    SysPathStatus info{};
    status->hasQueueSize = SysStatAt(dir, kQueueFileName, &info) == SysResult::kOk;
    status->queueSizeBytes = status->hasQueueSize ? info.size : 0;
    noteReadError(kQueueFileName, read, status);
    return;
  }
  status->problems.push_back("queue.dat (" + std::to_string(status->queueSizeBytes) +
                             " bytes) is not a queue file of any known layout and size");
}

void readProgress(int64_t dir, DirectoryStatus* status) {
  if (!status->current) return;
  CurrentUnit& unit = *status->current;
  std::string bytes;
  const std::string record = WuInfoFilePath(kWorkDirName, unit.slot);
  const SysResult read = readFile(dir, record, kWuInfoRecordSize, false, &bytes);
  if (read == SysResult::kOk && bytes.size() == kWuInfoRecordSize) {
    ReadUnitProgress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &unit);
    return;
  }
  // The core writes its record only once it runs; before that it is missing, not unreadable.
  if (read != SysResult::kOk && read != SysResult::kNotFound) noteReadError(record, read, status);
  const SysResult text = readFile(dir, kUnitInfoFileName, kUnitInfoReadLimit, false, &bytes);
  if (text == SysResult::kOk) {
    ReadUnitInfoText(bytes, &unit);
  } else if (text != SysResult::kNotFound) {
    noteReadError(kUnitInfoFileName, text, status);
  }
}

void readSteering(int64_t dir, DirectoryStatus* status) {
  if (status->lock != ClientLockState::kHeld) return;
  std::string text;
  const SysResult read = readFile(dir, kStateFileName, kStateFileMaxBytes + 1, false, &text);
  if (read == SysResult::kNotFound) {
    status->problems.push_back(std::string("no ") + kStateFileName +
                               " yet: how the client is steered is not known");
  } else if (read != SysResult::kOk) {
    noteReadError(kStateFileName, read, status);
  } else {
    ReadSteeringText(text, status->pid, status);
  }
}

// The rate and the finish of the current unit, from the samples the running client keeps.
void estimateFinish(DirectoryStatus* status) {
  if (!status->steering || !status->current || status->current->totalSteps == 0) return;
  CurrentUnit& unit = *status->current;
  unit.estimate = EstimateFinish(status->steering->entries, unit.slot,
                                 v3TimeSeconds(unit.received) + kUnixEpochOffset, unit.totalSteps);
}

// The queue files and work directories the client kept aside.
void readKept(int64_t dir, DirectoryStatus* status) {
  std::vector<std::string> names;
  const SysResult listed = SysDirReaderNames(dir, &names);
  if (listed != SysResult::kOk) {
    noteReadError(".", listed, "the directory could not be listed", status);
    return;
  }
  status->damagedListed = true;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const bool damaged = name.rfind(kDamagedQueuePrefix, 0) == 0;
    const bool copy = name.rfind(kPreConversionQueuePrefix, 0) == 0;
    const bool work = name.rfind(kDamagedWorkPrefix, 0) == 0;
    if (!damaged && !copy && !work) continue;
    SysPathStatus info{};
    const bool known = SysStatAt(dir, name.c_str(), &info) == SysResult::kOk;
    const uint64_t size = known ? info.size : 0;
    if (damaged) status->damaged.push_back({name, size});
    if (copy) status->preConversion.push_back({name, size});
    if (work && known && info.kind == kFileKindDirectory) status->damagedWork.push_back(name);
  }
}

void readFreeSpace(int64_t dir, DirectoryStatus* status) {
  uint64_t bytes = 0;
  DirHandle work;
  // Before the client's first start there is no work directory; its parent holds it later.
  if ((SysDirReaderOpenAt(dir, kWorkDirName, work.out()) == SysResult::kOk &&
       SysDirReaderFreeBytes(work.get(), &bytes) == SysResult::kOk) ||
      SysDirReaderFreeBytes(dir, &bytes) == SysResult::kOk) {
    status->hasFreeBytes = true;
    status->freeBytes = bytes;
  } else {
    status->problems.push_back("the free space could not be read");
  }
}

void readLog(int64_t dir, DirectoryStatus* status) {
  std::string tail;
  SysReadFacts facts{};
  const SysResult read = readFile(dir, kLogFileName, kLogTailBytes, true, &tail, &facts);
  if (read == SysResult::kNotFound) {
    status->troubleKnown = true;
    return;
  }
  status->hasLog = true;
  if (read != SysResult::kOk) {
    noteReadError(kLogFileName, read, status);
    return;
  }
  status->troubleKnown = true;
  status->hasLogModified = true;
  status->logModifiedUnix = facts.modifiedUnix;
  // The client starts each log with its banner, which names its version.
  std::string head;
  if (readFile(dir, kLogFileName, kLogHeadBytes, false, &head) == SysResult::kOk) {
    const size_t at = head.find(kBannerVersionWords);
    if (at != std::string::npos) {
      const size_t start = at + std::string_view(kBannerVersionWords).size();
      const size_t end = head.find_first_of(" \r\n", start);
      if (end != std::string::npos) status->clientVersion = head.substr(start, end - start);
    }
  }
  status->trouble = RecentTrouble(tail);
}

}  // namespace

int64_t SecondsLeft(v3Time deadline, v3Time now) {
  int64_t left = 0;
  if (!__builtin_sub_overflow(v3TimeSeconds(deadline), v3TimeSeconds(now), &left)) return left;
  // Only a deadline and a reading time at the far ends of the range get here.
  return v3TimeSeconds(deadline) < 0 ? INT64_MIN : INT64_MAX;
}

void ReadQueueBytes(const uint8_t* data, size_t size, v3Time now, DirectoryStatus* status) {
  status->queueSizeBytes = size;
  status->current.reset();
  std::memset(status->slotsByStatus, 0, sizeof status->slotsByStatus);
  status->slotsUnknown = 0;
  const int image = QueueImageFromFile(data, size, &status->queue);
  if (image == kQueueImageUnreadable || image == kQueueImageEmptied) {
    status->queueState = QueueState::kUnreadable;
    return;
  }
  status->queueState = image == kQueueImageConverted ? QueueState::kOldLayout : QueueState::kCurrent;
  for (const QueueEntry& entry : status->queue.slots) {
    if (entry.status <= kSlotFetching) {
      ++status->slotsByStatus[entry.status];
    } else {
      ++status->slotsUnknown;
    }
  }
  const uint32_t index = status->queue.current;
  if (index >= kQueueSlotCount) return;
  const QueueEntry& entry = status->queue.slots[index];
  if (entry.status != kSlotReady && entry.status != kSlotActive) return;
  CurrentUnit unit{};
  unit.slot = index;
  unit.status = entry.status;
  unit.received = entry.received;
  unit.hasDeadline = entry.hasDeadline != 0;
  unit.deadline = entry.deadline;
  if (unit.hasDeadline) unit.secondsLeft = SecondsLeft(entry.deadline, now);
  unit.coreName = std::string(QueueEntryCoreName(entry));
  unit.coreNumber = entry.reply.coreNumber;
  status->current = unit;
}

void ReadSteeringText(const std::string& text, int64_t pid, DirectoryStatus* status) {
  SteeringStatus steering{};
  std::string why;
  if (!DecodeStateFile(text, &steering.entries, &why) ||
      !ReadSteeringEntries(steering.entries, &steering.facts, &why)) {
    status->problems.push_back(std::string(kStateFileName) + " is not a state file: " + why);
    return;
  }
  const std::string* writer = StateFind(steering.entries, kStateKeyPid);
  // A holder whose id could not be told (a lock held from another PID namespace) cannot be
  // compared: its file is taken as it stands.
  if (writer == nullptr || (pid != 0 && *writer != std::to_string(pid))) {
    status->problems.push_back(std::string(kStateFileName) + " was left by process " +
                               (writer != nullptr ? *writer : std::string("unknown")) +
                               ", not by the running client");
    return;
  }
  if (const std::string* updated = StateFind(steering.entries, kStateKeyUpdated)) {
    char* end = nullptr;
    const long long seconds = std::strtoll(updated->c_str(), &end, 10);
    if (end != updated->c_str() && *end == '\0') {
      steering.hasUpdated = true;
      steering.updated = v3TimeFromUnix(seconds);
    }
  }
  status->steering = std::move(steering);
}

void ReadUnitProgress(const uint8_t* record, size_t size, CurrentUnit* unit) {
  if (record == nullptr || size < kWuInfoRecordSize) return;
  const WuInfoFacts facts = WuInfoDecode(record);
  unit->name = facts.name;
  unit->stepsDone = facts.stepsDone;
  unit->totalSteps = facts.totalSteps;
  unit->hasProgress = true;
  unit->progressRatio =
      facts.totalSteps == 0
          ? 0.0
          : std::min(1.0, static_cast<double>(facts.stepsDone) / static_cast<double>(facts.totalSteps));
}

void ReadUnitInfoText(const std::string& text, CurrentUnit* unit) {
  // The lines WriteUnitInfo writes: "Name: <name>" and "Progress: <percent>%  [<bar>]".
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("Name: ", 0) == 0) unit->name = line.substr(6);
    if (line.rfind("Progress: ", 0) == 0) {
      char* after = nullptr;
      const long percent = std::strtol(line.c_str() + 10, &after, 10);
      if (after != line.c_str() + 10 && *after == '%' && percent >= 0) {
        unit->hasProgress = true;
        unit->progressRatio = std::min(1.0, static_cast<double>(percent) / 100.0);
      }
    }
  }
}

DirectoryStatus ReadDirectoryStatus(const std::string& dir, v3Time now) {
  DirectoryStatus status{};
  status.readAt = now;
  DirHandle handle;
  const SysResult opened = SysDirReaderOpen(dir.c_str(), handle.out());
  if (SysAbsolutePath(dir.c_str(), &status.directory) != SysResult::kOk) status.directory = dir;
  if (opened != SysResult::kOk) {
    status.queueState = QueueState::kNotRead;
    if (opened == SysResult::kNotFound) {
      // Where there is no directory, certainly no client runs.
      status.lock = ClientLockState::kMissing;
      status.queueState = QueueState::kMissing;
      status.problems.push_back("no such directory");
    } else {
      status.lock = ClientLockState::kUnknown;
      noteReadError(".", opened, "the directory could not be opened", &status);
    }
    return status;
  }
  status.exists = true;
  SysResult why = SysResult::kOk;
  status.lock = ClientLockProbe(handle.get(), &status.pid, &why, kQueueFileName);
  if (status.lock == ClientLockState::kUnknown) {
    noteReadError(kClientLockFileName, why,
                  std::string("the client lock ") + kClientLockFileName + " could not be asked", &status);
  }
  readConfig(handle.get(), &status);
  readQueue(handle.get(), now, &status);
  readProgress(handle.get(), &status);
  readSteering(handle.get(), &status);
  estimateFinish(&status);
  readKept(handle.get(), &status);
  readFreeSpace(handle.get(), &status);
  readLog(handle.get(), &status);
  return status;
}
