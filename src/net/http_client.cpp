/*
 * Turns a URL into a connection, sends one request at a time over its socket and hands out the
 * reply body in pieces. ReadHeader takes header bytes one by one from the receive buffer and picks
 * a body mode; v3HTTPRead follows that mode, with remaining as the count of bytes still owed. The
 * state field orders the calls: v3HTTPRead needs a pending body, and a keep-alive connection takes
 * its next request only after v3HTTPRead has met the end of the previous body. Failures in
 * mid-stream go through Disconnect, which keeps the object open so that the next request can
 * connect again.
 */
#include "net/http_client.h"

#include "base/encoder.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/parse.h"
#include "base/strings.h"

namespace {

// Shortest URL that can name a host: "http://" and at least two more characters.
constexpr uint64_t kMinUrlLength = 9;
constexpr uint32_t kDefaultHttpPort = 80;
constexpr uint32_t kMaxPort = 65535;
// The response header buffer starts at this size and grows by the same step.
constexpr uint64_t kHeaderBufferStep = 1024;
// Length of the version text probed at the start of a response ("HTTP/1.1").
constexpr uint32_t kVersionProbeLength = 8;
// A chunk-size line is read up to this many bytes (16 hexadecimal digits would not fit a size).
constexpr uint32_t kMaxChunkLine = 15;
// Room for the decimal Content-Length value in a request header.
constexpr uint64_t kRequestHeaderSlack = 160;

// The probe accepts either text at each position, so "HTTP/1.0" passes too: seven characters match
// the first text and the "0" matches the second.
constexpr char kVersionUpper[] = "HTTP/1.1";
constexpr char kVersionLower[] = "http/1.0";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "Name: Basic <base64 of user:password>\r\n" in an owned block, or null on failure.
char* BuildBasicLine(const char* name, const char* user, const char* password) {
  uint64_t userLength = v3StrLen(user);
  uint64_t passwordLength = v3StrLen(password);
  // The one extra byte is the colon between user and password.
  uint64_t plainLength = userLength + 1 + passwordLength;
  char* plain = static_cast<char*>(v3Alloc(plainLength + 1, kMemOrdinary));
  if (plain == nullptr) return nullptr;
  v3MemCopy(plain, user, userLength);
  plain[userLength] = ':';
  v3MemCopy(plain + userLength + 1, password, passwordLength);
  ByteBuffer encoded{};
  int rc = v3EncodeBlock(&encoded, kBase64Method, kEncode, 0, plain, plainLength);
  // The clear credentials are wiped before the result is checked, so they leave memory on the
  // failure path as well.
  v3Wipe(plain, plainLength);
  v3Free(plain);
  if (rc != 0) return nullptr;
  uint64_t textLength = v3BufferLength(&encoded);
  // The 16 covers ": Basic " (8), CR LF (2) and the terminating zero (1), with some to spare.
  uint64_t lineSize = v3StrLen(name) + textLength + 16;
  char* line = static_cast<char*>(v3Alloc(lineSize, kMemOrdinary));
  if (line != nullptr) {
    v3Format(line, lineSize, "%.*s: Basic %.*s\r\n", static_cast<int>(v3StrLen(name)), name,
             static_cast<int>(textLength), reinterpret_cast<const char*>(v3BufferBytes(&encoded)));
  }
  // Base64 is reversible, so the encoded copy is wiped like the plain one. This also runs when the
  // line could not be allocated, and null is then returned.
  v3Wipe(encoded.data, encoded.capacity);
  v3BufferFree(&encoded);
  return line;
}

// Wipes the credentials before releasing them. The pointer ends up null, so a second call does
// nothing.
void FreeLine(char** line) {
  if (*line != nullptr) {
    v3Wipe(*line, v3StrLen(*line));
    v3Free(*line);
  }
  *line = nullptr;
}

// Unread bytes are dropped because they belong to the old connection. The address and
// authorization lines stay for a reconnect, and bodyMode and remaining stay so that a caller can
// still tell that a body broke off early.
void Disconnect(v3HTTPConnection* conn) {
  v3SocketClose(&conn->socket);
  conn->state = kHttpOpened;
  conn->receivedAt = 0;
  conn->receivedEnd = 0;
}

// The next byte of the response: from the receive buffer, refilled with one receive when it is used
// up (waiting up to timeoutMs for it). 0 or -1.
int RecvByte(v3HTTPConnection* conn, uint8_t* byte, uint64_t timeoutMs) {
  if (conn->receivedAt == conn->receivedEnd) {
    uint64_t got = 0;
    // Both positions are reset before the receive, so a failure leaves the buffer empty.
    conn->receivedAt = 0;
    conn->receivedEnd = 0;
    if (v3SocketRecvSome(conn->received, &got, &conn->socket, kHttpReceiveBufferSize, timeoutMs) != 0 ||
        got == 0) {
      return -1;
    }
    conn->receivedEnd = got;
  }
  *byte = conn->received[conn->receivedAt++];
  return 0;
}

// Up to wanted bytes of the body: first those held in the receive buffer, then the rest straight from
// the socket (all of them within timeoutMs). When the buffer is empty and wanted is smaller than it,
// what the system has already received (at most readAhead bytes, which may belong to this body) is
// taken into the buffer first, without waiting, so that small reads of a fast body do not cost one
// receive each. Returns how many arrived; when the socket fails with nothing arrived, *failed is set.
uint64_t RecvBody(v3HTTPConnection* conn, uint8_t* out, uint64_t wanted, uint64_t readAhead,
                  uint64_t timeoutMs, bool* failed) {
  *failed = false;
  // Reading ahead is allowed only into an empty buffer, since it would overwrite held bytes, and
  // only when more is expected than this call wants. With 50000 bytes remaining and 10240 wanted,
  // up to 50000 queued bytes are taken.
  if (conn->receivedAt == conn->receivedEnd && wanted < kHttpReceiveBufferSize && wanted < readAhead) {
    uint64_t queued = 0;
    // The result is ignored: with nothing queued, the receive further down waits and reports any
    // failure.
    v3SocketRecvSome(conn->received, &queued, &conn->socket,
                     readAhead < kHttpReceiveBufferSize ? readAhead : kHttpReceiveBufferSize, 0);
    conn->receivedAt = 0;
    conn->receivedEnd = queued;
  }
  // With 300 bytes held and 1000 wanted, 300 are copied here and 700 are asked of the socket.
  uint64_t held = conn->receivedEnd - conn->receivedAt;
  uint64_t got = held < wanted ? held : wanted;
  v3MemCopy(out, conn->received + conn->receivedAt, got);
  conn->receivedAt += got;
  if (got == wanted) return got;
  uint64_t arrived = 0;
  int rc = v3SocketRecv(out + got, &arrived, &conn->socket, wanted - got, timeoutMs);
  // Bytes that came before an error are still delivered as a success; *failed is set only for a
  // call that got nothing at all.
  got += arrived;
  *failed = rc != 0 && got == 0;
  return got;
}

// Reads the start of a response and sets bodyMode, keepAlive, status and remaining for v3HTTPRead.
// Taking single bytes stops exactly at the blank line, so body bytes received along with the
// header stay in the buffer for RecvBody.
int ReadHeader(v3HTTPConnection* conn, uint64_t timeoutMs) {
  v3BufferFree(&conn->header);
  conn->hasHeader = 0;
  if (conn->received == nullptr) {
    conn->received = static_cast<uint8_t*>(v3Alloc(kHttpReceiveBufferSize, kMemOrdinary));
    if (conn->received == nullptr) return -3;
  }
  if (v3BufferInit(&conn->header, kHeaderBufferStep, kBufferFifo, kHeaderBufferStep, nullptr, 0) != 0)
    return -3;
  conn->hasHeader = 1;

  uint8_t probe[kVersionProbeLength];
  uint32_t probed = 0;
  bool isHttp = true;
  while (probed < kVersionProbeLength) {
    if (RecvByte(conn, &probe[probed], timeoutMs) != 0) {
      // Silence from the first byte is a failed exchange, while a stream that stops after one to
      // seven matching bytes is kept as a raw body.
      if (probed == 0) {
        Disconnect(conn);
        return -2;
      }
      isHttp = false;
      break;
    }
    uint8_t b = probe[probed++];
    if (b != static_cast<uint8_t>(kVersionUpper[probed - 1]) &&
        b != static_cast<uint8_t>(kVersionLower[probed - 1])) {
      isHttp = false;
      break;
    }
  }
  // The probed bytes are stored even when they are no version text, because v3HTTPRead hands them
  // out first in raw mode.
  if (v3BufferAppend(&conn->header, probe, probed) != 0) return -3;
  // A reply without a version text counts as status 200. Only the close marks its end, so the
  // connection cannot be kept.
  if (!isHttp) {
    conn->bodyMode = kBodyRaw;
    conn->keepAlive = 0;
    conn->status = 200;
    conn->state = kHttpBodyPending;
    return 0;
  }
  conn->keepAlive = probe[kVersionProbeLength - 1] == '1' ? 1 : 0;

  // Receives the four bytes after the version, a space and three digits in a normal status line;
  // the fifth stays zero to end the text for parsing.
  char code[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    if (RecvByte(conn, reinterpret_cast<uint8_t*>(&code[i]), timeoutMs) != 0) {
      Disconnect(conn);
      return -2;
    }
  }
  if (v3BufferAppend(&conn->header, code, 4) != 0) return -3;
  uint32_t status = 0;
  if (v3Parse(&status, sizeof status, 0, static_cast<const char**>(nullptr), code, 10) != 0) {
    conn->bodyMode = kBodyRaw;
    conn->keepAlive = 0;
    return 0;
  }
  conn->status = status;

  uint32_t seen = 0;  // progress through CR LF CR LF
  while (seen < 4) {
    uint8_t b = 0;
    if (RecvByte(conn, &b, timeoutMs) != 0) {
      Disconnect(conn);
      return -2;
    }
    // Checked before the append, so the stored header stays within the limit before its
    // terminating zero is added.
    if (v3BufferLength(&conn->header) >= kHttpMaxHeaderBytes) {
      Disconnect(conn);
      return -3;
    }
    if (v3BufferAppend(&conn->header, &b, 1) != 0) return -3;
    // An even count waits for CR and an odd one for LF. CR LF CR LF counts 1, 2, 3, 4, while a
    // letter after the first CR LF sets the count back to 0.
    bool advance = (b == '\r' && seen % 2 == 0) || (b == '\n' && seen % 2 == 1);
    seen = advance ? seen + 1 : 0;
  }
  // The zero lets the searches and number parsing below treat the buffer as text.
  const uint8_t nul = 0;
  if (v3BufferAppend(&conn->header, &nul, 1) != 0) return -3;

  const char* text = reinterpret_cast<const char*>(v3BufferBytes(&conn->header));
  uint64_t textLength = v3BufferLength(&conn->header);
  // A parsed length takes precedence over chunked encoding. The 16 skipped before parsing is the
  // length of "Content-Length: ".
  const char* field = v3StrStr(text, "Content-Length: ", textLength);
  uint64_t length = 0;
  if (field != nullptr &&
      v3Parse(&length, sizeof length, 0, static_cast<const char**>(nullptr), field + 16, 10) == 0) {
    conn->bodyMode = kBodyContentLength;
    conn->remaining = length;
  } else if (v3StrStr(text, "Transfer-Encoding: chunked", textLength) != nullptr) {
    conn->bodyMode = kBodyChunked;
    // Zero makes the first v3HTTPRead fetch a chunk-size line before any data.
    conn->remaining = 0;
  } else {
    conn->bodyMode = kBodyUntilClose;
    // The close is the end mark of this body, so the connection cannot carry another request.
    conn->keepAlive = 0;
  }
  conn->state = kHttpBodyPending;
  return 0;
}

// Reads the next chunk-size line into remaining. After a 5-byte chunk the stream may hold CR LF
// "1a" CR LF: the first pass skips the bare CR LF, the second yields 26.
int ReadChunkSize(v3HTTPConnection* conn, uint64_t timeoutMs) {
  char line[kMaxChunkLine + 1];
  uint32_t n = 0;
  for (;;) {
    n = 0;
    while (n < kMaxChunkLine) {
      uint8_t b = 0;
      if (RecvByte(conn, &b, timeoutMs) != 0) break;
      line[n++] = static_cast<char>(b);
      if (b == '\n') break;
    }
    // The CR LF that ends the previous chunk's data.
    if (n == 2 && line[0] == '\r' && line[1] == '\n') continue;
    break;
  }
  // Refuses an empty line, one cut short by a failed receive and one that filled the limit without
  // its CR LF.
  if (n <= 2 || line[n - 2] != '\r' || line[n - 1] != '\n') return -1;
  line[n] = '\0';
  uint64_t size = 0;
  int rc = v3Parse(&size, sizeof size, 0, static_cast<const char**>(nullptr), line, 16);
  if (rc != 0) return rc;
  conn->remaining = size;
  // Size zero ends the body. The two bytes taken here are the closing CR LF; left behind, they
  // would be read as the start of the next response.
  if (size == 0) {
    uint8_t end = 0;
    if (RecvByte(conn, &end, timeoutMs) != 0 || RecvByte(conn, &end, timeoutMs) != 0) return -1;
  }
  return 0;
}

// Connects if needed, sends the header and then the body, and reads the response header. *status
// stays 0 unless all of it succeeds.
int SendRequest(v3HTTPConnection* conn, uint32_t* status, const char* verb, const char* path,
                const void* body, uint32_t length, uint64_t timeoutMs) {
  if (status != nullptr) *status = 0;
  if (conn == nullptr || status == nullptr || path == nullptr || (body == nullptr && length != 0)) return -4;
  if (conn->state == kHttpClosed) return -6;
  // A fresh object has keepAlive 0 and so comes through here too. Disconnecting also abandons an
  // unread body, whereas an unread body on a keep-alive connection ends in -6 below.
  if (conn->keepAlive != 1) Disconnect(conn);
  if (conn->state == kHttpOpened) {
    bool viaProxy = conn->proxyAddress != 0 && conn->proxyPort != 0;
    int rc = v3SocketConnect(&conn->socket, viaProxy ? conn->proxyAddress : conn->serverAddress,
                             viaProxy ? conn->proxyPort : conn->serverPort, kSocketStream);
    if (rc != 0) return -2;
    conn->state = kHttpIdle;
  } else if (conn->state != kHttpIdle) {
    return -6;
  }

  int hostLength = static_cast<int>(v3StrLen(conn->host));
  int pathLength = static_cast<int>(v3StrLen(path));
  // An absent line becomes empty text, so one format serves requests with and without credentials.
  const char* proxyLine = conn->proxyAuthorization != nullptr ? conn->proxyAuthorization : "";
  const char* authLine = conn->authorization != nullptr ? conn->authorization : "";
  int proxyLength = static_cast<int>(v3StrLen(proxyLine));
  int authLength = static_cast<int>(v3StrLen(authLine));
  // The host counts twice because it appears in the request line and in Host. The fixed POST text
  // takes 75 characters, a 32-bit length up to 10 more and the terminating zero 1, which fits the
  // slack of 160.
  uint64_t size =
      kRequestHeaderSlack + 2 * static_cast<uint64_t>(hostLength) + pathLength + proxyLength + authLength;
  char* header = static_cast<char*>(v3Alloc(size, kMemOrdinary));
  if (header == nullptr) return -3;
  uint64_t headerLength;
  // A POST without a body still takes this branch by its first letter and sends a Content-Length
  // of 0.
  if (body != nullptr || verb[0] == 'P') {
    headerLength = v3Format(header, size,
                            "POST http://%.*s%.*s HTTP/1.1\r\nHost: %.*s\r\n%.*s%.*sConnection: "
                            "Keep-Alive\r\nContent-Length: %u\r\n\r\n",
                            hostLength, conn->host, pathLength, path, hostLength, conn->host, proxyLength,
                            proxyLine, authLength, authLine, length);
  } else {
    headerLength = v3Format(
        header, size, "GET http://%.*s%.*s HTTP/1.1\r\nHost: %.*s\r\n%.*s%.*sConnection: Keep-Alive\r\n\r\n",
        hostLength, conn->host, pathLength, path, hostLength, conn->host, proxyLength, proxyLine, authLength,
        authLine);
  }
  uint64_t sent = 0;
  int rc = v3SocketSend(&conn->socket, &sent, header, headerLength);
  // The header may hold credentials, so it is wiped whether or not the send worked.
  v3Wipe(header, size);
  v3Free(header);
  if (rc == 0 && length > 0) rc = v3SocketSend(&conn->socket, &sent, body, length);
  if (rc != 0) {
    // A partly sent request leaves the stream unusable for another one.
    Disconnect(conn);
    return -2;
  }
  rc = ReadHeader(conn, timeoutMs);
  if (rc != 0) return rc;
  *status = conn->status;
  return 0;
}

}  // namespace

