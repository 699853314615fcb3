#include "client/core_runner.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "base/byte_order.h"
#include "base/env.h"
#include "base/file.h"
#include "base/format.h"
#include "base/platform/dir_facts.h"
#include "base/signal.h"
#include "base/thread.h"
#include "base/v3_time.h"
#include "base/visible_text.h"
#include "client/confinement_plan.h"
#include "client/core_freezer.h"
#include "client/running_core.h"
#include "config/client_settings.h"
#include "config/confinement_settings.h"
#include "config/registry.h"
#include "core/core_digest.h"
#include "log/log.h"
#include "queue/pending_saves.h"
#include "queue/queue_ops.h"
#include "queue/work_queue.h"
#include "status/unit_info.h"
#include "steer/progress_samples.h"
#include "steer/state_publisher.h"

namespace {

// Stack asked for the output thread (raised by the thread layer to its safe minimum).
constexpr uint64_t kOutputThreadStack = 8192;
// The output thread looks for the core's log this often until the core has created it...
constexpr uint64_t kLogAppearPollMs = 100;
// ...and, at the end of the log, waits this long before reading on.
constexpr uint64_t kLogFollowPollMs = 500;
// The launcher looks this often whether the output thread has finished.
constexpr uint64_t kOutputDonePollMs = 250;
// Longest core log line copied in one piece; longer lines arrive as several pieces.
constexpr size_t kCoreLogLineMax = 998;
// Bytes read from the core's log at a time.
constexpr size_t kCoreLogChunk = 4096;
// Levels of subdirectories of the work directory whose files count towards its limit.
constexpr uint32_t kWorkDepthCounted = 8;
// Bytes in a mebibyte, for the work directory's line.
constexpr uint64_t kMebibyte = 1 << 20;

// The core's log of the unit with this suffix; the client deletes it before each run.
std::string coreLogName(const char* workDir, const char* suffix) {
  return std::string(workDir) + "logfile_" + suffix + ".txt";
}

// Appends text but never lets the line pass kCommandLineMax characters.
void appendLimited(std::string& line, const std::string& text) {
  if (line.size() >= kCommandLineMax) return;
  line.append(text, 0, kCommandLineMax - line.size());
}

bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// Follows a file that another process appends to: whole lines (with their line feed) as they
// complete, cut into pieces of at most kCoreLogLineMax characters.
class LogFollower {
 public:
  explicit LogFollower(v3File* file) : file_(file) {}

  // Reads what has arrived. Returns false at the end of what the file holds now.
  bool nextLine(std::string* line, bool takePartial) {
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos && end < kCoreLogLineMax) return take(line, end + 1);
      if (pending_.size() >= kCoreLogLineMax) return take(line, kCoreLogLineMax);
      char chunk[kCoreLogChunk];
      uint64_t got = 0;
      if (v3FileRead(chunk, &got, file_, sizeof chunk) != 0 || got == 0) {
        if (takePartial && !pending_.empty()) return take(line, pending_.size());
        return false;
      }
      pending_.append(chunk, got);
    }
  }

 private:
  bool take(std::string* line, size_t count) {
    line->assign(pending_, 0, count);
    pending_.erase(0, count);
    return true;
  }

  v3File* file_;
  std::string pending_;
};

// The core's lines are shown as the core wrote them, its controls made visible.
void copyLine(const std::string& line) {
  LogLevel(3, "%s", v3VisibleText(line, true).c_str());
  if (startsWith(line, "Finished") || startsWith(line, "Writing local files")) CheckUnitProgress();
}

// The current unit's first and latest progress of this run, for qwk-status's estimate.
void publishProgressSample(uint32_t index, const QueueEntry& slot, const uint8_t record[kWuInfoRecordSize]) {
  static std::mutex lock;
  static ProgressSampler sampler;
  const WuInfoFacts facts = WuInfoDecode(record);
  v3Time now{};
  v3TimeNow(&now);
  std::lock_guard<std::mutex> hold(lock);
  const auto changes = sampler.Note(index, v3TimeSeconds(slot.received) + kUnixEpochOffset, facts.stepsDone,
                                    facts.totalSteps, v3TimeSeconds(now) + kUnixEpochOffset);
  if (changes) StatePublish(*changes);
}

