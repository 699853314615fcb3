/*
 * Works out the address of an assignment server and holds the port for work servers.
 * AssignmentServer starts from the built-in address and lets ParseServerAddress replace it with
 * the configured text. The port is one process-wide atomic, so threads can read and set it without
 * a lock.
 */
#include "net/server_addresses.h"

#include <atomic>

#include "base/memory.h"
#include "base/parse.h"
#include "base/strings.h"
#include "config/config_store.h"

namespace {

constexpr uint32_t kMaxPort = 65535;

std::atomic<uint32_t> gWorkServerPort{kPrimaryAssignmentPort};

}  // namespace

int ParseServerAddress(const char* text, uint32_t defaultPort, ServerAddress* out) {
  if (text == nullptr || out == nullptr) return -1;
  // Parsing into a local leaves out untouched when the text is refused; AssignmentServer relies on
  // this when it ignores the return code.
  ServerAddress parsed{};
  const char* colon = v3StrChr(text, ':', v3StrLen(text) + 1);
  uint64_t hostLength = colon != nullptr ? static_cast<uint64_t>(colon - text) : v3StrLen(text);
  if (hostLength == 0 || hostLength > kMaxServerHostText) return -1;
  v3MemCopy(parsed.host, text, hostLength);
  parsed.host[hostLength] = '\0';
  parsed.port = defaultPort;
  if (colon != nullptr) {
    uint32_t port = 0;
    const char* end = nullptr;
    // In "host:80x" the characters left after the number cause the refusal. 70000 fits the 32-bit
    // port, so the range check has to catch it.
    if (v3Parse(&port, sizeof port, 0, &end, colon + 1, 10) != 0 || port < 1 || port > kMaxPort ||
        (end != nullptr && *end != '\0')) {
      return -1;
    }
    parsed.port = port;
  }
  *out = parsed;
  return 0;
}

ServerAddress AssignmentServer(int which) {
  bool primary = which == 0;
  uint32_t defaultPort = primary ? kPrimaryAssignmentPort : kSecondaryAssignmentPort;
  ServerAddress out{};
  v3StrCopy(out.host, primary ? kPrimaryAssignmentHost : kSecondaryAssignmentHost, sizeof out.host);
  out.port = defaultPort;
  const char* configured = v3ConfigGet(&ClientConfig(), "servers", primary ? "primary" : "secondary");
  if (configured != nullptr) ParseServerAddress(configured, defaultPort, &out);
  return out;
}

uint32_t WorkServerPort() { return gWorkServerPort.load(); }

void SetWorkServerPort(uint32_t port) { gWorkServerPort.store(port); }
