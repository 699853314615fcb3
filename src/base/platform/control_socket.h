#pragma once

// The local stream socket of the control channel: a listening socket in the current directory, the
// peer's credentials as the kernel gives them, bounded reads and writes with a deadline, and the
// connecting side. Failures are SysResults (base/platform/file_system.h); EINTR is retried here.

#include <cstdint>
#include <string>
#include <vector>

#include "base/platform/file_system.h"

// Who is at the other end of a connection, as the kernel saw it when the peer connected.
struct SysPeer {
  int64_t pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // its supplementary groups, where the kernel tells them
  bool hasGroups = false;
};

// What a bounded read ended with.
enum class SysLineRead {
  kLine,      // a line feed arrived; *line holds what came before it
  kTooLong,   // more than the bound arrived without a line feed
  kTimedOut,  // the deadline passed first
  kClosed,    // the peer closed (or the read failed) first
};

// Creates the socket name in the current directory, readable and writable with mode (0600 or 0660),
// and listens on it. A socket already standing under that name is removed first (the caller holds
// the directory's lock, so it is stale); any other kind of file is left alone (kExists). Connections
// made before the mode is set are refused. Never inherited by child programs.
SysResult SysControlListen(const char* name, uint32_t mode, int64_t* listener);

// Waits up to timeoutMs for a connection; kOk with a non-blocking *connection and its *peer, kExists
// when the time passed without one (nothing to do), another result when accepting failed.
SysResult SysControlAccept(int64_t listener, uint64_t timeoutMs, int64_t* connection, SysPeer* peer);

// Reads until a line feed, at most maxBytes, for at most timeoutMs in all, whatever the peer sends
// or withholds.
SysLineRead SysControlReadLine(int64_t connection, size_t maxBytes, uint64_t timeoutMs, std::string* line);

// Writes all of data within timeoutMs; kOk, or kOther when the peer is gone or too slow.
SysResult SysControlWrite(int64_t connection, const std::string& data, uint64_t timeoutMs);

// Closes a listener or a connection.
void SysControlClose(int64_t handle);

// Removes the socket name in the current directory when it is a socket.
void SysControlRemove(const char* name);

// Connects to the socket name relative to the current directory. kNotFound without such a file,
// kAccessDenied when its mode refuses this user, kBadHandle when nobody listens (a stale socket).
SysResult SysControlConnect(const char* name, int64_t* connection);

// The user id under which the kernel shows ids from outside the process's user namespace.
uint32_t SysOverflowUid();
