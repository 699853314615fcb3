#include "tools/status/directory_status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/platform/dir_facts.h"
#include "config/config_store.h"
#include "log/log.h"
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
// A queue file that cannot be read is read this many times in all, in case a save was replacing it.
constexpr int kQueueReadAttempts = 2;

enum class ReadResult { kOk, kMissing, kFailed };

// Reads at most limit bytes of path: its beginning, or with fromEnd its last limit bytes.
ReadResult readFile(const std::string& path, uint64_t limit, bool fromEnd, std::string* out,
                    uint64_t* fileSize = nullptr) {
  out->clear();
  v3File file{};
  const int opened = v3FileOpen(&file, path.c_str(), kFileRead, kFileLockNone);
  if (opened == kFileErrNotFound) return ReadResult::kMissing;
  if (opened != 0) return ReadResult::kFailed;
  uint64_t size = 0;
  ReadResult result = ReadResult::kOk;
  if (v3FileGetSize(&size, &file) != 0) result = ReadResult::kFailed;
  if (fileSize != nullptr) *fileSize = size;
  if (result == ReadResult::kOk && fromEnd && size > limit && v3FileSeek(&file, size - limit) != 0) {
    result = ReadResult::kFailed;
  }
  std::string buffer(limit, '\0');
  uint64_t total = 0;
  while (result == ReadResult::kOk && total < limit) {
    uint64_t got = 0;
    if (v3FileRead(buffer.data() + total, &got, &file, limit - total) != 0) {
      result = ReadResult::kFailed;
    } else if (got == 0) {
      break;
    }
    total += got;
  }
  v3FileClose(&file);
  buffer.resize(total);
  *out = std::move(buffer);
  return result;
}

std::string inDir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

void readConfig(const std::string& dir, DirectoryStatus* status) {
  ConfigStore store{};
  const int loaded = v3ConfigLoad(&store, inDir(dir, kClientConfigFileName).c_str());
  if (loaded == kFileErrNotFound) {
    status->problems.push_back("no client.cfg");
  } else if (loaded != 0) {
    status->problems.push_back("client.cfg could not be read");
  } else {
    const char* name = v3ConfigGet(&store, "settings", "username");
    const char* team = v3ConfigGet(&store, "settings", "team");
    const char* completed = v3ConfigGet(&store, "settings", "local");
    if (name != nullptr || team != nullptr) {
      status->hasUser = true;
      status->userName = name != nullptr ? name : "";
      status->team = team != nullptr ? team : "";
    }
    // The client counts into this key; a missing one means no unit has been counted yet.
    status->hasUnitsCompleted = true;
    status->unitsCompleted = completed != nullptr ? std::strtoull(completed, nullptr, 10) : 0;
  }
  v3ConfigClear(&store);
}

void readQueue(const std::string& dir, v3Time now, DirectoryStatus* status) {
  for (int attempt = 0; attempt < kQueueReadAttempts; ++attempt) {
    std::string bytes;
    uint64_t size = 0;
    const ReadResult read = readFile(inDir(dir, kQueueFileName), kQueueReadLimit, false, &bytes, &size);
    if (read == ReadResult::kMissing) {
      status->queueState = QueueState::kMissing;
      status->problems.push_back("no queue.dat");
      return;
    }
    if (read == ReadResult::kOk) {
      ReadQueueBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, status);
      status->queueSizeBytes = size;
      if (status->queueState == QueueState::kCurrent && size != kWorkQueueSize) {
        status->problems.push_back("queue.dat has " + std::to_string(size) +
                                   " bytes, more than its layout's " + std::to_string(kWorkQueueSize) +
                                   "; the rest is ignored");
      }
      if (status->queueState != QueueState::kUnreadable) return;
    } else {
      status->queueState = QueueState::kUnreadable;
    }
  }
  status->problems.push_back("queue.dat (" + std::to_string(status->queueSizeBytes) +
                             " bytes) is not a queue file of any known layout and size");
}

