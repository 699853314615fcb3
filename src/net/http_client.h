#pragma once

// A small HTTP/1.1 client over the socket layer: one connection object per host, optionally through an
// HTTP proxy with Basic credentials, POST and GET with absolute request URIs, bodies delimited by
// "Content-Length: ", "Transfer-Encoding: chunked" or the server closing. It logs nothing.
//
// Calling order for one exchange: zero-fill, v3HTTPOpen, v3HTTPPost or v3HTTPGet, check the status,
// v3HTTPRead until the body is consumed, v3HTTPClose. A connection object belongs to one thread at a
// time.
//
// Codes: -1 bad URL, bad port, host name not resolved; -2 connect, send or receive failure during a
// request; -3 allocation, encoder or header-buffer failure (also a response header larger than
// kHttpMaxHeaderBytes); -4 missing argument; -6 wrong state.

#include <cstdint>

#include "base/byte_buffer.h"
#include "base/platform/net_socket.h"

// Longest host text (host and optional ":port") a connection keeps.
inline constexpr uint64_t kHttpMaxHostText = 287;
// A response header may not grow beyond this; a server streaming header bytes without end would
// otherwise exhaust memory.
inline constexpr uint64_t kHttpMaxHeaderBytes = 65536;

// Responses are received in pieces of up to this size into the connection's receive buffer, from
// which the header is consumed byte by byte; body bytes that came with the header stay there for the
// body.
inline constexpr uint64_t kHttpReceiveBufferSize = 65536;

// Connection states.
inline constexpr uint32_t kHttpClosed = 0;       // zero-filled, not opened
inline constexpr uint32_t kHttpOpened = 1;       // opened, no socket connected
inline constexpr uint32_t kHttpIdle = 2;         // connected, no response pending
inline constexpr uint32_t kHttpBodyPending = 3;  // a response header was read, its body pending

// Body modes of the current response.
inline constexpr uint32_t kBodyRaw = 0;  // no status line: everything is body
inline constexpr uint32_t kBodyContentLength = 1;
inline constexpr uint32_t kBodyChunked = 2;
inline constexpr uint32_t kBodyUntilClose = 3;

struct v3HTTPConnection {
  v3Socket socket;
  char host[kHttpMaxHostText + 1];  // after "http://" up to the first "/", port suffix kept
  uint32_t state;
  uint32_t bodyMode;
  uint32_t keepAlive;      // 1 when the last status line was an HTTP/1.1 one
  uint32_t status;         // status code of the last response
  uint64_t remaining;      // body bytes still to come (Content-Length) or left in the chunk (chunked)
  uint32_t serverAddress;  // resolved at open when no proxy is used
  uint32_t serverPort;     // from the URL, default 80
  uint32_t proxyAddress;   // both zero when no proxy
  uint32_t proxyPort;
  char* proxyAuthorization;  // "Proxy-Authorization: Basic ...\r\n" or null
  char* authorization;       // "Authorization: Basic ...\r\n" or null
  ByteBuffer header;         // bytes of the last response header
  uint32_t hasHeader;
  uint8_t* received;     // kHttpReceiveBufferSize bytes, allocated with the first response, or null
  uint64_t receivedAt;   // first byte of received not yet consumed
  uint64_t receivedEnd;  // end of the bytes held in received
};

// Prepares the object for the URL ("http://host[:port][/...]", scheme letters in any case). With a
// proxy (address and port both non-zero, host order) the server is not resolved and proxy user and
// password, when both given, become Basic proxy credentials; user and password, when both given,
// become Basic server credentials. No network traffic except a name lookup.
// -4 no object or URL; -6 already opened; -1 bad URL, port above 65535 or the host not resolved to
// exactly one address; -3 encoder or allocation failure.
int v3HTTPOpen(v3HTTPConnection* conn, const char* url, uint32_t proxyAddress, uint32_t proxyPort,
               const char* proxyUser, const char* proxyPassword, const char* user, const char* password);

// Sends one POST of length body bytes to path and reads the response header; *status receives the
// status code (0 on failure). Reconnects first when the previous response was not keep-alive.
int v3HTTPPost(v3HTTPConnection* conn, uint32_t* status, const char* path, const void* body, uint32_t length,
               uint64_t timeoutMs);

// The same without a body.
int v3HTTPGet(v3HTTPConnection* conn, uint32_t* status, const char* path, uint64_t timeoutMs);

// Delivers up to wanted body bytes into buffer; *got receives the count. Returns 0 whenever a response
// is pending (the caller compares *got with what it wanted), -6 when none is, -4 for missing
// arguments. timeoutMs bounds each socket receive call.
int v3HTTPRead(void* buffer, uint64_t* got, v3HTTPConnection* conn, uint64_t wanted, uint64_t timeoutMs);

// Closes the socket, frees the header buffer and both authorization lines, zero-fills the object.
// 0, or -4 without an object.
int v3HTTPClose(v3HTTPConnection* conn);
