/*
 * Answers steering requests on a local socket, one connection at a time. ControlServerStart stores
 * the handler, creates the socket and starts a thread that runs acceptLoop, which passes each
 * connection to serve and closes it afterwards. The handler and the listener are plain variables
 * without a lock, so both must be set before that thread starts. Since one thread does everything,
 * a slow peer holds up the next one, and the read and reply deadlines bound its share of that
 * wait.
 */
#include "client/control_server.h"

#include <atomic>

#include "base/platform/control_socket.h"
#include "base/platform/dir_facts.h"
#include "base/platform/process_group.h"
#include "base/thread.h"
#include "client/running_core.h"
#include "log/log.h"

namespace {

// Stack asked for the socket thread (raised by the thread layer to its safe minimum).
constexpr uint64_t kControlThreadStack = 65536;
// The accepting thread wakes this often even without connections; nothing depends on the figure.
constexpr uint64_t kAcceptWaitMs = 60000;
// Owner-only, or owner and group when the directory lets its group in.
constexpr uint32_t kSocketModeOwner = 0600;
constexpr uint32_t kSocketModeGroup = 0660;

// True while this process owns the socket's name in the directory; ControlServerEnd removes the
// name only then.
std::atomic<bool> listening{false};
int64_t listener = -1;
ControlHandler theHandler = nullptr;

// The primary group goes first, then the supplementary ones. The list stays empty when the system
// tells no groups, and ControlPeerText then leaves them out.
ControlPeer peerOf(const SysPeer& peer) {
  ControlPeer named{peer.pid, peer.uid, peer.uid == SysOverflowUid()};
  if (peer.hasGroups) {
    named.groups.push_back(peer.gid);
    named.groups.insert(named.groups.end(), peer.groups.begin(), peer.groups.end());
  }
  return named;
}

// The result of the write is not looked at: a peer that has gone or does not read loses its reply,
// and the loop goes on.
void reply(int64_t connection, const ControlReply& answer) {
  SysControlWrite(connection, EncodeControlReply(answer), kControlReplyDeadlineMs);
}

// Returns early on several paths and never closes the connection, which is left to acceptLoop.
void serve(int64_t connection, const SysPeer& sysPeer) {
  const ControlPeer peer = peerOf(sysPeer);
  std::string line;
  const SysLineRead read =
      SysControlReadLine(connection, kControlRequestMaxBytes, kControlRequestDeadlineMs, &line);
  // A peer without a complete request line gets no reply, just the close.
  if (read != SysLineRead::kLine) {
    LogLevel(6, "- Control: dropped a connection of %s that sent %s\n", ControlPeerText(peer).c_str(),
             read == SysLineRead::kTooLong ? "too much" : "no request in time");
    return;
  }
  const RunningCore& core = TheRunningCore();
  // Tested before the request is decoded, so a core is refused whatever it sent. With no core
  // running the pid passed is 0, and the session test alone decides.
  if (ControlPeerIsCore(peer.pid, core.running ? static_cast<int64_t>(core.pid.load()) : 0)) {
    LogLevel(3, "- Control: refused a request of %s, a process of the client's own core\n",
             ControlPeerText(peer).c_str());
    reply(connection, {ControlStatus::kRefused, "a core never steers its client"});
    return;
  }
  ControlRequest request;
  std::string why;
  if (!DecodeControlRequest(line, &request, &why)) {
    LogLevel(6, "- Control: %s sent a request that is not understood: %s\n", ControlPeerText(peer).c_str(),
             why.c_str());
    reply(connection, {ControlStatus::kError, why});
    return;
  }
  reply(connection, theHandler(request, peer));
}

void acceptLoop(void*) {
  for (;;) {
    int64_t connection = -1;
    SysPeer peer;
    const SysResult accepted = SysControlAccept(listener, kAcceptWaitMs, &connection, &peer);
    // Goes straight back to waiting, without the pause that the other failures get.
    if (accepted == SysResult::kExists) continue;
    if (accepted != SysResult::kOk) {
      v3Sleep(kControlRequestDeadlineMs);  // a failing accept never spins
      continue;
    }
    serve(connection, peer);
    SysControlClose(connection);
  }
}

const char* reasonText(SysResult result) {
  switch (result) {
    case SysResult::kExists:
      return "something other than a socket is in the way";
    case SysResult::kAccessDenied:
      return "permission denied";
    case SysResult::kReadOnlyFs:
      return "read-only file system";
    case SysResult::kInvalidName:
      return "the name is too long";
    case SysResult::kNoSpace:
      return "disk full";
    default:
      return "the system refused it";
  }
}

}  // namespace

// The overflow uid is named without its number, which would not identify the peer's real user.
std::string ControlPeerText(const ControlPeer& peer) {
  const std::string who = peer.overflowUid ? "overflow uid" : "uid " + std::to_string(peer.uid);
  std::string text = who + " (pid " + std::to_string(peer.pid) + ")";
  if (!peer.groups.empty()) {
    text += ", groups";
    for (uint32_t group : peer.groups) text += " " + std::to_string(group);
  }
  return text;
}

bool ControlServerStart(ControlHandler handler) {
  theHandler = handler;
  const uint32_t mode = SysDirGroupSearchable(".") ? kSocketModeGroup : kSocketModeOwner;
  const SysResult made = SysControlListen(kControlSocketName, mode, &listener);
  if (made != SysResult::kOk) {
    LogLevel(3, "- No control socket %s in this directory (%s); the client runs unsteered\n",
             kControlSocketName, reasonText(made));
    return false;
  }
  // Set before the thread is started, because the failure branch below relies on ControlServerEnd
  // to remove the socket again.
  listening = true;
  uint64_t threadId = 0;
  if (v3ThreadStart(&threadId, acceptLoop, nullptr, kControlThreadStack) != 0) {
    LogLevel(3, "- No control thread could be started; the client runs unsteered\n");
    ControlServerEnd();
    return false;
  }
  return true;
}

void ControlServerEnd() {
  // The exchange lets just one caller through, so a repeated call does not remove the name a
  // second time.
  if (!listening.exchange(false)) return;
  SysControlRemove(kControlSocketName);
}

// Take a client with pid 100 in session 90 whose core 200 leads session 200. A child 210 of that
// core is recognised even with corePid 0: its session 200 is not 90, and the parent of 200 is 100.
// A tool started from the client's own terminal session 90 is not taken for a core.
bool ControlPeerIsCore(int64_t pid, int64_t corePid) {
  if (pid <= 0) return false;
  const int64_t session = SysSessionOf(pid);
  if (corePid > 0 && (pid == corePid || SysProcessGroupOf(pid) == corePid || session == corePid)) return true;
  const int64_t self = static_cast<int64_t>(v3GetPid());
  // A session's id is the pid of its leader, so the leader's parent tells who started the session.
  return session > 0 && session != SysSessionOf(self) && SysParentOf(session) == self;
}
