#pragma once

// One exchange with a project server: a binary request packet is POSTed to the server's root path and
// a binary reply of a length known in advance is read from the response body. Either transport: the
// socket HTTP client, or the libcurl transport when [http] usereg is set. A kept connection lets a
// payload that follows the reply be read afterwards with doReadBytes.

#include <cstdint>

#include "net/http_client.h"

// One time-out bounds each receive call of an exchange: a stalled server blocks the calling thread
// for up to 30 minutes, long enough for a 2 MiB payload over the slowest dial-up line.
inline constexpr uint64_t kExchangeTimeoutMs = 1800000;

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

// One exchange; 0 on success, -1 on any failure (the transport has logged what it logs). reply
// receives exactly replyLength bytes; a reply that starts with CR LF loses those two bytes. When keep
// is set the connection stays open and is stored in *connection (no place to put it: -1).
int ServerExchange(const char* host, uint32_t port, const void* request, uint32_t requestLength, void* reply,
                   uint32_t replyLength, int keep, ServerConnection* connection);

// v3HTTPOpen of url with the configured proxy (address, port, and user name and password when both are
// set) and no server credentials; its code.
int OpenWithConfiguredProxy(v3HTTPConnection* conn, const char* url);

// Reads a reply of wanted bytes from a socket connection, dropping a leading CR LF. *got receives the
// count delivered into buffer. Returns the HTTP read's code.
int CliHTTPRecv(void* buffer, uint64_t* got, v3HTTPConnection* conn, uint64_t wanted, uint64_t timeoutMs);

// Reads exactly count further bytes from a kept connection; unless keep is set it also closes and frees
// the connection (the record's handle becomes null). A call with no buffer, count 0 and keep 0 only
// releases the connection. 0 or -1 (also when fewer than count bytes arrived, in either transport).
int doReadBytes(ServerConnection* connection, void* buffer, uint64_t count, int keep);