void publishPartnerProgress(const uint8_t record[kWuInfoRecordSize]) {
  const WuInfoFacts facts = WuInfoDecode(record);
  WritePartnerProgress(facts.name.c_str(), facts.stepsDone, facts.totalSteps);
}

// The queue's current unit: its index and a copy of its slot. false without a queue.
bool currentUnit(uint32_t* index, QueueEntry* slot) {
  WorkQueue* queue = QueueImage();
  if (queue == nullptr) return false;
  {
    QueueLock hold;
    *index = queue->current;
  }
  *slot = QueueSnapshotSlot(queue, *index);
  return true;
}

// Whether the passed deadline of the unit in slot index stops its core: deadlines are honoured and
// the client thread's core is running on that unit. The running unit reads READY again after any
// save of the queue, which does not end its run.
bool deadlineStopsCore(uint32_t index, const QueueEntry& slot) {
  const bool runningUnit =
      slot.status == kSlotActive || (slot.status == kSlotReady && index == QueueRunningSlot());
  return Settings().honourDeadlines && TheRunningCore().running && runningUnit && slot.hasDeadline &&
         DeadlinePassed(slot.deadline);
}

// Tells the running core to stop for its unit's deadline, with the two lines that say so. Once per
// run: the first to find the deadline passed (the output thread on a progress line, or the poll)
// does it, however often the check runs afterwards.
void interruptForDeadline(uint32_t index, const QueueEntry& slot) {
  RunningCore& core = TheRunningCore();
  if (core.deadlineInterrupt.exchange(true)) return;
  v3ClockInfo when{};
  v3TimeToClock(&when, slot.deadline);
  LogLevel(3, "Unit %i's deadline (%s %u %02u:%02u) has passed.\n", static_cast<int>(index),
           kMonthNames[when.month % 12], when.day + 1, when.hour, when.minute);
  LogLevel(3, "Going to interrupt core and move on to next unit...\n");
  CoreThawForInterrupt();
  CurrentEnv().SignalProcess(core.pid, kSignalInterrupt);
}

// Whether coreFile may be run: it is the core whose digest was recorded at its verified download, or
// a core from before digests were kept (trusted until its next download, said once per core and
// run).
bool CoreIsTheVerifiedOne(const char* coreFile) {
  const CoreDigestVerdict verdict = CoreDigestCheck(coreFile);
  if (verdict == CoreDigestVerdict::kMatches) return true;
  if (verdict == CoreDigestVerdict::kDiffers) {
    LogLevel(3, "- %s is not the core verified at its download; not running it\n", coreFile);
    return false;
  }
  // A missing core is not started either; it has nothing to be trusted for.
  v3FileInfo info{};
  if (v3FileGetInfo(&info, coreFile) != 0) return true;
  static std::mutex guard;
  static std::set<std::string> announced;
  std::lock_guard<std::mutex> hold(guard);
  if (announced.insert(coreFile).second) {
    LogLevel(3, "%s has no recorded digest; trusted until its next verified download\n", coreFile);
  }
  return true;
}

// Starts the core with the confinement the settings ask for. 0 and *pid, or -1.
int StartCore(const char* coreFile, const std::string& commandLine, uint64_t* pid) {
  Env& env = CurrentEnv();
  if (CoreConfinementSettings().mode == ConfineMode::kOff)
    return env.StartProcess(commandLine.c_str(), pid, nullptr);
  ConfinementPlan plan;
  BuildConfinementPlan(CoreConfinementRequest(coreFile), &plan);
  if (CoreConfinementSettings().mode == ConfineMode::kRequire) {
    if (const std::string missing = ConfinementMissingText(plan); !missing.empty()) {
      LogLevel(3, "- The core could not be started: confinement missing: %s\n", missing.c_str());
      return -1;
    }
  }
  const int started = env.StartProcess(commandLine.c_str(), pid, &plan);
  LogConfinementStart(plan);
  return started;
}

// Whether the work directory holds more than its limit (said in a line when it does).
bool WorkDirectoryOverfull() {
  uint64_t used = 0;
  if (SysDirUsedBytes(kWorkDirectory, kWorkDepthCounted, &used) != SysResult::kOk) return false;
  const uint64_t limit = WorkLimitBytes();
  if (used <= limit) return false;
  LogLevel(3, "- The work directory holds %llu MiB, past its limit of %llu MiB; ending the core.\n",
           static_cast<unsigned long long>(used / kMebibyte),
           static_cast<unsigned long long>(limit / kMebibyte));
  return true;
}

}  // namespace