// Everything is built in a local object and copied to *conn at the end, so a failed open leaves
// *conn as it was. That copy hands over ownership of the authorization lines.
int v3HTTPOpen(v3HTTPConnection* conn, const char* url, uint32_t proxyAddress, uint32_t proxyPort,
               const char* proxyUser, const char* proxyPassword, const char* user, const char* password) {
  if (conn == nullptr || url == nullptr) return -4;
  if (conn->state != kHttpClosed) return -6;
  uint64_t urlLength = v3StrLen(url);
  // Checked first because the scheme test below reads the first seven characters.
  if (urlLength < kMinUrlLength) return -1;
  const char* scheme = "http";
  for (int i = 0; i < 4; ++i) {
    if (LowerAscii(url[i]) != scheme[i]) return -1;
  }
  if (v3StrNCmp(url + 4, "://", 3) != 0) return -1;
  const char* host = url + 7;
  uint64_t hostLength = 0;
  while (host[hostLength] != '\0' && host[hostLength] != '/') ++hostLength;
  if (hostLength > kHttpMaxHostText) return -1;

  v3HTTPConnection fresh{};
  v3MemCopy(fresh.host, host, hostLength);
  fresh.host[hostLength] = '\0';
  fresh.serverPort = kDefaultHttpPort;
  char* colon = v3StrChr(fresh.host, ':', hostLength + 1);
  char name[kHttpMaxHostText + 1];
  // The resolver needs the name without a port, while the requests keep it: "example.com:8080"
  // stays whole in fresh.host, and name becomes "example.com".
  v3StrCopy(name, fresh.host, sizeof name);
  if (colon != nullptr) {
    uint32_t port = 0;
    if (v3Parse(&port, sizeof port, 0, static_cast<const char**>(nullptr), colon + 1, 10) != 0 ||
        port > kMaxPort) {
      return -1;
    }
    fresh.serverPort = port;
    name[colon - fresh.host] = '\0';
  }
  bool viaProxy = proxyAddress != 0 && proxyPort != 0;
  if (viaProxy) {
    fresh.proxyAddress = proxyAddress;
    fresh.proxyPort = proxyPort;
  } else {
    uint32_t address = 0;
    if (v3NetResolve(&address, 1, name) != 1) return -1;
    fresh.serverAddress = address;
  }
  if (viaProxy && proxyUser != nullptr && proxyPassword != nullptr) {
    fresh.proxyAuthorization = BuildBasicLine("Proxy-Authorization", proxyUser, proxyPassword);
    if (fresh.proxyAuthorization == nullptr) return -3;
  }
  if (user != nullptr && password != nullptr) {
    fresh.authorization = BuildBasicLine("Authorization", user, password);
    if (fresh.authorization == nullptr) {
      // The proxy line is still owned by the local object, so it has to be released here.
      FreeLine(&fresh.proxyAuthorization);
      return -3;
    }
  }
  fresh.socket.handle = -1;
  fresh.state = kHttpOpened;
  fresh.bodyMode = kBodyContentLength;
  fresh.remaining = 0;
  *conn = fresh;
  return 0;
}

