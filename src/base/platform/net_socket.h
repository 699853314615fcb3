#pragma once

// The thin TCP socket layer under the HTTP client: IPv4 only, blocking connects, and a receive whose
// time-out bounds the whole call. It logs nothing; every failure is a negative code:
//   -1 connect failed            -6 already connected          -7 not connected, send failure or the
//   -8 receive time-out / clock  -9 not a stream socket            peer closed the connection
//   -10 missing argument         -11 closing failed            -12 socket creation, local address,
//   -13 the network library could not be started                   wait or receive error

#include <cstdint>

inline constexpr uint32_t kSocketStream = 85;     // TCP, the only kind in use
inline constexpr uint32_t kSocketDatagram = 153;  // UDP; refused by connect here

// One TCP endpoint; zero-filled before first use. Addresses and ports in host order.
struct v3Socket {
  int64_t handle;
  uint32_t connected;  // 1 while the handle is open
  uint32_t kind;
  uint32_t remoteAddress;
  uint32_t remotePort;
  uint32_t localAddress;  // learned after connecting
  uint32_t localPort;
};

// Starts the network layer once per process (ignores the broken-pipe signal so that a peer closing
// mid-send is a send error, and creates the lock that serialises host-name lookups). 0 or -1.
int v3NetStartup();

// Up to count IPv4 addresses of name (dotted decimal or a host name) into addresses, host order.
// Returns how many were stored; 0 on failure.
uint32_t v3NetResolve(uint32_t* addresses, uint32_t count, const char* name);

// Connects to address:port (host order) with the system's own connect time-out.
int v3SocketConnect(v3Socket* socket, uint32_t address, uint32_t port, uint32_t kind);

// Sends all length bytes, in pieces of at most 49,152 bytes; *sent receives the count sent. A send
// error closes the socket and gives -7.
int v3SocketSend(v3Socket* socket, uint64_t* sent, const void* data, uint64_t length);

// Receives exactly wanted bytes into buffer within timeoutMs for the whole call; *got receives the
// count that arrived (also on failure). -8 on time-out (the socket stays open); -7 when the peer
// closed (the socket is closed); -12 on a wait or receive error (closed).
int v3SocketRecv(void* buffer, uint64_t* got, v3Socket* socket, uint64_t wanted, uint64_t timeoutMs);

// Receives what has arrived, at least one byte and at most capacity, waiting up to timeoutMs for the
// first; *got receives the count. Codes as v3SocketRecv.
int v3SocketRecvSome(void* buffer, uint64_t* got, v3Socket* socket, uint64_t capacity, uint64_t timeoutMs);

// The last failure of a network call on the calling thread, for a message that says why an exchange
// failed: the call's code (above), kNetNameNotFound for a name that did not resolve, and the system's
// error number where there was one (0 otherwise). A receive that was not allowed to wait records
// no time-out. Successful calls leave the record alone; clear it before the calls it should explain.
inline constexpr int kNetNameNotFound = -14;
struct v3NetFailure {
  int code;         // 0 when nothing failed since the last clear
  int systemError;  // errno of the failing system call, or 0
};
v3NetFailure v3NetLastFailure();
void v3NetClearFailure();

// The system's error number of a failed network call in plain words, for volunteers reading the log:
// "nothing is listening on that port" for a refused connection, and so on. Never null; a number
// outside the table gives "system error <n>" written into a thread-local buffer.
const char* v3NetErrorText(int systemError);

// Closes the handle when connected. 0, -11 when the system reports an error, -13 when the network
// layer cannot be started (the socket is then marked unconnected).
int v3SocketClose(v3Socket* socket);