std::string SlotSuffix(uint32_t index) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%02u", index);
  return suffix;
}

std::string CoreFileName(uint32_t coreNumber) {
  const char* prefix = Settings().clientSubtype == kSubtypePartner ? "OrvaneQwkCore_" : "QwkCore_";
  char name[64];
  std::snprintf(name, sizeof name, "%s%x.exe", prefix, coreNumber);
  return name;
}

std::string BuildCoreCommandLine(const char* coreFile, const char* workDir, const char* suffix,
                                 bool cleanup) {
  const ClientSettings& settings = Settings();
  std::string line;
  appendLimited(line, std::string(coreFile) + " -dir " + workDir + " -suffix " + suffix);
  if (cleanup) appendLimited(line, " -cleanup");
  if (settings.corePriority != 0) appendLimited(line, " -priority " + std::to_string(settings.corePriority));
  if (settings.cpuUsage != 100) appendLimited(line, " -cpu " + std::to_string(settings.cpuUsage));
  if (!settings.useAssembly) appendLimited(line, " -noassembly");
  if (TheRunningCore().restartRequested.exchange(false)) appendLimited(line, " -notermcheck");
  if (settings.serviceMode) appendLimited(line, " -service");
  if (settings.forceAsm) appendLimited(line, " -forceasm");
  appendLimited(line, " -lifeline " + std::to_string(static_cast<uint32_t>(v3GetPid())) + "\n");
  return line;
}

CoreEnd RunCore(const char* coreFile, const char* workDir, const char* suffix, bool cleanup) {
  if (!CoreIsTheVerifiedOne(coreFile)) return CoreEnd(kExitCoreMissing);
  const std::string commandLine = BuildCoreCommandLine(coreFile, workDir, suffix, cleanup);

  CoreWatch watch;
  watch.logFile = coreLogName(workDir, suffix);
  v3FileDelete(watch.logFile.c_str());

  bool watching = false;
  if (!cleanup) {
    uint64_t threadId = 0;
    TheRunningCore().outputCopying = true;
    watching = v3ThreadStart(&threadId, CoreOutputThread, &watch, kOutputThreadStack) == 0;
    if (!watching) TheRunningCore().outputCopying = false;
    if (!watching) LogLevel(3, "Warning: Couldn't start output thread for work unit %s\n", suffix);
    char stamp[kLogStampSize];
    LogStamp(kStampLong, stamp);
    LogLevel(3, "Working on Unit %s %s\n", suffix, stamp);
    LogLevel(3, "+ Working ...\n");
    LogLevel(8, "- Calling '%s'\n\n", commandLine.c_str());
  }

  RunningCore& record = TheRunningCore();
  uint64_t pid = 0;
  const bool started = StartCore(coreFile, commandLine, &pid) == 0;
  if (started && !cleanup) {
    // A request to stop for the deadline belongs to the run it was made in.
    record.deadlineInterrupt = false;
    record.pid = pid;
    record.running = true;
  }

  CoreEnd end;
  if (started) {
    end = PollCore(pid);
  } else {
    v3Sleep(kCorePollMs);  // a run always lasts at least one poll
  }

  if (!cleanup) {
    record.running = false;
    record.pid = 0;
  }
  if (end.exitCode == 0 || end.exitCode == kProcessUnknown) end = CoreEnd(kExitStartFailed);

  if (!cleanup) {
    watch.stop = true;
    while (watching && !watch.done) v3Sleep(kOutputDonePollMs);
  }
  return end;
}

