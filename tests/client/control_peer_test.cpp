#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/control_server.h"

namespace {

// A child of this process in a session of its own, as every core runs; it waits to be killed.
pid_t startSessionChild() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const char byte = 1;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  close(ready[1]);
  return child;
}

TEST(ControlPeer, ACoreIsKnownByItsOwnSessionStartedByTheClient) {
  const pid_t core = startSessionChild();
  ASSERT_GT(core, 0);
  // Not yet recorded as the running core, it is still one of the client's cores.
  EXPECT_TRUE(ControlPeerIsCore(core, 0));
  EXPECT_TRUE(ControlPeerIsCore(core, core));
  // The client's own session is no core's; nor is a process that has gone.
  EXPECT_FALSE(ControlPeerIsCore(getpid(), 0));
  EXPECT_FALSE(ControlPeerIsCore(getpid(), core));
  kill(core, SIGKILL);
  waitpid(core, nullptr, 0);
  EXPECT_FALSE(ControlPeerIsCore(core, 0));
}

TEST(ControlPeer, TheLogNamesTheUidOrSaysItIsTheOverflowOne) {
  EXPECT_EQ(ControlPeerText({4242, 1000, false}), "uid 1000 (pid 4242)");
  EXPECT_EQ(ControlPeerText({4242, 65534, true}), "overflow uid (pid 4242)");
  EXPECT_EQ(ControlPeerText({4242, 1000, false, {1000, 27, 998}}), "uid 1000 (pid 4242), groups 1000 27 998");
}

}  // namespace