int v3HTTPPost(v3HTTPConnection* conn, uint32_t* status, const char* path, const void* body, uint32_t length,
               uint64_t timeoutMs) {
  return SendRequest(conn, status, "POST", path, body, length, timeoutMs);
}

int v3HTTPGet(v3HTTPConnection* conn, uint32_t* status, const char* path, uint64_t timeoutMs) {
  return SendRequest(conn, status, "GET", path, nullptr, 0, timeoutMs);
}

int v3HTTPRead(void* buffer, uint64_t* got, v3HTTPConnection* conn, uint64_t wanted, uint64_t timeoutMs) {
  if (got != nullptr) *got = 0;
  if (buffer == nullptr || got == nullptr || conn == nullptr) return -4;
  if (conn->state != kHttpBodyPending) return -6;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  switch (conn->bodyMode) {
    case kBodyRaw:
    case kBodyUntilClose: {
      // For a reply "Hello", the probe stopped after "He"; those two bytes come from the header
      // buffer and "llo" follows through RecvBody.
      if (conn->bodyMode == kBodyRaw) {
        *got = v3BufferTake(out, wanted, &conn->header);
        if (*got == wanted) return 0;
      }
      bool failed = false;
      *got += RecvBody(conn, out + *got, wanted - *got, kHttpReceiveBufferSize, timeoutMs, &failed);
      // A failure with nothing new counts as the end of the body: the call returns 0, and the next
      // read gets -6.
      if (failed) Disconnect(conn);
      return 0;
    }
    case kBodyContentLength: {
      // The connection becomes idle only in a call made after the last byte was delivered, so a
      // caller must read once more before reusing it. An empty body also needs that one call.
      if (conn->remaining == 0) {
        conn->state = kHttpIdle;
        return 0;
      }
      if (wanted == 0) return 0;
      // Capped so that a large buffer does not swallow bytes beyond this body: with 100 remaining
      // and 4096 wanted, 100 are asked for.
      uint64_t ask = wanted < conn->remaining ? wanted : conn->remaining;
      bool failed = false;
      uint64_t arrived = RecvBody(conn, out, ask, conn->remaining, timeoutMs, &failed);
      if (failed) Disconnect(conn);
      conn->remaining -= arrived;
      *got = arrived;
      return 0;
    }
    case kBodyChunked: {
      // One call can span chunks: with 10 wanted and chunks of 6 and 8, it takes 6 and then 4,
      // leaving 4 in remaining.
      while (*got < wanted) {
        if (conn->remaining > 0) {
          uint64_t ask = wanted - *got < conn->remaining ? wanted - *got : conn->remaining;
          bool failed = false;
          uint64_t arrived = RecvBody(conn, out + *got, ask, conn->remaining, timeoutMs, &failed);
          // A break inside a chunk discards the count of this whole call, including bytes from
          // earlier chunks.
          if (failed) {
            Disconnect(conn);
            *got = 0;
            return 0;
          }
          conn->remaining -= arrived;
          *got += arrived;
          continue;
        }
        // Here *got keeps what earlier chunks delivered; the state, no longer idle or pending,
        // shows that the body broke off.
        if (ReadChunkSize(conn, timeoutMs) != 0) {
          Disconnect(conn);
          return 0;
        }
        // Only the zero chunk makes the connection idle. A call that fills its buffer exactly at
        // the end of the data has not read it yet, so one more read is needed.
        if (conn->remaining == 0) {
          conn->state = kHttpIdle;
          return 0;
        }
      }
      return 0;
    }
    default:
      return -6;
  }
}

// The zero fill sets the state back to kHttpClosed, so v3HTTPOpen accepts the object again.
int v3HTTPClose(v3HTTPConnection* conn) {
  if (conn == nullptr) return -4;
  v3SocketClose(&conn->socket);
  v3BufferFree(&conn->header);
  v3Free(conn->received);
  FreeLine(&conn->proxyAuthorization);
  FreeLine(&conn->authorization);
  *conn = v3HTTPConnection{};
  return 0;
}
