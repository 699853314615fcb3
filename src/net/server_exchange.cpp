/*
 * Sends one request over HTTP and reads a reply of fixed length, through the socket client or the
 * internet transport as a setting decides. The recorded failure is cleared first, the socket path
 * notes what went wrong, and the entry point supplies a general fault if none was noted, then adds
 * host and port. A connection kept open passes to the caller in a ServerConnection record; further
 * body bytes are read through that record until a read without keep closes it.
 */
#include "net/server_exchange.h"

#include "base/format.h"
#include "base/memory.h"
#include "base/platform/net_socket.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "net/exchange_failure.h"
#include "net/internet_transport.h"

namespace {

// Room for "http://" + 128 host characters + ":" + port + "/".
constexpr uint64_t kExchangeUrlSize = 160;

// Records why a socket exchange failed from the socket layer's last failure; got and wanted count
// the reply bytes.
void NoteSocketFailure(uint64_t got, uint64_t wanted, uint64_t timeoutMs) {
  // The order of the tests decides the fault. A timeout wins even when part of the reply came,
  // while a close partway through counts as a short reply: code -7 after 100 of 512 bytes gives
  // kReplyShort, but with 0 bytes and no system error it gives kClosedBeforeReply.
  const v3NetFailure net = v3NetLastFailure();
  ExchangeFailure f;
  f.systemError = net.systemError;
  f.got = got;
  f.wanted = wanted;
  f.timeoutMs = timeoutMs;
  if (net.code == kNetNameNotFound) {
    f.fault = ExchangeFault::kNameNotFound;
  } else if (net.code == -1) {
    f.fault = ExchangeFault::kConnectFailed;
  } else if (net.code == -8) {
    f.fault = ExchangeFault::kTimedOut;
  } else if (got > 0 && got < wanted) {
    f.fault = ExchangeFault::kReplyShort;
  } else if (net.code == -7 && net.systemError == 0) {
    f.fault = ExchangeFault::kClosedBeforeReply;
  } else if (net.code != 0) {
    f.fault = ExchangeFault::kBrokenConnection;
  } else {
    f.fault = got < wanted ? ExchangeFault::kReplyShort : ExchangeFault::kOther;
  }
  ExchangeFailureNote(f);
}
void ReleaseSocketConnection(ServerConnection* connection) {
  v3HTTPConnection* conn = static_cast<v3HTTPConnection*>(connection->handle);
  v3HTTPClose(conn);
  v3Free(conn);
  // With the handle null, a later doReadBytes on the same record is turned away instead of using
  // freed memory.
  connection->handle = nullptr;
}

int SocketExchange(const char* host, uint32_t port, const void* request, uint32_t requestLength, void* reply,
                   uint32_t replyLength, int keep, ServerConnection* connection) {
  const uint64_t timeoutMs = ExchangeTimeoutMs();
  // Failures are read back from the socket layer further down, so one left by an earlier exchange
  // must not be mistaken for this one's.
  v3NetClearFailure();
  // Even a ten-digit port fits: 7 + 128 + 1 + 10 + 1 characters and the terminator make 148 bytes.
  char url[kExchangeUrlSize];
  v3Format(url, sizeof url, "http://%.128s:%u/", host, port);
  LogLevel(5, "Connecting to %s\n", url);
  v3HTTPConnection* conn = static_cast<v3HTTPConnection*>(v3Alloc(sizeof(v3HTTPConnection), kMemOrdinary));
  if (conn == nullptr) {
    ExchangeFailureNoteFault(ExchangeFault::kOther);
    return -1;
  }
  if (OpenWithConfiguredProxy(conn, url) != 0) {
    LogLevel(5, "- Could not v3HTTPOpen\n");
    // An open can fail without a recorded socket failure. NoteSocketFailure would then see code 0
    // with 0 bytes received and call it a short reply, although nothing had been sent.
    if (v3NetLastFailure().code == 0) {
      ExchangeFailureNoteFault(ExchangeFault::kOther);
    } else {
      NoteSocketFailure(0, replyLength, timeoutMs);
    }
    v3Free(conn);
    return -1;
  }
  uint32_t status = 0;
  int rc = v3HTTPPost(conn, &status, "/", request, requestLength, timeoutMs);
  if (rc != 0 || (status != 200 && status != 100)) {
    if (rc == 0) {
      ExchangeFailure f;
      f.fault = ExchangeFault::kHttpStatus;
      f.httpStatus = status;
      ExchangeFailureNote(f);
    } else {
      NoteSocketFailure(0, replyLength, timeoutMs);
    }
    LogLevel(3, "- Couldn't send HTTP request to server\n");
    v3HTTPClose(conn);
    v3Free(conn);
    return -1;
  }
  uint64_t got = 0;
  rc = CliHTTPRecv(reply, &got, conn, replyLength, timeoutMs);
  // A return code of 0 does not promise a full reply, so the count is checked as well.
  if (rc != 0 || got < replyLength) {
    NoteSocketFailure(got, replyLength, timeoutMs);
    v3HTTPClose(conn);
    v3Free(conn);
    return -1;
  }
  if (keep) {
    if (connection == nullptr) {
      v3HTTPClose(conn);
      v3Free(conn);
      return -1;
    }
    connection->kind = kConnectionSocket;
    // Ownership moves to the record here: the connection must later be released with doReadBytes
    // and keep 0.
    connection->handle = conn;
    return 0;
  }
  v3HTTPClose(conn);
  v3Free(conn);
  return 0;
}

}  // namespace