CoreEnd PollCore(uint64_t pid) {
  Env& env = CurrentEnv();
  RunningCore& core = TheRunningCore();
  // The time a core told to stop has had to end, counted from the poll that first saw the request
  // in poll periods, so that a jump of the clock neither shortens nor stretches it.
  bool interruptSeen = false;
  uint64_t sinceInterruptMs = 0;
  bool killed = false;
  uint32_t exitCode = 0;
  for (;;) {
    exitCode = env.ProcessExitCode(pid);
    const bool supervised = exitCode == kProcessStillActive && core.running && core.pid == pid;
    if (supervised && !killed) {
      // A long unit does not hold up a save that failed before it started.
      if (WorkQueue* queue = QueueImage(); queue != nullptr) RetryOwedSavesWhenDue(queue);
      uint32_t index = 0;
      QueueEntry slot{};
      if (!core.deadlineInterrupt && currentUnit(&index, &slot) && deadlineStopsCore(index, slot)) {
        interruptForDeadline(index, slot);
      }
      if (!core.deadlineInterrupt && WorkDirectoryOverfull()) {
        // Like an overdue core's: the run ends as interrupted for its unit, which is then deleted.
        core.deadlineInterrupt = true;
        CoreThawForInterrupt();  // the rest of a frozen group would stay stopped for good
        env.SignalProcess(pid, kSignalKill);
        killed = true;
      } else if (core.deadlineInterrupt) {
        if (interruptSeen) sinceInterruptMs += kCorePollMs;
        interruptSeen = true;
        if (sinceInterruptMs >= kCoreStopGraceMs) {
          LogLevel(3, "- Core has not stopped %u seconds after the interrupt; ending it.\n",
                   static_cast<uint32_t>(kCoreStopGraceMs / 1000));
          CoreThawForInterrupt();
          env.SignalProcess(pid, kSignalKill);
          killed = true;
        }
      }
    }
    v3Sleep(kCorePollMs);
    if (exitCode != kProcessStillActive) break;
  }
  const int32_t signal = env.ProcessEndSignal(pid);
  // A core killed after its deadline's interrupt counts as one that stopped on it.
  if (killed && signal == kSystemKillSignal) return CoreEnd(kExitInterrupted);
  return CoreEnd(exitCode, signal);
}

void CoreOutputThread(void* argument) {
  CoreWatch& watch = *static_cast<CoreWatch*>(argument);
  v3File file{};
  bool opened = false;
  while (!watch.stop) {
    v3Sleep(kLogAppearPollMs);
    if (v3FileOpen(&file, watch.logFile.c_str(), kFileRead, kFileLockNone) == 0) {
      opened = true;
      break;
    }
  }
  if (opened) {
    LogFollower follower(&file);
    std::string line;
    while (!watch.stop) {
      while (follower.nextLine(&line, false)) copyLine(line);
      if (!watch.stop) v3Sleep(kLogFollowPollMs);
    }
    while (follower.nextLine(&line, true)) copyLine(line);
    v3FileClose(&file);
  }
  TheRunningCore().outputCopying = false;
  watch.done = true;
}

int CheckUnitProgress() {
  uint32_t index = 0;
  QueueEntry slot{};
  if (!currentUnit(&index, &slot)) return -1;
  if (slot.status != kSlotActive && slot.status != kSlotReady) return -1;
  if (deadlineStopsCore(index, slot)) {
    interruptForDeadline(index, slot);
    return -1;
  }

  uint8_t record[kWuInfoRecordSize];
  if (WuInfoRead(kWorkDirectory, index, record) != 0) return -1;
  if (Settings().clientSubtype == kSubtypePartner) publishPartnerProgress(record);
  publishProgressSample(index, slot, record);
  WriteUnitInfo(record, &slot.received, slot.hasDeadline ? &slot.deadline : nullptr);
  return 0;
}

int DeleteUnit(uint32_t index) {
  WorkQueue* queue = QueueImage();
  const QueueEntry slot = QueueSnapshotSlot(queue, index);
  const std::string suffix = SlotSuffix(index);
  const std::string coreFile = CoreFileName(slot.reply.coreNumber);
  const std::string coreLog = coreLogName(kWorkDirectory, suffix.c_str());

  const bool haveCore = FileHasData(coreFile.c_str()) == 0;
  if (haveCore &&
      RunCore(coreFile.c_str(), kWorkDirectory, suffix.c_str(), true).exitCode == kExitCleanupDone) {
    v3FileDelete(coreLog.c_str());
    return QueueClearSlot(queue, index);
  }
  LogLevel(6, "- Warning: Could not delete all work unit files (%u): %s\n", index,
           haveCore ? "Core returned invalid code" : "Core file absent");
  QueueClearSlot(queue, index);
  return -1;
}

int FileHasData(const char* path) {
  v3FileInfo info{};
  if (v3FileGetInfo(&info, path) != 0) return -1;
  return info.size != 0 ? 0 : -1;
}
