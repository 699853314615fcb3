/*
 * Checks the lock that keeps a second client out of a directory, in its two forms: a lock file
 * holding the process id, and a lock on the queue file itself. A forked child plays the other
 * client, because a holder in another process is needed to see a refusal with a foreign id. Two
 * pipes put the steps in order: one tells the parent that the child has tried the lock, the other
 * tells the child when to end. The locks use names relative to the current directory, so each test
 * enters a temporary one first.
 */
#include "status/client_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/platform/dir_reader.h"
#include "support/test_files.h"

namespace {

// A child process that takes the lock in the current directory, reports the result on a pipe and
// keeps the lock until the parent closes its end of a second pipe.
class LockingChild {
 public:
  LockingChild() {
    int result[2];
    int release[2];
    if (pipe(result) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child must close its own copy of the release pipe's write end; otherwise its read
      // below would never see the end of the pipe.
      close(result[0]);
      close(release[1]);
      int64_t holder = 0;
      const char taken = static_cast<char>(ClientLockTake(&holder));
      // The child leaves through _exit, so it runs no exit handlers and does not flush output
      // buffers copied from the parent.
      if (write(result[1], &taken, 1) != 1) _exit(2);
      char ignored;
      while (read(release[0], &ignored, 1) > 0) {
      }
      _exit(0);
    }
    // With this end closed the read below returns 0 if the child dies without an answer, and
    // taken_ stays -2.
    close(result[1]);
    close(release[0]);
    release_ = release[1];
    char taken = -2;
    // Blocks until the child has tried the lock, so a test can rely on the outcome once the
    // constructor returns.
    if (read(result[0], &taken, 1) == 1) taken_ = taken;
    close(result[0]);
  }
  ~LockingChild() { End(); }

  void End() {
    // Closing must come before waitpid: the child ends only when the pipe closes, so the other
    // order would wait forever. Resetting both members lets the destructor call End again.
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  int taken() const { return taken_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int taken_ = -2;
};

TEST(ClientLock, ProbeNamesTheHolderAndASecondTakeIsRefusedUntilTheHolderEnds) {
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  int64_t handle = -1;
  ASSERT_EQ(SysDirReaderOpen(dir.path().c_str(), &handle), SysResult::kOk);
  int64_t pid = -1;
  EXPECT_EQ(ClientLockProbe(handle, &pid), ClientLockState::kMissing);

  LockingChild child;
  ASSERT_GT(child.pid(), 0);
  ASSERT_EQ(child.taken(), kClientLockTaken);
  EXPECT_EQ(qwktest::ReadFileText(dir / kClientLockFileName), std::to_string(child.pid()) + "\n");
  // Probing many times never takes the lock away from its holder.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ClientLockProbe(handle, &pid), ClientLockState::kHeld);
    EXPECT_EQ(pid, child.pid());
  }
  int64_t holder = 0;
  EXPECT_EQ(ClientLockTake(&holder), kClientLockHeld);
  EXPECT_EQ(holder, child.pid());
  // The refused attempt must leave the holder's id in the file.
  EXPECT_EQ(qwktest::ReadFileText(dir / kClientLockFileName), std::to_string(child.pid()) + "\n");

  child.End();
  // The file is still there after the holder has ended, so the state is kFree and not kMissing.
  EXPECT_EQ(ClientLockProbe(handle, &pid), ClientLockState::kFree);
  EXPECT_EQ(ClientLockTake(&holder), kClientLockTaken);
  EXPECT_EQ(qwktest::ReadFileText(dir / kClientLockFileName), std::to_string(getpid()) + "\n");
  SysDirReaderClose(handle);
}

TEST(ClientLock, ALockOnTheQueueFileOutlivesEveryOtherDescriptorOfIt) {
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  int64_t holder = 7;
  int code = 0;
  EXPECT_EQ(ClientLockTakeOnFile("queue.dat", &holder, &code), kClientLockUnavailable) << "no file yet";
  EXPECT_NE(code, 0);
  qwktest::WriteFileText(dir / "queue.dat", "queue");
  ASSERT_EQ(ClientLockTakeOnFile("queue.dat", &holder, &code), kClientLockTaken);
  // Loads and saves open and close the file all the time; a lock of the process would go with the
  // first close.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(qwktest::ReadFileText(dir / "queue.dat"), "queue");
    qwktest::WriteFileText(dir / "queue.dat", "queue");
  }
  EXPECT_EQ(ClientLockTakeOnFile("queue.dat", &holder, &code), kClientLockHeld);
  EXPECT_EQ(holder, 0) << "the holder of a lock on an open file has no id";
  EXPECT_TRUE(ClientLockGuardHeld("queue.dat", &holder));
  int64_t handle = -1;
  ASSERT_EQ(SysDirReaderOpen(dir.path().c_str(), &handle), SysResult::kOk);
  int64_t pid = 0;
  EXPECT_EQ(ClientLockProbe(handle, &pid), ClientLockState::kMissing) << "the lock file alone";
  // The probe sees this lock only when it is given the queue file's name, and then it reports the
  // holder as -1, since no id is known.
  EXPECT_EQ(ClientLockProbe(handle, &pid, nullptr, "queue.dat"), ClientLockState::kHeld);
  EXPECT_EQ(pid, -1);
  SysDirReaderClose(handle);
}

TEST(ClientLock, TheQueueFileIsNotLockedWhileAnotherClientHoldsTheLockFile) {
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  qwktest::WriteFileText(dir / "queue.dat", "queue");
  LockingChild child;
  ASSERT_EQ(child.taken(), kClientLockTaken);
  int64_t holder = 0;
  int code = 0;
  EXPECT_EQ(ClientLockTakeOnFile("queue.dat", &holder, &code), kClientLockHeld);
  EXPECT_EQ(holder, child.pid());
  // The refusal came from the lock file, so this process holds nothing on the queue file.
  EXPECT_FALSE(ClientLockGuardHeld("queue.dat", &holder));
}

}  // namespace
