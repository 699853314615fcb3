/*
 * Turns the confinement settings into a request, and the plan that BuildConfinementPlan fills from
 * it into log lines and state-file entries. At start-up ReportCoreConfinement does this once with
 * no core, logs the outcome, keeps it in FoundEntries and may end the process. Each later core
 * start builds its request through the same CoreConfinementRequest and is judged by the same
 * ConfinementMissingText, so probe and start follow one rule. The pieces are bits of one mask;
 * what the settings want, less what the plan has in force, is what the texts call missing.
 */
#include "client/confinement_plan.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "base/thread.h"
#include "client/core_runner.h"
#include "config/confinement_settings.h"
#include "log/log.h"
#include "queue/work_queue.h"

namespace {

struct SeamName {
  const char* name;
  int value;
};

// The only errors the test seam accepts, matched whole and in upper case.
constexpr SeamName kSeamErrors[] = {{"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EPERM", EPERM}};

struct SeamCall {
  const char* name;
  LandlockCall call;
};

constexpr SeamCall kSeamCalls[] = {{"create", LandlockCall::kCreateRuleset},
                                   {"add", LandlockCall::kAddRule},
                                   {"restrict", LandlockCall::kRestrictSelf}};

// The Landlock ABI that brought each scoped piece.
constexpr int kAbiNetwork = 4;
// Serves for abstract sockets and for signals.
constexpr int kAbiScopes = 6;

// Names of the pieces, in the order the lines give them.
struct PieceName {
  // One bit, tested against the masks of wanted and enforced pieces.
  uint32_t piece;
  const char* name;
  const char* key;  // in the state file's list
};

// A piece without a row here would vanish from both the log lines and the state list, so a new bit
// needs one.
constexpr PieceName kPieceNames[] = {{kConfineFiles, "files", "files"},
                                     {kConfineNetwork, "network", "network"},
                                     {kConfineAbstractSockets, "abstract sockets", "abstract_sockets"},
                                     {kConfineSignals, "signals", "signals"},
                                     {kConfineSystemCalls, "system calls", "system_calls"}};

// What start-up found, for the steering state file.
StateEntries& FoundEntries() {
  static StateEntries entries;
  return entries;
}

// Any mode other than kOff and kRequire reads as "on".
const char* ModeName(ConfineMode mode) {
  return mode == ConfineMode::kOff ? "off" : mode == ConfineMode::kRequire ? "require" : "on";
}

// A null plan stands for confinement switched off: the mode is then the only entry.
void RecordFound(const ConfinementPlan* plan, const std::string& missing) {
  StateEntries entries = {{"confine.mode", ModeName(CoreConfinementSettings().mode)}};
  if (plan != nullptr) {
    std::string pieces;
    for (const PieceName& p : kPieceNames) {
      if ((plan->inForce & p.piece) == 0) continue;
      if (!pieces.empty()) pieces += ",";
      pieces += p.key;
    }
    entries.push_back({"confine.in_force", pieces});
    // ABI 0 is written as an empty value, not as "0".
    entries.push_back({"confine.landlock", plan->landlockAbi != 0 ? std::to_string(plan->landlockAbi) : ""});
    entries.push_back({"confine.missing", missing});
  }
  // The whole set is replaced, so no entry of an earlier call survives.
  FoundEntries() = entries;
}

// Puts ", " before a name unless text is empty or ends in a space or an opening parenthesis, so a
// list can also continue a prefix. Files and signals appended to an empty text give "files,
// signals".
void AppendPieces(std::string* text, uint32_t pieces) {
  for (const PieceName& p : kPieceNames) {
    if ((pieces & p.piece) == 0) continue;
    if (!text->empty() && text->back() != ' ' && text->back() != '(') text->append(", ");
    text->append(p.name);
  }
}

// The pieces the settings ask for.
uint32_t WantedPieces() {
  // Signals count as wanted only when the settings scope them; otherwise their absence is never
  // reported as missing.
  uint32_t wanted = kConfineFiles | kConfineNetwork | kConfineAbstractSockets | kConfineSystemCalls;
  if (CoreConfinementSettings().scopeSignals) wanted |= kConfineSignals;
  return wanted;
}

// What LogConfinementStart and ReportCoreConfinement say for a report of the child.
std::string ReportText(const ChildReport& report) {
  return std::string(ChildStepName(report.step)) + " (" + ErrnoName(report.error) + ")";
}

}  // namespace

// A configured limit of 0 means none was set, and the default of 256 times kLargestUnitBytes
// applies.
uint64_t WorkLimitBytes() {
  const uint64_t configured = CoreConfinementSettings().workLimitBytes;
  return configured != 0 ? configured : kWorkLimitUnits * kLargestUnitBytes;
}

// For "fail=add:EPERM", call points at "add:EPERM" and the colon lies 3 characters on, so "add"
// picks the call and "EPERM" the error. The request is written only once both have matched, which
// keeps it unchanged on every false return.
bool ApplyConfinementTestSeam(const char* text, ConfinementRequest* request) {
  if (text == nullptr) return false;
  if (std::strncmp(text, "abi=", 4) == 0) {
    // atoi yields 0 for text that starts with no number, so "abi=x" is refused just like "abi=0",
    // while "abi=3x" reads as 3.
    const int abi = std::atoi(text + 4);
    if (abi <= 0) return false;
    request->abiCap = abi;
    return true;
  }
  if (std::strncmp(text, "fail=", 5) != 0) return false;
  const char* call = text + 5;
  const char* colon = std::strchr(call, ':');
  if (colon == nullptr) return false;
  for (const SeamCall& c : kSeamCalls) {
    // The lengths must agree as well, or a mere beginning such as "a:" would pass for "add".
    if (std::strlen(c.name) != static_cast<size_t>(colon - call) ||
        std::strncmp(call, c.name, colon - call) != 0) {
      continue;
    }
    for (const SeamName& e : kSeamErrors) {
      if (std::strcmp(colon + 1, e.name) != 0) continue;
      request->forcedFailure = c.call;
      request->forcedErrno = e.value;
      return true;
    }
  }
  return false;
}

