#pragma once

// Launching a core on a unit and following it: the command line, the 2-second poll, the output
// thread that copies the core's log into the client's log, keeps "unitinfo.txt" fresh and interrupts
// the core when the unit's deadline has passed, and the clean-up run that deletes a unit's files.

#include <atomic>
#include <cstdint>
#include <string>

// The work directory of every unit's files.
inline constexpr const char* kWorkDirectory = "work/";
// The command line is built in a buffer of this size...
inline constexpr uint32_t kCommandLineBufferSize = 400;
// ...and never grows beyond this many characters: pieces that would pass it are cut.
inline constexpr uint32_t kCommandLineMax = 374;
// What a run reports when the core could not be started (or exited with 0).
inline constexpr uint32_t kExitStartFailed = 99;
// The exit code of a confirmed clean-up run.
inline constexpr uint32_t kExitCleanupDone = 101;
// What a run reports for a core that is not the one verified at its download.
inline constexpr uint32_t kExitCoreMissing = 120;
// The exit code of a core that stopped on signal 2.
inline constexpr uint32_t kExitInterrupted = 102;
// How often the client looks whether the core has ended.
inline constexpr uint64_t kCorePollMs = 2000;
// A core told to stop for its unit's deadline gets this long to end by itself before it is killed:
// room for a last checkpoint, while a hung core never holds the client for good.
inline constexpr uint64_t kCoreStopGraceMs = 60000;

// How a run of the core ended: its exit code (128 + n for signal n), and the system's number of the
// signal that ended it, 0 when it exited by itself or when the client ended it after its deadline.
struct CoreEnd {
  constexpr CoreEnd(uint32_t code = 0, int32_t endSignal = 0) : exitCode(code), signal(endSignal) {}
  uint32_t exitCode;
  int32_t signal;
};

// The control block shared by one run and its output thread; lives on the launcher's stack until
// the done flag has been seen.
struct CoreWatch {
  std::atomic<bool> stop{false};  // set by the launcher when the core has ended
  std::atomic<bool> done{false};  // set by the output thread when it has finished
  std::string logFile;            // the core's log, "work/logfile_NN.txt"
};

// A slot index as the two digits that name its unit's files and that the core gets as its suffix.
std::string SlotSuffix(uint32_t index);

// "QwkCore_%x.exe" with the core number ("OrvaneQwkCore_" in the partner edition).
std::string CoreFileName(uint32_t coreNumber);

// The whole command line of a run, at most kCommandLineMax characters, ending with
// " -lifeline <pid>\n". Clears the restart request when it adds " -notermcheck".
std::string BuildCoreCommandLine(const char* coreFile, const char* workDir, const char* suffix, bool cleanup);

// Runs the core to its end and returns how it ended (the exit code never 0; 99 when it could not be
// started; 120 without a start when the core differs from the digest recorded at its verified
// download). The core is confined as the [core] settings say (client/confinement_plan.h).
// A normal run records the core in TheRunningCore() and follows it with the output thread; a
// clean-up run does neither, so a clean-up started by another thread never hides the client
// thread's running core from the shutdown and the deadline check.
CoreEnd RunCore(const char* coreFile, const char* workDir, const char* suffix, bool cleanup);

// Polls the started core pid every kCorePollMs until it has ended (a run always lasts at least one
// poll) and returns how it ended. When pid is the client thread's running core (TheRunningCore()),
// each poll also checks the current unit's deadline as CheckUnitProgress does, so that a core that
// writes nothing is still interrupted at its deadline; a core that has not ended kCoreStopGraceMs
// after that interrupt is killed, and its run then reports kExitInterrupted, without a signal, with
// the deadline-interrupt flag set. A running core whose work directory grows past WorkLimitBytes() is
// killed at once and its run reports the same, so that its unit is deleted.
CoreEnd PollCore(uint64_t pid);

// Body of the core output thread; the argument is the run's CoreWatch.
void CoreOutputThread(void* watch);

// On a progress line of the core: interrupts the core when the current unit's deadline has passed
// (-1), else rewrites "unitinfo.txt" from the unit's information record (0; -1 when there is none).
// The interrupt (signal 2 and the two lines that announce it) happens once per run, whichever of
// this check and the poll finds the deadline passed first.
int CheckUnitProgress();

// Deletes the unit in slot index: its core removes the unit's files, the client its core log, and
// the slot is emptied in any case. The result of emptying the slot when the core confirmed the
// clean-up, else -1.
int DeleteUnit(uint32_t index);

// 0 when path is an existing file whose length is not 0, else -1.
int FileHasData(const char* path);
