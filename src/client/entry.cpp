#include "client/entry.h"

#include <string>

#include "base/dir.h"
#include "base/file_save.h"
#include "base/format.h"
#include "base/platform/console_events.h"
#include "base/platform/console_output.h"
#include "base/platform/dir_facts.h"
#include "base/platform/file_system.h"
#include "base/read_keys.h"
#include "base/thread.h"
#include "client/benchmark.h"
#include "client/client_signals.h"
#include "client/client_thread.h"
#include "client/command_line.h"
#include "client/confinement_plan.h"
#include "client/core_runner.h"
#include "client/directory_check.h"
#include "client/stale_leftovers.h"
#include "config/client_settings.h"
#include "config/config_dialog.h"
#include "config/config_store.h"
#include "config/registry.h"
#include "core/trusted_key.h"
#include "log/line_priority.h"
#include "log/log.h"
#include "log/save_report.h"
#include "machine/machine_facts.h"
#include "net/assignment.h"
#include "queue/unit_deleter.h"
#include "queue/work_queue.h"
#include "status/banner.h"
#include "status/client_lock.h"
#include "status/status_page.h"

namespace {

// The signal that an orderly shutdown after a bad command line reports.
constexpr int kShutdownSignal = 2;
// The client thread runs the work loop, with room for its buffers on the stack.
constexpr uint64_t kClientThreadStack = 5242880;
// The entry thread sleeps in pieces of this length once the client thread runs.
constexpr uint64_t kEntrySleepMs = 268435455;
// What start-up keeps of the benchmark: four times the measured figure travels to the servers.
constexpr uint64_t kBenchmarkScale = 4;
// Exit status of a client that finds another one running in its directory.
constexpr int32_t kAlreadyRunningStatus = 1;

// Ends start-up for good after one plain-words line (level 2) naming what failed, the path and why.
[[noreturn]] void FatalStartupEnd(const char* what, const char* path, const char* reason) {
  LogLevel(2, "Fatal: %s %s: %s\n", what, path, reason);
  v3Exit(-1);
}

// Why the work directory could not be created, found out afterwards: something else in its place,
// or a client directory that cannot take a new entry.
const char* WhyNoWorkDirectory() {
  std::string name = kWorkDirectory;
  if (!name.empty() && name.back() == '/') name.pop_back();  // "work/" names only a directory
  v3FileInfo info{};
  if (v3FileGetInfo(&info, name.c_str()) == 0 && info.kind != kFileKindDirectory) {
    return "something other than a directory is in the way";
  }
  const int code = v3DirProbeSpace(".", 0);
  return code != 0 ? v3FileErrorText(code) : "the system refused it";
}

// Ends start-up when something other than a regular file (a named pipe, a socket, a device, a
// directory) stands where the client keeps a file of its own state: reading it could hang, and the
// client never replaces or removes it.
void RefuseWhatIsInTheWay(const char* what, const char* path) {
  const char* reason = v3PathInTheWay(path);
  if (reason != nullptr) FatalStartupEnd(what, path, reason);
}

// "Arguments: " and each word with a blank behind it, as raw log writes; nothing without arguments.
void WriteArgumentLine(int argc, const char* const* argv) {
  if (argc <= 1) return;
  LogWrite("Arguments: ");
  for (int i = 1; i < argc; ++i) {
    std::string word = std::string(argv[i] != nullptr ? argv[i] : "") + " ";
    LogWrite(word.c_str());
  }
  LogWrite("\n\n");
}

// One client per directory: a second one leaves every file alone and says who runs and what to
// use instead. Where the lock file cannot be made, the queue file itself is locked, and from then on
// saved only in place; a directory where neither can be locked runs no client.
void TakeDirectoryLock() {
  RefuseWhatIsInTheWay("could not lock", kClientLockFileName);
  int64_t holder = 0;
  int lockCode = 0;
  int taken = ClientLockTake(&holder, &lockCode);
  // A client that could lock only the queue file holds that lock.
  if (taken == kClientLockTaken && ClientLockGuardHeld(QueueFilePath(), &holder)) taken = kClientLockHeld;
  if (taken == kClientLockUnavailable) {
    int queueCode = 0;
    taken = ClientLockTakeOnFile(QueueFilePath(), &holder, &queueCode);
    if (taken == kClientLockUnavailable) {
      const std::string why = std::string(v3FileErrorText(lockCode)) + ", and " + QueueFilePath() +
                              " could not be locked either: " + v3FileErrorText(queueCode) +
                              "; a second client in this directory would not be noticed";
      FatalStartupEnd("could not lock", kClientLockFileName, why.c_str());
    }
    if (taken == kClientLockTaken) {
      QueueSetSavesOnlyInPlace(true);
      v3Printf(
          "Warning: could not lock %.63s (%.63s); locking %.63s instead, which is saved in place from now "
          "on.\n",
          kClientLockFileName, v3FileErrorText(lockCode), QueueFilePath());
    }
  }
  if (taken == kClientLockHeld) {
    if (holder > 0) {
      v3Printf(
          "Another client (process %j) is already running in this directory; use qwk-status to see "
          "what it is doing.\n",
          holder);
    } else {
      v3Printf(
          "Another client is already running in this directory; use qwk-status to see what it is doing.\n");
    }
    v3Exit(kAlreadyRunningStatus);
  }
}

// A service has no console for the dialogue, and writing the defaults over a client.cfg that is
// there would lose what its administrator set (the proxy among it): the file is left as it is and
// start-up ends, saying why.
[[noreturn]] void ServiceConfigurationEnd(int loaded) {
  if (loaded == kSettingsNoUserId) {
    FatalStartupEnd("no user ID in", kClientConfigFileName,
                    "the assignment servers could not be reached; client.cfg is left as it is");
  }
  FatalStartupEnd("unusable settings in", kClientConfigFileName,
                  "it cannot be read, its proxy lacks a host or port, or its first configuration was "
                  "never answered; it is left as it is");
}

void ReadConfiguration(ClientRun* run) {
  RefuseWhatIsInTheWay("no usable configuration in", kClientConfigFileName);
  const int loaded = LoadClientSettings(ObtainUserID);
  if (loaded != 0) {
    v3FileInfo info{};
    if (InServiceMode() && v3FileGetInfo(&info, kClientConfigFileName) == 0) ServiceConfigurationEnd(loaded);
    WriteDefaultSettings();
    run->mode = kModeConfigure;
  }
  if (run->mode == kModeConfigure && RunConfiguration(ObtainUserID, WriteStatusPage) != 0) {
    const int saved = SaveFailureCode(kClientConfigFileName);
    FatalStartupEnd("no usable configuration in", kClientConfigFileName,
                    saved != 0 ? v3FileErrorText(saved) : "the input ended before it was complete");
  }
}

void MakeWorkDirectory() {
  v3Dir dir{};
  if (v3DirOpen(&dir, kWorkDirectory, kDirProbe) == 0) return;
  LogLevel(3, "Work directory not found. Creating...\n");
  v3Dir create{};
  if (v3DirOpen(&create, kWorkDirectory, kDirCreate) != 0) {
    LogLevel(2, "+ Could not access or create work directory, exiting.\n");
    FatalStartupEnd("could not create the work directory", kWorkDirectory, WhyNoWorkDirectory());
  }
  // The queue will name files in it: its entry reaches the device first.
  v3DirFlush(".");
}

void LoadWorkQueue() {
  RefuseWhatIsInTheWay("could not save the work queue", QueueFilePath());
  QueueLoadReport report;
  std::unique_ptr<WorkQueue> queue = QueueLoad(&report);
  if (!queue) {
    LogLevel(3, "Could not open work queue, generating new queue...\n");
    // A file that is there but cannot be used is kept for the user; the new queue never replaces it.
    if (report.problem == QueueLoadProblem::kDamaged) {
      const int kept = QueueKeepDamaged(report.reason.c_str());
      if (kept != 0)
        FatalStartupEnd("could not keep the damaged work queue", QueueFilePath(), v3FileErrorText(kept));
      // Its work directory went with it: the new queue gets one of its own.
      MakeWorkDirectory();
    }
    queue = QueueCreate();
    if (!queue) {
      LogLevel(6, "Fatal: Could not save work queue to disk\n");
      const int saved = SaveFailureCode(QueueFilePath());
      FatalStartupEnd("could not save the work queue", QueueFilePath(),
                      saved != 0 ? v3FileErrorText(saved) : report.reason.c_str());
    }
  }
  QueueSetImage(std::move(queue));
  QueueSetUnitDeleter(DeleteUnit);
  QueueValidate(QueueImage());
}

}  // namespace

