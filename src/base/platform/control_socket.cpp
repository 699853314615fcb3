/*
 * Provides both ends of a local stream socket that is named by a file and carries text requests. A
 * server calls SysControlListen once, then for each client SysControlAccept, SysControlReadLine,
 * SysControlWrite and SysControlClose, and finally SysControlRemove for the file; a client starts
 * with SysControlConnect. Handles are plain descriptors widened to 64 bits, and the caller owns
 * each one it receives. Waiting for a client, reading and writing turn their timeout into a fixed
 * point on the steady clock, so repeated waits share one allowance.
 */
#include "base/platform/control_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/platform/system_clock.h"

namespace {

// Backlog of connections waiting to be accepted; one thread serves them one after another.
constexpr int kListenBacklog = 8;
// Supplementary groups asked of the kernel; more are left out of the log.
constexpr size_t kPeerGroupsMax = 64;
// The kernel's own overflow id when /proc does not tell it.
constexpr uint32_t kDefaultOverflowUid = 65534;
// Bytes read at a time from a request.
constexpr size_t kReadChunk = 256;

bool socketAddress(const char* name, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const size_t size = std::strlen(name);
  // The name must leave room for its terminating zero, which the memset has already put there. The
  // length counts the family field, the name and that zero: with a 2-byte family, a 6-character
  // name gives 2 + 6 + 1 = 9.
  if (size == 0 || size >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, name, size);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + 1);
  return true;
}

// Milliseconds left until deadlineMs of the steady clock; 0 once passed.
int remainingMs(uint64_t deadlineMs) {
  const uint64_t now = ReadSteadyClockMs();
  return now >= deadlineMs ? 0 : static_cast<int>(deadlineMs - now);
}

bool waitFor(int fd, short events, uint64_t deadlineMs) {
  for (;;) {
    pollfd entry{fd, events, 0};
    // The time left is worked out again on each round, so interruptions do not stretch the wait.
    // Once the deadline has passed, poll gets 0 and still reports a descriptor that is ready at
    // that moment.
    const int ready = poll(&entry, 1, remainingMs(deadlineMs));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

SysResult SysControlListen(const char* name, uint32_t mode, int64_t* listener) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!socketAddress(name, &address, &length)) return SysResult::kInvalidName;
  struct stat info {};
  // bind fails when the name already exists, so a socket file found there is removed first. Other
  // kinds of file are kept and reported as kExists; lstat does not follow a symbolic link, so a
  // link counts as one of those.
  if (lstat(name, &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return SysResult::kExists;
    if (unlink(name) != 0) return SysResultFromErrno(errno);
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysResultFromErrno(errno);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // errno is saved first because close may change it. The file is not unlinked here, since a
    // failed bind did not create it; after a later failure it is.
    const int error = errno;
    close(fd);
    return SysResultFromErrno(error);
  }
  // Until listen() a connect is refused, so nobody gets in under the mode bind gave the file.
  if (chmod(name, static_cast<mode_t>(mode)) != 0 || listen(fd, kListenBacklog) != 0) {
    const int error = errno;
    close(fd);
    unlink(name);
    return SysResultFromErrno(error);
  }
  *listener = fd;
  return SysResult::kOk;
}

// Waits for one client and reports who it is. kExists here means that no connection was obtained
// in time, not that a name is taken.
SysResult SysControlAccept(int64_t listener, uint64_t timeoutMs, int64_t* connection, SysPeer* peer) {
  if (!waitFor(static_cast<int>(listener), POLLIN, ReadSteadyClockMs() + timeoutMs))
    return SysResult::kExists;
  int fd = -1;
  do {
    // The new connection is non-blocking, so a read that finds nothing after poll returns EAGAIN
    // and goes back to waiting under the deadline.
    fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EAGAIN ? SysResult::kExists : SysResultFromErrno(errno);
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The kernel supplies these ids, recorded when the peer connected; nothing the peer sends
  // affects them.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    const int error = errno;
    close(fd);
    return SysResultFromErrno(error);
  }
  *peer = SysPeer{};
  peer->pid = credentials.pid;
  peer->uid = credentials.uid;
  peer->gid = credentials.gid;
  gid_t groups[kPeerGroupsMax];
  socklen_t groupBytes = sizeof groups;
  // The kernel sets groupBytes to the size it filled in, so 12 bytes of 4-byte ids are 3 groups.
  // If the call fails, as it does for a peer with more groups than the array holds, the connection
  // is still accepted and hasGroups is not set.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groupBytes) == 0) {
    peer->hasGroups = true;
    for (size_t i = 0; i < groupBytes / sizeof(gid_t); ++i) peer->groups.push_back(groups[i]);
  }
  *connection = fd;
  return SysResult::kOk;
}