void readProgress(const std::string& dir, DirectoryStatus* status) {
  if (!status->current) return;
  CurrentUnit& unit = *status->current;
  std::string bytes;
  const std::string record = inDir(dir, WuInfoFilePath(kWorkDirName, unit.slot));
  if (readFile(record, kWuInfoRecordSize, false, &bytes) == ReadResult::kOk &&
      bytes.size() == kWuInfoRecordSize) {
    ReadUnitProgress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &unit);
    return;
  }
  if (readFile(inDir(dir, kUnitInfoFileName), kUnitInfoReadLimit, false, &bytes) == ReadResult::kOk) {
    ReadUnitInfoText(bytes, &unit);
  }
}

void readSteering(const std::string& dir, DirectoryStatus* status) {
  if (status->lock != ClientLockState::kHeld) return;
  std::string text;
  const ReadResult read = readFile(inDir(dir, kStateFileName), kStateFileMaxBytes + 1, false, &text);
  if (read == ReadResult::kMissing) {
    status->problems.push_back(std::string("no ") + kStateFileName +
                               " yet: how the client is steered is not known");
  } else if (read != ReadResult::kOk) {
    status->problems.push_back(std::string(kStateFileName) + " could not be read");
  } else {
    ReadSteeringText(text, status->pid, status);
  }
}

void readDamaged(const std::string& dir, DirectoryStatus* status) {
  std::vector<std::string> names;
  if (SysDirNames(dir.empty() ? "." : dir.c_str(), &names) != SysResult::kOk) {
    status->problems.push_back("the directory could not be listed");
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.rfind(kDamagedQueuePrefix, 0) != 0) continue;
    v3FileInfo info{};
    const uint64_t size = v3FileGetInfo(&info, inDir(dir, name).c_str()) == 0 ? info.size : 0;
    status->damaged.push_back({name, size});
  }
}

void readFreeSpace(const std::string& dir, DirectoryStatus* status) {
  std::string work = inDir(dir, kWorkDirName);
  uint64_t bytes = 0;
  // Before the client's first start there is no work directory; its parent holds it later.
  if (SysFreeBytes(work.c_str(), &bytes) == SysResult::kOk ||
      SysFreeBytes(dir.empty() ? "." : dir.c_str(), &bytes) == SysResult::kOk) {
    status->hasFreeBytes = true;
    status->freeBytes = bytes;
  } else {
    status->problems.push_back("the free space could not be read");
  }
}

void readLog(const std::string& dir, DirectoryStatus* status) {
  std::string tail;
  const ReadResult read = readFile(inDir(dir, kLogFileName), kLogTailBytes, true, &tail);
  if (read == ReadResult::kMissing) return;
  if (read != ReadResult::kOk) {
    status->problems.push_back("QWKlog.txt could not be read");
    return;
  }
  status->hasLog = true;
  status->trouble = RecentTrouble(tail);
}

}  // namespace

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
  if (unit.hasDeadline) unit.secondsLeft = v3TimeSeconds(entry.deadline) - v3TimeSeconds(now);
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
  if (writer == nullptr || *writer != std::to_string(pid)) {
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
  if (SysAbsolutePath(dir.c_str(), &status.directory) != SysResult::kOk) {
    status.directory = dir;
    status.lock = ClientLockState::kUnknown;
    status.queueState = QueueState::kMissing;
    status.problems.push_back("no such directory");
    return status;
  }
  status.exists = true;
  status.lock = ClientLockProbe(status.directory, &status.pid);
  if (status.lock == ClientLockState::kUnknown)
    status.problems.push_back("the client lock could not be asked");
  readConfig(status.directory, &status);
  readQueue(status.directory, now, &status);
  readProgress(status.directory, &status);
  readSteering(status.directory, &status);
  readDamaged(status.directory, &status);
  readFreeSpace(status.directory, &status);
  readLog(status.directory, &status);
  return status;
}