void BadArgumentExit() {
  v3Printf("Bad Argument(s) received\n\n");
  PrintUsage();
  v3Printf("Please note the above recognized flags and try again.\n");
  v3Printf("Press any key to exit.\n");
  char key;
  v3ReadKeys(&key, 1, kReadKeysRaw);
  ClientSignalHandler(kShutdownSignal);
}

int ClientStartup(int argc, const char* const* argv, ClientRun* run) {
  ClientSettings& settings = Settings();
  settings.localConfig = false;
  settings.clientSubtype = kSubtypeConsole;
  if (ParseCommandLine(argc, argv, run) != 0) BadArgumentExit();
  if (!settings.localConfig && ApplyRegistryWorkDir() != 0) {
    v3Printf("No directory settings found in registry. Using current directory...\n");
  }
  TakeDirectoryLock();
  LogOpen();
  WriteBanner(settings.clientSubtype);
  WriteArgumentLine(argc, argv);
  if (TrustedKeyIsDevelopment()) LogLevel(3, "%s", kDevelopmentKeyLogLine);
  RemoveStaleLeftovers();
  // Before the configuration, which may ask a server for an ID: a directory the client cannot work in
  // ends start-up now rather than after minutes of retries.
  const int workable = CheckWorkableDirectory();
  if (workable != 0) {
    std::string here;
    const bool named = SysAbsolutePath(".", &here) == SysResult::kOk;
    FatalStartupEnd("cannot work in the directory", named ? here.c_str() : ".", v3FileErrorText(workable));
  }
  ReadConfiguration(run);
  if (FileHasData(kStatusPageFileName) != 0) WriteStatusPage();
  MakeWorkDirectory();
  ReportCoreConfinement();
  LoadWorkQueue();
  return 0;
}

