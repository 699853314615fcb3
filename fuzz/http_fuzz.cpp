// HTTP responses: the client's response reader (status line, header, Content-Length, chunked and
// until-close bodies, the reply reader that drops a leading CR LF) fed a scripted byte stream.
//
// The connection object is opened on a loopback URL (no traffic: the address is dotted decimal) and
// then given one end of a socket pair as its connected socket; a writer thread plays the server,
// sending the input and then closing its side. Keep-alive responses are followed by further requests
// on the same stream, so the reader also meets whatever a previous body left behind.
//
// Input: byte 0 chooses the verb and the first reply length, byte 1 the piece size of later reads;
// the rest is what the server sends.

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "net/http_client.h"
#include "net/server_exchange.h"

namespace {

// Receive time-out; the writer always closes its side, so it is only a safety net.
constexpr uint64_t kTimeoutMs = 20000;
// Requests made on one stream while the server keeps it alive.
constexpr int kMaxRequests = 3;
// Body reads per request: a body can never need more than its bytes.
constexpr int kMaxReads = 100000;
// Reply lengths the exchanges ask for (user ID, assignment, work header, one byte and none).
constexpr uint64_t kReplyLengths[] = {8, 260, 512, 1, 0, 2, 3, 4096};

void Serve(int fd, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the client has gone
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

// Reads one response body in pieces as doReadBytes and the downloads do.
void ReadBody(v3HTTPConnection* conn, uint64_t piece) {
  std::vector<uint8_t> buffer(piece + 16);
  for (int i = 0; i < kMaxReads && conn->state == kHttpBodyPending; ++i) {
    uint64_t got = ~0ULL;
    int rc = v3HTTPRead(buffer.data(), &got, conn, piece, kTimeoutMs);
    FUZZ_CHECK(got <= piece);
    if (rc != 0 || got == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t verb = data[0] & 1;
  const uint64_t replyLength =
      kReplyLengths[(data[0] >> 1) % (sizeof kReplyLengths / sizeof kReplyLengths[0])];
  const uint64_t piece = 1 + data[1] % 251 + (data[1] & 0x80 ? 8000 : 0);
  const uint8_t* stream = data + 2;
  const size_t streamSize = size - 2;

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) FuzzFail("socketpair failed");
  std::thread server(Serve, pair[1], stream, streamSize);

  v3HTTPConnection conn{};
  FUZZ_CHECK(v3HTTPOpen(&conn, "http://127.0.0.1:1/", 0, 0, nullptr, nullptr, nullptr, nullptr) == 0);
  conn.socket.handle = pair[0];
  conn.socket.connected = 1;
  conn.socket.kind = kSocketStream;
  conn.state = kHttpIdle;
  conn.keepAlive = 1;

  static const uint8_t kRequestBody[] = {0, 0, 0, 10, 1, 2, 3, 4};
  for (int request = 0; request < kMaxRequests; ++request) {
    // A closed keep-alive would make the client reconnect to the URL's port: stop there instead.
    if (conn.state != kHttpIdle || conn.keepAlive != 1 || !conn.socket.connected) break;
    uint32_t status = 12345;
    int rc = verb == 0 ? v3HTTPPost(&conn, &status, "/", kRequestBody, sizeof kRequestBody, kTimeoutMs)
                       : v3HTTPGet(&conn, &status, "/core/file.bz2", kTimeoutMs);
    FUZZ_CHECK(rc == 0 || status == 0);
    if (rc != 0) break;
    if (request == 0 && replyLength > 0) {
      std::vector<uint8_t> reply(replyLength);
      uint64_t got = ~0ULL;
      CliHTTPRecv(reply.data(), &got, &conn, replyLength, kTimeoutMs);
      FUZZ_CHECK(got <= replyLength);
    }
    ReadBody(&conn, piece);
    if (conn.state == kHttpBodyPending) break;
  }

  // Closing the client's end also unblocks a server still sending into a full pair.
  v3HTTPClose(&conn);
  server.join();
  ::close(pair[1]);
  return 0;
}