int ServerExchange(const char* host, uint32_t port, const void* request, uint32_t requestLength, void* reply,
                   uint32_t replyLength, int keep, ServerConnection* connection) {
  ExchangeFailureClear();
  if (host == nullptr || request == nullptr || reply == nullptr) return -1;
  const int rc =
      Settings().useSystemInternetSettings
          ? InternetExchange(host, port, request, requestLength, reply, replyLength, keep, connection)
          : SocketExchange(host, port, request, requestLength, reply, replyLength, keep, connection);
  if (rc != 0) {
    // Some failing exits note nothing, such as keep without a record to store the connection in;
    // they get the general fault.
    if (ExchangeFailureLast().fault == ExchangeFault::kNone) ExchangeFailureNoteFault(ExchangeFault::kOther);
    ExchangeFailureSetPlace(host, port);
  }
  return rc;
}

int CliHTTPRecv(void* buffer, uint64_t* got, v3HTTPConnection* conn, uint64_t wanted, uint64_t timeoutMs) {
  if (buffer == nullptr || got == nullptr || conn == nullptr) return -4;
  *got = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // The count is unsigned, so wanted - 2 further down would wrap to a huge length for 0 or 1.
  if (wanted < 2) return v3HTTPRead(buffer, got, conn, wanted, timeoutMs);
  // Both bytes are logged after the read even if fewer than two arrived, so they need defined
  // values.
  out[0] = 0;
  out[1] = 0;
  uint64_t first = 0;
  int rc = v3HTTPRead(out, &first, conn, 2, timeoutMs);
  if (rc != 0) return rc;
  uint32_t initial = static_cast<uint32_t>(out[0]) | (static_cast<uint32_t>(out[1]) << 8);
  LogLevel(9, "Initial: %04X ", initial);
  if (first == 2 && out[0] == '\r' && out[1] == '\n') {
    LogLevel(9, "CliHTTPRecv: Got seq (%04X), ignoring\n", initial);
    // The full read starts again at out, so the reply overwrites the CR LF and the buffer needs no
    // spare room.
    return v3HTTPRead(out, got, conn, wanted, timeoutMs);
  }
  // A body of 0 or 1 bytes still returns 0; callers have to compare *got with what they wanted.
  if (first < 2) {
    *got = first;
    return 0;
  }
  uint64_t rest = 0;
  // The two bytes already read belong to the reply, so the rest goes behind them and they are
  // added to the count.
  rc = v3HTTPRead(out + 2, &rest, conn, wanted - 2, timeoutMs);
  *got = rest + 2;
  return rc;
}

int doReadBytes(ServerConnection* connection, void* buffer, uint64_t count, int keep) {
  if (connection == nullptr) {
    LogLevel(3, "Empty connection\n");
    return -1;
  }
  if (connection->kind != kConnectionSocket && connection->kind != kConnectionInternet) {
    LogLevel(3, "Bad connection type received by doReadBytes\n");
    return -1;
  }
  if (connection->handle == nullptr) {
    LogLevel(3, "Connection not vaild for doReadBytes\n");
    return -1;
  }
  int result = 0;
  if (buffer != nullptr && count > 0) {
    if (connection->kind == kConnectionSocket) {
      uint64_t got = 0;
      int rc = v3HTTPRead(buffer, &got, static_cast<v3HTTPConnection*>(connection->handle), count,
                          ExchangeTimeoutMs());
      result = (rc == 0 && got == count) ? 0 : -1;
    } else {
      uint8_t* out = static_cast<uint8_t*>(buffer);
      uint64_t total = 0;
      // One read may deliver only part of the data: for 512 bytes, 300 and then 212 are both
      // appended at out + total. Zero bytes means the body has ended.
      while (total < count) {
        uint64_t got = 0;
        if (InternetReadFile(connection->handle, out + total, count - total, &got) != 0) {
          result = -1;
          break;
        }
        if (got == 0) break;
        total += got;
      }
      // A body that ends early is a failure: the caller needs every byte it asked for.
      if (result == 0 && total < count) result = -1;
    }
  } else if (buffer == nullptr && count > 0) {
    result = -1;
  }
  // This runs after a failed read too, so a caller passing keep 0 has nothing left to release
  // whatever the result.
  if (!keep) {
    if (connection->kind == kConnectionSocket) {
      ReleaseSocketConnection(connection);
    } else {
      InternetCloseRequest(connection->handle);
      connection->handle = nullptr;
    }
  }
  return result;
}
