#pragma once

// What every exchange and download shares, whichever transport carries it: the record of a kept
// connection, the receive time-out, the configured proxy and the user's permission to connect.

#include <cstdint>

#include "net/http_client.h"

// One time-out bounds each receive call of an exchange: a stalled server blocks the calling thread
// for up to 30 minutes, long enough for a 2 MiB payload over the slowest dial-up line.
inline constexpr uint64_t kExchangeTimeoutMs = 1800000;

// The receive time-out in force: kExchangeTimeoutMs, unless a test has shortened it with
// ExchangeSetTimeout for the exchanges started afterwards.
uint64_t ExchangeTimeoutMs();
void ExchangeSetTimeout(uint64_t ms);

// Kinds of kept connection.
inline constexpr uint32_t kConnectionSocket = 0;    // handle is a v3HTTPConnection*
inline constexpr uint32_t kConnectionInternet = 1;  // handle is the libcurl transport's request

// A kept server connection handed from an exchange to its caller; the record is the caller's, the
// handle is owned by it until doReadBytes with keep 0 releases it.
struct ServerConnection {
  uint32_t kind;
  void* handle;
};

// Called before every exchange and every download. When asking before connecting is on ([settings]
// asknet) and the network is not yet permitted, prints the notice "Ready to connect to network." and
// waits for Enter (standard input at its end, or absent, counts as acknowledged). In every case the
// network is permitted afterwards.
void AskBeforeConnect();

// The network-permitted flag (the settings' connectionConfirmed): 1 when asking is off and 0 when it
// is on once the settings are loaded. The work fetch clears it after a unit has arrived when asking is on;
// the autosend thread sends only while it is set.
bool NetworkPermitted();
void SetNetworkPermitted(bool permitted);
// Whether asking before connecting is on (from the settings).
bool AskBeforeConnectEnabled();

// v3HTTPOpen of url with the configured proxy (address, port, and user name and password when both are
// set) and no server credentials; its code.
int OpenWithConfiguredProxy(v3HTTPConnection* conn, const char* url);