ConfinementRequest CoreConfinementRequest(const char* coreFile) {
  const ConfinementSettings& settings = CoreConfinementSettings();
  ConfinementRequest request;
  request.coreFile = coreFile != nullptr ? coreFile : "";
  request.workDir = kWorkDirectory;
  request.readPaths = settings.readPaths;
  request.fileSizeLimit = settings.fileLimitBytes;
  request.clientPid = static_cast<uint64_t>(v3GetPid());
  request.scopeSignals = settings.scopeSignals;
  request.required = settings.mode == ConfineMode::kRequire;
  // The result can be ignored: an unset variable arrives as null and leaves the request alone. The
  // probe and the real starts both pass through here, so a test sees the same cap or failure in
  // each.
  ApplyConfinementTestSeam(std::getenv(kConfineTestVariable), &request);
  return request;
}

std::string ConfinementInForceText(const ConfinementPlan& plan) {
  std::string text = "Core confinement: ";
  // Every piece but the system calls is credited to Landlock, so one remaining bit is enough to
  // name it.
  const uint32_t landlockPieces = plan.inForce & ~kConfineSystemCalls;
  std::string pieces;
  AppendPieces(&pieces, plan.inForce);
  text += pieces.empty() ? "no fences" : pieces;
  std::string mechanisms;
  if (landlockPieces != 0) mechanisms = "Landlock " + std::to_string(plan.landlockAbi);
  if ((plan.inForce & kConfineSystemCalls) != 0) mechanisms += mechanisms.empty() ? "seccomp" : ", seccomp";
  if (!mechanisms.empty()) text += " (" + mechanisms + ")";
  return text + "; descriptors closed, clean environment, limits";
}

// With Landlock 5, network in force and signals wanted, the result can be "abstract sockets,
// signals (Landlock 5; they need 6)".
std::string ConfinementMissingText(const ConfinementPlan& plan) {
  const uint32_t missing = WantedPieces() & ~plan.inForce;
  if (missing == 0) return "";
  std::string text;
  const uint32_t landlockMissing = missing & ~kConfineSystemCalls;
  if (landlockMissing != 0) {
    AppendPieces(&text, landlockMissing);
    // Without a usable ABI there is no version to compare, so the reason given is the Landlock
    // call that failed and its errno.
    if (plan.landlockAbi == 0) {
      text += std::string(" (") + plan.landlockCall + ": " + ErrnoName(plan.landlockError) + ")";
    } else {
      const int needed = (landlockMissing & kConfineNetwork) != 0 ? kAbiNetwork : kAbiScopes;
      text +=
          " (Landlock " + std::to_string(plan.landlockAbi) + "; they need " + std::to_string(needed) + ")";
    }
  }
  // Seccomp fails for reasons of its own, so this piece gets its own parenthesis, set off by "; "
  // when Landlock pieces come before it.
  if ((missing & kConfineSystemCalls) != 0) {
    if (!text.empty()) text += "; ";
    text += "system calls (seccomp: " + ErrnoName(plan.seccompError) + ")";
  }
  return text;
}

void ReportCoreConfinement() {
  const ConfinementSettings& settings = CoreConfinementSettings();
  if (settings.mode == ConfineMode::kOff) {
    LogLevel(3, "Core confinement: off (confine=off in client.cfg); cores run with the client's rights\n");
    RecordFound(nullptr, "");
    return;
  }
  ConfinementPlan probe;
  // No core is started here; the plan is built only to learn which pieces this system grants.
  BuildConfinementPlan(CoreConfinementRequest(""), &probe);
  LogLevel(3, "%s\n", ConfinementInForceText(probe).c_str());
  const std::string missing = ConfinementMissingText(probe);
  // Recorded before the early return, so a complete confinement also leaves its entries, with an
  // empty confine.missing.
  RecordFound(&probe, missing);
  if (missing.empty()) return;
  LogLevel(3, "Core confinement missing: %s\n", missing.c_str());
  // In the mode "on" the gap is only logged, and cores later run with the pieces that are
  // available.
  if (settings.mode == ConfineMode::kRequire) {
    LogLevel(2, "Fatal: core confinement required by client.cfg (confine=require) but missing: %s\n",
             missing.c_str());
    v3Exit(-1);
  }
}

// Hands out the stored object itself, not a copy, so a later report changes what a holder of the
// reference sees.
const StateEntries& ConfinementStateEntries() { return FoundEntries(); }

// Notes are steps the child went on without, while failure is the one step that kept the core from
// starting. A plan with neither logs nothing.
void LogConfinementStart(const ConfinementPlan& plan) {
  for (size_t i = 0; i < plan.noteCount; ++i) {
    LogLevel(3, "- The core runs without %s\n", ReportText(plan.notes[i]).c_str());
  }
  if (plan.failure.step != ChildStep::kNone) {
    LogLevel(3, "- The core could not be started: %s failed\n", ReportText(plan.failure).c_str());
  }
}
