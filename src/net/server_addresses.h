#pragma once

// The assignment servers and the work-server port that follows them.

#include <cstdint>

// The project's built-in assignment servers.
inline constexpr const char* kPrimaryAssignmentHost = "assign1.quillwork.example.org";
inline constexpr const char* kSecondaryAssignmentHost = "assign2.quillwork.example.org";
inline constexpr uint32_t kPrimaryAssignmentPort = 8080;
inline constexpr uint32_t kSecondaryAssignmentPort = 80;

// Longest host text of an assignment server address.
inline constexpr uint32_t kMaxServerHostText = 128;

struct ServerAddress {
  char host[kMaxServerHostText + 1];
  uint32_t port;
};

// The primary (which 0) or secondary (which 1) assignment server: the built-in host and port unless
// client.cfg section [servers] has the key primary or secondary ("host" or "host:port"; without a port
// the built-in port applies). A value that cannot be used (empty, too long, a bad port) is ignored.
ServerAddress AssignmentServer(int which);

// Parses "host" or "host:port" into out, with defaultPort when no port is given. 0, or -1 for an empty
// or too long host or a port outside 1 to 65535.
int ParseServerAddress(const char* text, uint32_t defaultPort, ServerAddress* out);

// The port of the assignment server that answered last; the work fetch uses it for the work server and
// as the results port of a unit whose work reply gives none. 8080 until an assignment server answered.
uint32_t WorkServerPort();
void SetWorkServerPort(uint32_t port);
