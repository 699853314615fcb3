#pragma once

// The transport through the system's HTTP library (libcurl, which applies the environment's proxy
// settings http_proxy and no_proxy) chosen by [http] usereg, and the file download by GET that core
// acquisition uses over either transport.

#include <cstdint>

#include "net/server_connection.h"

// One request through the library: verb ("POST" or "GET") of object (a path; empty for the server's
// root) on server:port, with the body. When reply is given, replyLength bytes of the response body are
// read into it (a leading CR LF is dropped). When keep is set the request stays open in *connection
// (kind 1) for doReadBytes. 0 or -1; a body that ends before the bytes asked for is a failure.
int InternetRequest(const char* verb, const char* object, const char* server, uint32_t port, const void* body,
                    uint32_t bodyLength, void* reply, uint32_t replyLength, int keep,
                    ServerConnection* connection);

// The library side of ServerExchange: a POST to the server's root.
int InternetExchange(const char* host, uint32_t port, const void* request, uint32_t requestLength,
                     void* reply, uint32_t replyLength, int keep, ServerConnection* connection);

// Fetches path from server ("host" or "host:port") into localFile. The path goes on the wire with
// blanks, 0x7F and bytes from 0x80 up percent-encoded, alike over both transports; a server text or
// path holding a control character is refused before anything is opened or sent. 0 or -1; a partly
// written file is left for the caller to verify and discard.
int DownloadFile(const char* server, const char* path, const char* localFile);

// Reads up to wanted bytes of a kept library request's body; *got receives the count (0 at the end of
// the body). 0 or -1. Used by doReadBytes.
int InternetReadFile(void* request, void* buffer, uint64_t wanted, uint64_t* got);
// Closes a kept library request.
void InternetCloseRequest(void* request);

// The library transport gives up on a transfer once no data has arrived for this long (the socket
// transport's bound on one receive); however long the whole transfer takes, it goes on while data
// keeps coming.
inline constexpr uint64_t kInternetIdleLimitMs = kExchangeTimeoutMs;
// Replaces that bound for the requests started afterwards (tests shorten it); the default is
// kInternetIdleLimitMs.
void InternetSetIdleLimit(uint64_t ms);