SysLineRead SysControlReadLine(int64_t connection, size_t maxBytes, uint64_t timeoutMs, std::string* line) {
  const uint64_t deadline = ReadSteadyClockMs() + timeoutMs;
  line->clear();
  for (;;) {
    if (!waitFor(static_cast<int>(connection), POLLIN, deadline)) return SysLineRead::kTimedOut;
    char chunk[kReadChunk];
    const ssize_t got = read(static_cast<int>(connection), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input before a newline counts as closed, even when part of a line has arrived; that
    // part stays in line.
    if (got <= 0) return SysLineRead::kClosed;
    line->append(chunk, static_cast<size_t>(got));
    const size_t end = line->find('\n');
    // With maxBytes 10, a newline at index 9 gives a 9-byte line, while one at index 10 is too
    // late and falls through to kTooLong. Cutting at the newline also drops whatever came after it
    // in the same chunk.
    if (end != std::string::npos && end < maxBytes) {
      line->resize(end);
      return SysLineRead::kLine;
    }
    if (line->size() >= maxBytes) return SysLineRead::kTooLong;
  }
}

SysResult SysControlWrite(int64_t connection, const std::string& data, uint64_t timeoutMs) {
  const uint64_t deadline = ReadSteadyClockMs() + timeoutMs;
  size_t done = 0;
  while (done < data.size()) {
    // MSG_DONTWAIT makes a full buffer return EAGAIN even on the blocking descriptor from
    // SysControlConnect, so that the wait below obeys the deadline. MSG_NOSIGNAL turns a vanished
    // reader into an error instead of SIGPIPE.
    const ssize_t sent = send(static_cast<int>(connection), data.data() + done, data.size() - done,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN && waitFor(static_cast<int>(connection), POLLOUT, deadline)) continue;
    return SysResult::kOther;
  }
  return SysResult::kOk;
}

void SysControlClose(int64_t handle) {
  if (handle >= 0) close(static_cast<int>(handle));
}

void SysControlRemove(const char* name) {
  struct stat info {};
  // The type is checked so that a different kind of file under this name is left alone.
  if (lstat(name, &info) == 0 && S_ISSOCK(info.st_mode)) unlink(name);
}

SysResult SysControlConnect(const char* name, int64_t* connection) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!socketAddress(name, &address, &length)) return SysResult::kInvalidName;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysResultFromErrno(errno);
  int rc = 0;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    close(fd);
    // Refused means that the socket file exists but nothing listens on it, so it gets its own
    // result, apart from a missing file.
    if (error == ECONNREFUSED) return SysResult::kBadHandle;
    if (error == EACCES || error == EPERM) return SysResult::kAccessDenied;
    return SysResultFromErrno(error);
  }
  *connection = fd;
  return SysResult::kOk;
}

// Gives the user id that the kernel shows in place of ids it cannot map. A file that cannot be
// opened or holds no number yields the default.
uint32_t SysOverflowUid() {
  FILE* file = std::fopen("/proc/sys/kernel/overflowuid", "re");
  if (file == nullptr) return kDefaultOverflowUid;
  unsigned value = kDefaultOverflowUid;
  if (std::fscanf(file, "%u", &value) != 1) value = kDefaultOverflowUid;
  std::fclose(file);
  return value;
}
