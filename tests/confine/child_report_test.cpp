// What the child reports through the start pipe: a step that failed, with its errno; fatal ones end
// the start, the others say what the core runs without.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/env.h"
#include "base/platform/core_confinement.h"
#include "base/platform/process.h"
#include "support/test_files.h"

namespace {

using qwktest::TempDir;
using qwktest::WriteFileText;

// One start and the report it should leave. No case sets both fatal and note: a step either ends
// the start or is noted while the core runs on.
struct Case {
  const char* what;
  const char* core;  // the program's name in the directory
  bool required;
  LandlockCall forced;
  int started;  // what SysProcessStart gives
  ChildStep fatal;
  int fatalError;
  ChildStep note;
  int noteError;
};

TEST(ChildReport, EachFailedStepComesBackWithItsErrno) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directories("work");
  WriteFileText("core.sh", "#!/bin/sh\nexit 100\n");
  std::filesystem::permissions("core.sh", std::filesystem::perms::owner_all);
  const Case cases[] = {
      {"a core that runs", "core.sh", false, LandlockCall::kNone, 0, ChildStep::kNone, 0, ChildStep::kNone,
       0},
      {"Landlock refused, confine=on", "core.sh", false, LandlockCall::kRestrictSelf, 0, ChildStep::kNone, 0,
       ChildStep::kLandlock, EPERM},
      {"Landlock refused, confine=require", "core.sh", true, LandlockCall::kRestrictSelf, -1,
       ChildStep::kLandlock, EPERM, ChildStep::kNone, 0},
      {"no such program", "missing.sh", false, LandlockCall::kNone, -1, ChildStep::kExec, ENOENT,
       ChildStep::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfinementRequest request;
    request.coreFile = c.core;
    request.workDir = "work/";
    request.clientPid = static_cast<uint64_t>(getpid());
    // The same forced EPERM gives a note when this is false, and the start still returns 0. When
    // it is true, the error becomes the fatal step and the start returns -1.
    request.required = c.required;
    request.forcedFailure = c.forced;
    // This is set in every case, but it has an effect only where a call is forced to fail.
    request.forcedErrno = EPERM;
    ConfinementPlan plan;
    BuildConfinementPlan(request, &plan);
    const std::string line = std::string(c.core) + " -dir work/\n";
    uint64_t pid = 0;
    EXPECT_EQ(SysProcessStart(line.c_str(), &pid, &plan), c.started);
    EXPECT_EQ(plan.failure.step, c.fatal) << ChildStepName(plan.failure.step);
    EXPECT_EQ(plan.failure.error, c.fatalError) << ErrnoName(plan.failure.error);
    // This must stop the test on a mismatch, because the lines below read the first note.
    ASSERT_EQ(plan.noteCount, c.note == ChildStep::kNone ? 0u : 1u);
    if (plan.noteCount == 1) {
      EXPECT_EQ(plan.notes[0].step, c.note);
      EXPECT_EQ(plan.notes[0].error, c.noteError);
    }
    // A failed start leaves no process to wait for. Otherwise the exit code is polled until the
    // script ends with its 100, which shows that the core really ran and was not merely created.
    if (c.started == 0) {
      uint32_t code = kProcessStillActive;
      while ((code = SysProcessExitCode(pid)) == kProcessStillActive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(code, 100u) << "a script core runs under its interpreter's rules";
    }
  }
}

}  // namespace
