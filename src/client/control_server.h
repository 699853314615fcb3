#pragma once

// The control socket of a running client (steer/control_codec.h): one thread accepts connections,
// reads one bounded request from each within a deadline, refuses peers that are the client's own
// cores, and hands the request to a handler that returns the reply. A peer that sends nothing or too
// much is dropped by this thread alone; no other thread ever waits for a peer.

#include <cstdint>
#include <string>
#include <vector>

#include "steer/control_codec.h"

// A peer may take this long to send its request line; a person's qwk-ctl sends it at once.
inline constexpr uint64_t kControlRequestDeadlineMs = 2000;
// A reply that the peer does not take within this long is dropped.
inline constexpr uint64_t kControlReplyDeadlineMs = 2000;

// Who sent a request, for the log and the reply.
struct ControlPeer {
  int64_t pid;
  uint32_t uid;
  bool overflowUid;  // the uid is the kernel's overflow id: a process outside the user namespace
  // Its primary and supplementary groups where the kernel tells them; a group outside the user
  // namespace reads as the overflow id.
  std::vector<uint32_t> groups = {};
};

// "uid 1000 (pid 4242)" or "overflow uid (pid 4242)", followed by ", groups 100 27" when known.
std::string ControlPeerText(const ControlPeer& peer);

// Answers a request; runs on the socket thread and may wait for the steering loop.
using ControlHandler = ControlReply (*)(const ControlRequest& request, const ControlPeer& peer);

// Creates the socket in the current directory (mode 0660 when the directory is group-accessible,
// else 0600) and starts the accepting thread. false, after one log line saying why, when the socket
// or the thread cannot be had: the client then runs unsteered.
bool ControlServerStart(ControlHandler handler);

// Removes the socket (an orderly shutdown); nothing when this process never created it.
void ControlServerEnd();

// Whether process pid belongs to one of the client's cores: it is the running core corePid or in
// its process group or session, or its session was started by this client (every core runs in a
// session of its own, so this also holds for a core that has just been started and for clean-up
// runs). A core never steers its client.
bool ControlPeerIsCore(int64_t pid, int64_t corePid);
