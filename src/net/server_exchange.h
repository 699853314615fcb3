#pragma once

// One exchange with a project server: a binary request packet is POSTed to the server's root path and
// a binary reply of a length known in advance is read from the response body. Either transport: the
// socket HTTP client, or the libcurl transport when [http] usereg is set. A kept connection lets a
// payload that follows the reply be read afterwards with doReadBytes.

#include <cstdint>

#include "net/http_client.h"
#include "net/server_connection.h"

// One exchange; 0 on success, -1 on any failure (the transport has logged what it logs). reply
// receives exactly replyLength bytes; a reply that starts with CR LF loses those two bytes. When keep
// is set the connection stays open and is stored in *connection (no place to put it: -1).
int ServerExchange(const char* host, uint32_t port, const void* request, uint32_t requestLength, void* reply,
                   uint32_t replyLength, int keep, ServerConnection* connection);

// Reads a reply of wanted bytes from a socket connection, dropping a leading CR LF. *got receives the
// count delivered into buffer. Returns the HTTP read's code.
int CliHTTPRecv(void* buffer, uint64_t* got, v3HTTPConnection* conn, uint64_t wanted, uint64_t timeoutMs);

// Reads exactly count further bytes from a kept connection; unless keep is set it also closes and frees
// the connection (the record's handle becomes null). A call with no buffer, count 0 and keep 0 only
// releases the connection. 0 or -1 (also when fewer than count bytes arrived, in either transport).
int doReadBytes(ServerConnection* connection, void* buffer, uint64_t count, int keep);
