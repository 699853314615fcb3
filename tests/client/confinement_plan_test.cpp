/*
 * Checks the two text ends of core confinement without confining anything. One test feeds short
 * instructions to ApplyConfinementTestSeam and looks at the ConfinementRequest it fills. The other
 * builds ConfinementPlan values by hand and compares the lines that describe which fences are in
 * force and which are missing. The second also depends on the process-wide confinement settings,
 * which it puts back to their defaults at the end.
 */
#include "client/confinement_plan.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "config/confinement_settings.h"

namespace {

TEST(ConfinementPlanText, TheTestSeamReadsOnlyWhatItKnows) {
  struct Case {
    const char* text;
    bool read;
    int abi;
    LandlockCall call;
    int error;
  };
  // A known call name is not enough: the error has to be one accepted for that call, so restrict
  // takes EPERM but not EINVAL. Refused text is expected to leave the request at its defaults.
  const Case cases[] = {
      {"abi=2", true, 2, LandlockCall::kNone, 0},
      {"fail=create:ENOSYS", true, 0, LandlockCall::kCreateRuleset, ENOSYS},
      {"fail=add:EOPNOTSUPP", true, 0, LandlockCall::kAddRule, EOPNOTSUPP},
      {"fail=restrict:EPERM", true, 0, LandlockCall::kRestrictSelf, EPERM},
      {"fail=restrict:EINVAL", false, 0, LandlockCall::kNone, 0},
      {"fail=creat:ENOSYS", false, 0, LandlockCall::kNone, 0},
      {"abi=0", false, 0, LandlockCall::kNone, 0},
      {"", false, 0, LandlockCall::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new request for each case keeps the 2 read from "abi=2" from showing up in later rows.
    ConfinementRequest request;
    EXPECT_EQ(ApplyConfinementTestSeam(c.text, &request), c.read);
    EXPECT_EQ(request.abiCap, c.abi);
    EXPECT_EQ(request.forcedFailure, c.call);
    EXPECT_EQ(request.forcedErrno, c.error);
  }
}

TEST(ConfinementPlanText, LinesSayWhatIsInForceAndWhatIsMissing) {
  constexpr uint32_t kAll =
      kConfineFiles | kConfineNetwork | kConfineAbstractSockets | kConfineSignals | kConfineSystemCalls;
  struct Case {
    uint32_t inForce;
    int abi;
    const char* call;
    int landlockError;
    int seccompError;
    bool scopeSignals;
    const char* inForceLine;
    const char* missing;
  };
  // A fence can be absent for several reasons, and the missing line tells them apart: too old a
  // Landlock version, a Landlock call that failed with the named error, or a seccomp error, joined
  // by a semicolon when both failed. Signals switched off in the settings are left out of both
  // lines, because nothing that was asked for is missing.
  const Case cases[] = {
      {kAll, 7, "", 0, 0, true,
       "Core confinement: files, network, abstract sockets, signals, system calls (Landlock 7, seccomp); "
       "descriptors closed, clean environment, limits",
       ""},
      {kConfineFiles | kConfineSystemCalls, 2, "", 0, 0, true,
       "Core confinement: files, system calls (Landlock 2, seccomp); descriptors closed, clean environment, "
       "limits",
       "network, abstract sockets, signals (Landlock 2; they need 4)"},
      {kAll & ~kConfineSignals, 7, "", 0, 0, false,
       "Core confinement: files, network, abstract sockets, system calls (Landlock 7, seccomp); descriptors "
       "closed, clean environment, limits",
       ""},
      {kConfineFiles | kConfineNetwork | kConfineSystemCalls, 5, "", 0, 0, true,
       "Core confinement: files, network, system calls (Landlock 5, seccomp); descriptors closed, clean "
       "environment, limits",
       "abstract sockets, signals (Landlock 5; they need 6)"},
      {kConfineSystemCalls, 0, "landlock_create_ruleset", ENOSYS, 0, true,
       "Core confinement: system calls (seccomp); descriptors closed, clean environment, limits",
       "files, network, abstract sockets, signals (landlock_create_ruleset: ENOSYS)"},
      {0, 0, "landlock_add_rule", EPERM, EINVAL, true,
       "Core confinement: no fences; descriptors closed, clean environment, limits",
       "files, network, abstract sockets, signals (landlock_add_rule: EPERM); system calls (seccomp: "
       "EINVAL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inForceLine);
    // This wish is read from the global settings and not from the plan, so it must be set before
    // the texts are built.
    CoreConfinementSettings().scopeSignals = c.scopeSignals;
    ConfinementPlan plan;
    plan.inForce = c.inForce;
    plan.landlockAbi = c.abi;
    plan.landlockCall = c.call;
    plan.landlockError = c.landlockError;
    plan.seccompError = c.seccompError;
    EXPECT_EQ(ConfinementInForceText(plan), c.inForceLine);
    EXPECT_EQ(ConfinementMissingText(plan), c.missing);
  }
  CoreConfinementSettings() = ConfinementSettings{};
}

}  // namespace
