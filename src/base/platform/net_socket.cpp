/*
 * Carries TCP over IPv4: a name becomes addresses, a v3Socket is connected to one of them, bytes
 * go out and come in, and the socket is closed. The connected field steers the calls: send and
 * receive refuse a socket without it, and a send error, a receive error or a close by the peer
 * clears it and closes the handle. A receive time-out leaves the socket open. The failure record
 * is kept per thread, so it must be read on the thread that made the call.
 */
#include "base/platform/net_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/mutex.h"

namespace {

// Largest piece handed to one send call.
constexpr uint64_t kSendPiece = 49152;

// Serialises host-name lookups: the system's resolver is not safe to call from several threads.
v3Mutex gResolveLock;
std::once_flag gStartupOnce;
// Written once inside call_once, which also makes the value visible to callers that come later, so
// reading it needs no lock.
int gStartupResult = -1;

thread_local v3NetFailure tLastFailure{0, 0};

// Records a failure of the calling thread and hands its code back.
int Failed(int code, int systemError) {
  tLastFailure = v3NetFailure{code, systemError};
  return code;
}

// Milliseconds of a steady clock, so that changes of the wall clock do not stretch a time-out.
int NowMs(uint64_t* ms) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
  *ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return 0;
}

// close may change errno, so callers save the error before coming here. Clearing connected
// prevents a second close, which could hit an unrelated descriptor that has since been given the
// same number.
void CloseHandle(v3Socket* s) {
  if (s->connected) ::close(static_cast<int>(s->handle));
  s->connected = 0;
  s->handle = -1;
}

}  // namespace

int v3NetStartup() {
  std::call_once(gStartupOnce, [] {
    // A peer closing while we send must be a send error, not the end of the process.
    ::signal(SIGPIPE, SIG_IGN);
    gStartupResult = 0;
  });
  return gStartupResult;
}

uint32_t v3NetResolve(uint32_t* addresses, uint32_t count, const char* name) {
  if (addresses == nullptr || count == 0 || name == nullptr || name[0] == '\0') return 0;
  if (v3NetStartup() != 0) return 0;
  in_addr direct{};
  // A dotted decimal address is answered here, without the resolver or its lock.
  if (inet_pton(AF_INET, name, &direct) == 1) {
    addresses[0] = ntohl(direct.s_addr);
    return 1;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo may list the same address once for each type, and the
  // repeats would use up the caller's array.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  v3MutexLock(&gResolveLock, kMutexWait);
  int rc = getaddrinfo(name, nullptr, &hints, &list);
  v3MutexUnlock(&gResolveLock);
  if (rc != 0 || list == nullptr) {
    // Only EAI_SYSTEM means that the cause is in errno; the resolver's other codes are not errno
    // values, so 0 is recorded for them.
    Failed(kNetNameNotFound, rc == EAI_SYSTEM ? errno : 0);
    return 0;
  }
  uint32_t n = 0;
  for (addrinfo* a = list; a != nullptr && n < count; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    addresses[n++] = ntohl(sin->sin_addr.s_addr);
  }
  freeaddrinfo(list);
  if (n == 0) Failed(kNetNameNotFound, 0);
  return n;
}

// The caller's struct is filled only after every step has succeeded, so after a failed attempt it
// is still unconnected and can be used to try the next address.
int v3SocketConnect(v3Socket* socket, uint32_t address, uint32_t port, uint32_t kind) {
  if (socket == nullptr) return -10;
  if (socket->connected) return -6;
  if (v3NetStartup() != 0) return -13;
  int type = kind == kSocketStream ? SOCK_STREAM : SOCK_DGRAM;
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed(-12, errno);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(address);
  remote.sin_port = htons(static_cast<uint16_t>(port));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return Failed(-1, error);
  }
  sockaddr_in local{};
  socklen_t localSize = sizeof local;
  // The system chooses the local address and port while connecting, so they can be asked for only
  // now.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) {
    ::close(fd);
    return -12;
  }
  socket->handle = fd;
  socket->kind = kind;
  socket->remoteAddress = address;
  socket->remotePort = port;
  socket->localAddress = ntohl(local.sin_addr.s_addr);
  socket->localPort = ntohs(local.sin_port);
  socket->connected = 1;
  return 0;
}

// *sent counts the bytes the system has accepted, which does not prove that the peer received
// them. A length of 0 is refused as a missing argument.
int v3SocketSend(v3Socket* socket, uint64_t* sent, const void* data, uint64_t length) {
  if (socket == nullptr || sent == nullptr || data == nullptr || length == 0) return -10;
  *sent = 0;
  if (!socket->connected) return -7;
  if (socket->kind != kSocketStream) return -9;
  const char* p = static_cast<const char*>(data);
  while (*sent < length) {
    // When each piece is taken whole, 100,000 bytes go out as 49,152, 49,152 and 1,696. A send
    // that takes less just moves the start of the next piece.
    uint64_t piece = length - *sent < kSendPiece ? length - *sent : kSendPiece;
    ssize_t n = ::send(static_cast<int>(socket->handle), p + *sent, piece, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno means something only after a negative result, so a send that returns 0 records no
      // system error.
      const int error = n < 0 ? errno : 0;
      CloseHandle(socket);
      return Failed(-7, error);
    }
    *sent += static_cast<uint64_t>(n);
  }
  return 0;
}

