#pragma once
// Confining a core: the plan that the parent builds before fork (everything that allocates or opens
// a file: the Landlock ruleset, the system-call filter, the clean environment) and the steps the
// child takes with it between fork and exec (limits, descriptors, no new privileges, Landlock,
// seccomp), with system calls only. One plan per start, passed as a parameter: clean-up runs start
// cores from other threads while the client thread's core runs.
#include <linux/filter.h>

#include <cstdint>
#include <string>
#include <vector>

// Pieces of confinement a plan can put in force.
inline constexpr uint32_t kConfineFiles = 1u << 0;            // Landlock file rules
inline constexpr uint32_t kConfineNetwork = 1u << 1;          // Landlock TCP bind and connect rules
inline constexpr uint32_t kConfineAbstractSockets = 1u << 2;  // Landlock abstract Unix socket scope
inline constexpr uint32_t kConfineSignals = 1u << 3;          // Landlock signal scope
inline constexpr uint32_t kConfineSystemCalls = 1u << 4;      // the seccomp filter

// A Landlock call that a test makes fail, to see what the client does on a kernel that refuses it.
enum class LandlockCall : uint8_t { kNone, kCreateRuleset, kAddRule, kRestrictSelf };

// What the client asks for one core (or, with an empty coreFile, for the start-up probe).
struct ConfinementRequest {
  std::string coreFile;                // the executable; "" for the probe
  std::string workDir;                 // the core's directory: read, write, create, remove
  std::vector<std::string> readPaths;  // further paths the core may read (missing ones are skipped)
  uint64_t fileSizeLimit = 0;          // the largest file the core may write (RLIMIT_FSIZE)
  uint64_t clientPid = 0;              // whose /proc/<pid>/stat the core may read (its lifeline)
  bool scopeSignals = true;            // signals to processes outside the core's domain refused
  bool required = false;               // a step the child cannot take fails the start
  // Test seams: the highest Landlock ABI to use (0: the kernel's), and one call made to fail with
  // forcedErrno.
  int abiCap = 0;
  LandlockCall forcedFailure = LandlockCall::kNone;
  int forcedErrno = 0;
};

// Steps of the child, named in its failure reports.
enum class ChildStep : int32_t { kNone, kLimits, kNoNewPrivileges, kLandlock, kSeccomp, kExec };

// One report of the child through the start pipe: a step that failed and its errno. A fatal report
// ends the start; the others say what the core runs without.
struct ChildReport {
  ChildStep step;
  int32_t error;
  int32_t fatal;
};

// The longest list of non-fatal reports kept from one start.
inline constexpr size_t kChildNotesMax = 4;

struct ConfinementPlan {
  ConfinementPlan() = default;
  ~ConfinementPlan();
  ConfinementPlan(const ConfinementPlan&) = delete;
  ConfinementPlan& operator=(const ConfinementPlan&) = delete;

  // What the plan puts in force, and why the rest is missing.
  uint32_t inForce = 0;
  int landlockAbi = 0;            // the ABI in use, 0 without Landlock
  const char* landlockCall = "";  // the Landlock call that failed ("" when none)
  int landlockError = 0;          // its errno
  int seccompError = 0;           // why the filter cannot be installed (0 when it can)

  // For the child.
  int rulesetFd = -1;
  std::vector<sock_filter> filter;
  uint64_t fileSizeLimit = 0;
  uint64_t descriptorCeiling = 0;  // the descriptor limit before the child lowers it
  bool required = false;
  LandlockCall forcedFailure = LandlockCall::kNone;
  int forcedErrno = 0;
  std::vector<std::string> environment;
  std::vector<char*> envp;  // points into environment, null-terminated

  // Filled by the start: the fatal report (step kNone when there was none) and the others.
  ChildReport failure{ChildStep::kNone, 0, 0};
  ChildReport notes[kChildNotesMax]{};
  size_t noteCount = 0;
};

// Fills plan for request: probes Landlock and seccomp, builds the ruleset and the filter at what the
// kernel offers, and the environment (PATH, HOME and TMPDIR in the work directory). Never fails:
// what cannot be had is left out of plan->inForce with its reason.
void BuildConfinementPlan(const ConfinementRequest& request, ConfinementPlan* plan);

// In the child between fork and exec: takes the steps in order. A failure is written to reportFd as
// a ChildReport; a fatal one ends the child with exitStatus. Only system calls; nothing allocates.
void ApplyConfinementInChild(const ConfinementPlan& plan, int reportFd, int exitStatus);

// "limits", "no_new_privs", "landlock", "seccomp", "exec".
const char* ChildStepName(ChildStep step);
// The errno's symbolic name ("ENOSYS"), or its number as text.
std::string ErrnoName(int error);
// The highest Landlock ABI this client knows.
int LandlockAbiKnown();
