#include "net/server_connection.h"

#include <atomic>

#include "base/format.h"
#include "base/mutex.h"
#include "base/read_line.h"
#include "config/settings.h"

namespace {

// Only one notice is on screen at a time, whichever thread asks.
v3Mutex gAskLock;

// Size of the line buffer of the Enter prompt.
constexpr uint64_t kPromptLineSize = 64;

std::atomic_ref<uint32_t> PermittedFlag() {
  return std::atomic_ref<uint32_t>(Settings().connectionConfirmed);
}

std::atomic<uint64_t> gExchangeTimeoutMs{kExchangeTimeoutMs};

}  // namespace

uint64_t ExchangeTimeoutMs() { return gExchangeTimeoutMs.load(); }

void ExchangeSetTimeout(uint64_t ms) { gExchangeTimeoutMs = ms; }

int OpenWithConfiguredProxy(v3HTTPConnection* conn, const char* url) {
  const ClientSettings& s = Settings();
  const char* proxyUser = s.proxyUser[0] != '\0' ? s.proxyUser : nullptr;
  const char* proxyPassword = s.proxyPassword[0] != '\0' ? s.proxyPassword : nullptr;
  return v3HTTPOpen(conn, url, s.proxyAddress, s.proxyPort, proxyUser, proxyPassword, nullptr, nullptr);
}

bool AskBeforeConnectEnabled() { return Settings().askBeforeConnecting != 0; }

bool NetworkPermitted() { return PermittedFlag().load() != 0; }

void SetNetworkPermitted(bool permitted) { PermittedFlag().store(permitted ? 1 : 0); }

void AskBeforeConnect() {
  v3MutexGuard guard(&gAskLock);
  if (AskBeforeConnectEnabled() && !NetworkPermitted()) {
    v3Printf("\nQuillwork\nReady to connect to network.\nPress Enter to continue.\n");
    char line[kPromptLineSize];
    // Returns at the end of the line, or at once when standard input has ended.
    v3ReadLine(line, sizeof line, kReadLineEcho);
  }
  SetNetworkPermitted(true);
}