namespace {

// Receives into buffer until wanted bytes have arrived (all) or, without all, until one receive has
// given some, within timeoutMs for the whole call. Waits for readiness only when nothing is ready to
// be received, so a socket with data queued costs one system call per receive.
int Receive(void* buffer, uint64_t* got, v3Socket* socket, uint64_t wanted, uint64_t timeoutMs, bool all) {
  if (buffer == nullptr || got == nullptr || socket == nullptr || wanted == 0) return -10;
  *got = 0;
  if (!socket->connected) return -7;
  if (socket->kind != kSocketStream) return -9;
  // Taken once, so the limit covers the whole call and a peer that sends a byte now and then
  // cannot extend it. The clock is compared only when nothing is queued.
  uint64_t start = 0;
  if (NowMs(&start) != 0) return -8;
  char* p = static_cast<char*>(buffer);
  while (*got < wanted) {
    ssize_t n = ::recv(static_cast<int>(socket->handle), p + *got, wanted - *got, MSG_DONTWAIT);
    if (n > 0) {
      *got += static_cast<uint64_t>(n);
      if (!all) return 0;
      continue;
    }
    // Zero means that the peer has closed its side in order. Bytes received before that stay in
    // the buffer and in *got.
    if (n == 0) {
      CloseHandle(socket);
      return Failed(-7, 0);
    }
    if (errno == EINTR) continue;
    // These two codes only say that nothing is queued yet; any other error ends the connection.
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = errno;
      CloseHandle(socket);
      return Failed(-12, error);
    }
    uint64_t now = 0;
    if (NowMs(&now) != 0) return -8;
    uint64_t elapsed = now - start;
    // With a limit of 5000 ms and 1200 elapsed, 3800 are left. Testing elapsed first keeps the
    // unsigned subtraction from wrapping once the limit has passed; with 0 left, poll checks once
    // without waiting.
    uint64_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
    pollfd pfd{static_cast<int>(socket->handle), POLLIN, 0};
    // poll takes an int and treats a negative value as no time limit, so larger values are capped
    // before the cast.
    int ready = ::poll(&pfd, 1, left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
    // The next round works out the time left from start again, so signals do not lengthen the
    // wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      const int error = errno;
      CloseHandle(socket);
      return Failed(-12, error);
    }
    // Bytes already counted in *got have left the system's queue, so a caller that tries again
    // must continue after them.
    if (ready == 0) return timeoutMs > 0 ? Failed(-8, 0) : -8;
  }
  return 0;
}

}  // namespace

int v3SocketRecv(void* buffer, uint64_t* got, v3Socket* socket, uint64_t wanted, uint64_t timeoutMs) {
  return Receive(buffer, got, socket, wanted, timeoutMs, true);
}

int v3SocketRecvSome(void* buffer, uint64_t* got, v3Socket* socket, uint64_t capacity, uint64_t timeoutMs) {
  return Receive(buffer, got, socket, capacity, timeoutMs, false);
}

// Closing an unconnected socket gives 0, so a repeated call does no harm. The socket is marked
// unconnected even when close reports an error, because the descriptor must not be closed again.
int v3SocketClose(v3Socket* socket) {
  if (socket == nullptr) return -10;
  if (v3NetStartup() != 0) {
    socket->connected = 0;
    return -13;
  }
  if (!socket->connected) return 0;
  int rc = ::close(static_cast<int>(socket->handle));
  socket->connected = 0;
  socket->handle = -1;
  return rc == 0 ? 0 : -11;
}

v3NetFailure v3NetLastFailure() { return tLastFailure; }

void v3NetClearFailure() { tLastFailure = v3NetFailure{0, 0}; }

const char* v3NetErrorText(int systemError) {
  struct Entry {
    int number;
    const char* text;
  };
  static constexpr Entry kTexts[] = {
      {ECONNREFUSED, "nothing is listening on that port (connection refused)"},
      {ETIMEDOUT, "the host did not answer (connection timed out)"},
      {EHOSTUNREACH, "no route to the host"},
      {ENETUNREACH, "the network is unreachable"},
      {ENETDOWN, "the network is down"},
      {ECONNRESET, "the server reset the connection"},
      {ECONNABORTED, "the connection was aborted"},
      {EPIPE, "the server closed the connection while the request was sent"},
      {EADDRNOTAVAIL, "no local address is available to connect from"},
      {EACCES, "the system forbade the connection (a firewall rule or a sandbox)"},
      {EPERM, "the system forbade the connection (a firewall rule or a sandbox)"},
      {EAFNOSUPPORT, "this system offers no IPv4 networking"},
      {EMFILE, "the client has too many files open"},
      {ENFILE, "the system has too many files open"},
      {ENOBUFS, "the system is out of network buffers"},
  };
  for (const Entry& e : kTexts) {
    if (e.number == systemError) return e.text;
  }
  // The text holds until this thread asks for another number outside the table, so a caller that
  // keeps it longer must copy it. The longest int makes 24 characters, which fit with the
  // terminator.
  thread_local char other[32];
  std::snprintf(other, sizeof other, "system error %d", systemError);
  return other;
}