void ClientEntry(int argc, char** argv) {
  // Before anything else: a console that has gone away must not end the client, and no file the
  // client opens may take the place of a closed standard descriptor.
  ConsoleIgnoreBrokenPipe();
  ConsoleReserveStandardDescriptors();
  // Under a service manager whose journal takes standard output, each line carries its priority.
  if (ConsoleIsJournal()) ConsoleSetLinePrefix(LogJournalPrefix);
  Settings().programName = ProgramNameFromPath(argc > 0 ? argv[0] : nullptr);
  ClientRun& run = TheClientRun();
  run.mode = kModeNormal;
  LogSetConsoleEcho(true);
  v3ConsoleHandlerInstall(ConsoleEventHandler);
  // The licence note.
  ConsoleWrite("\n\n\n", 3);
  ClientStartup(argc, argv, &run);

  if (run.mode != kModeQueueInfo) {
    LogLevel(3, "+ Benchmarking ...\n");
    SetBenchmarkFigure(RunBenchmark() * kBenchmarkScale);
    LogLevel(4, "The benchmark result is %u\n", static_cast<uint32_t>(BenchmarkFigure()));
  }
  uint64_t threadId = 0;
  if (v3ThreadStart(&threadId, MainWorkLoop, &run, kClientThreadStack) != 0) {
    LogLevel(3, "Error starting client thread\n");
    v3Exit(-1);
  }
  for (;;) v3Sleep(kEntrySleepMs);
}
