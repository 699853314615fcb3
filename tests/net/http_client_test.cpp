#include "net/http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "scripted_server.h"

namespace {

using qwktest::ScriptedReply;
using qwktest::ScriptedServer;

// Generous: the tests never wait for it except where a server stalls on purpose.
constexpr uint64_t kTimeout = 20000;
constexpr uint32_t kLoopback = 0x7F000001;

std::string Url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

struct Opened {
  v3HTTPConnection conn{};
  explicit Opened(uint16_t port) {
    EXPECT_EQ(v3HTTPOpen(&conn, Url(port).c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
  }
  ~Opened() { v3HTTPClose(&conn); }
};

// Reads the body in small blocks until a read delivers nothing (a Content-Length body then has
// returned the connection to idle).
std::string ReadBody(v3HTTPConnection* conn, uint64_t block = 7) {
  std::string body;
  char buf[64];
  for (;;) {
    uint64_t got = 0;
    if (v3HTTPRead(buf, &got, conn, block, kTimeout) != 0 || got == 0) return body;
    body.append(buf, got);
  }
}

TEST(HttpOpen, UrlAndPortRules) {
  struct Case {
    const char* url;
    int rc;
    uint32_t port;
  };
  const Case cases[] = {
      {"http://127.0.0.1/", 0, 80},         {"HtTp://127.0.0.1:8080/x", 0, 8080},
      {"HTTP://127.0.0.1:65535", 0, 65535}, {"http://127.0.0.1:65536/", -1, 0},
      {"http://127.0.0.1:port/", -1, 0},    {"http://127.0.0.1:/", -1, 0},
      {"http:/127.0.0.1/", -1, 0},          {"http:127.0.0.1:80", -1, 0},
      {"ftp://127.0.0.1/", -1, 0},          {"http://a", -1, 0},  // shorter than 9 characters
      {"http://host.invalid/", -1, 0},
  };
  for (const Case& c : cases) {
    v3HTTPConnection conn{};
    EXPECT_EQ(v3HTTPOpen(&conn, c.url, 0, 0, nullptr, nullptr, nullptr, nullptr), c.rc) << c.url;
    if (c.rc == 0) {
      EXPECT_EQ(conn.serverPort, c.port) << c.url;
      EXPECT_EQ(conn.serverAddress, kLoopback);
      EXPECT_EQ(conn.state, kHttpOpened);
    } else {
      EXPECT_EQ(conn.state, kHttpClosed);
    }
    v3HTTPClose(&conn);
  }
  std::string longHost = "http://" + std::string(288, 'a') + "/";
  v3HTTPConnection conn{};
  EXPECT_EQ(v3HTTPOpen(&conn, longHost.c_str(), kLoopback, 3128, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(v3HTTPOpen(&conn, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), -4);
  EXPECT_EQ(v3HTTPOpen(nullptr, "http://127.0.0.1/", 0, 0, nullptr, nullptr, nullptr, nullptr), -4);
  ASSERT_EQ(v3HTTPOpen(&conn, "http://127.0.0.1/", 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(v3HTTPOpen(&conn, "http://127.0.0.1/", 0, 0, nullptr, nullptr, nullptr, nullptr), -6);
  v3HTTPClose(&conn);
}

TEST(HttpPost, SendsAnAbsoluteUriAndReadsAContentLengthBody) {
  ScriptedServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"}}});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPPost(&o.conn, &status, "/", "ping", 4, kTimeout), 0);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(o.conn.bodyMode, kBodyContentLength);
  EXPECT_EQ(o.conn.keepAlive, 1u);
  EXPECT_EQ(ReadBody(&o.conn), "hello world");
  EXPECT_EQ(o.conn.state, kHttpIdle);
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "POST http://" + host + "/ HTTP/1.1\r\nHost: " + host +
                                      "\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\r\nping");
}

TEST(HttpGet, KeepAliveReusesTheConnection) {
  ScriptedServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"}},
                         {{"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\ntwo"}}});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/a", kTimeout), 0);
  EXPECT_EQ(ReadBody(&o.conn), "one");
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/b", kTimeout), 0);
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(ReadBody(&o.conn), "two");
  EXPECT_EQ(server.connections(), 1);
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1],
            "GET http://" + host + "/b HTTP/1.1\r\nHost: " + host + "\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(HttpGet, AnHttp10AnswerMakesTheNextRequestReconnect) {
  ScriptedServer server({{{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none"}},
                         {{"http/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"}}});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
  EXPECT_EQ(o.conn.keepAlive, 0u);
  EXPECT_EQ(ReadBody(&o.conn), "one");
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
  EXPECT_EQ(o.conn.keepAlive, 1u);  // lower-case 1.1 passes the probe
  EXPECT_EQ(ReadBody(&o.conn), "two");
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpGet, AReplyThatIsNotHttpIsDeliveredWholeWithStatus200) {
  ScriptedServer server({{{"HTTX/9 raw payload bytes"}, 0, true}});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(o.conn.bodyMode, kBodyRaw);
  EXPECT_EQ(o.conn.keepAlive, 0u);
  EXPECT_EQ(ReadBody(&o.conn, 3), "HTTX/9 raw payload bytes");
}

TEST(HttpGet, ARawReplyShorterThanTheProbeIsStillDelivered) {
  ScriptedServer server({{{"HTT"}, 0, true}});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(ReadBody(&o.conn, 10), "HTT");
}

TEST(HttpGet, WithoutLengthOrChunkingTheBodyRunsUntilClose) {
  // A lower-case field is not recognised either.
  for (const char* head : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n"}) {
    ScriptedServer server({{{std::string(head) + "until the very end"}, 0, true}});
    Opened o(server.port());
    uint32_t status = 0;
    ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
    EXPECT_EQ(o.conn.bodyMode, kBodyUntilClose) << head;
    EXPECT_EQ(o.conn.keepAlive, 0u);
    char buf[100];
    uint64_t got = 0;
    ASSERT_EQ(v3HTTPRead(buf, &got, &o.conn, sizeof buf, kTimeout), 0);
    EXPECT_EQ(std::string(buf, got), "until the very end") << head;
  }
}

TEST(HttpGet, ChunkedBodies) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"3\r\nabc\r\nA\r\n0123456789\r\n1;ext=1\r\nZ\r\n0\r\n\r\n", "abc0123456789Z"},
  };
  for (const Case& c : cases) {
    ScriptedServer server({{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body}}});
    Opened o(server.port());
    uint32_t status = 0;
    ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
    EXPECT_EQ(o.conn.bodyMode, kBodyChunked);
    char buf[64];
    uint64_t got = 0;
    ASSERT_EQ(v3HTTPRead(buf, &got, &o.conn, sizeof buf, kTimeout), 0);
    EXPECT_EQ(std::string(buf, got), c.expected);
    EXPECT_EQ(o.conn.state, kHttpIdle);
  }
}

TEST(HttpGet, ABadChunkSizeLineEndsTheBodyAndDropsTheConnection) {
  ScriptedServer server({{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n"}}});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
  char buf[64];
  uint64_t got = 0;
  ASSERT_EQ(v3HTTPRead(buf, &got, &o.conn, sizeof buf, kTimeout), 0);
  EXPECT_EQ(std::string(buf, got), "abc");
  EXPECT_EQ(o.conn.state, kHttpOpened);
}

TEST(HttpRead, ABodyInManySmallSegmentsArrivesInOneCall) {
  ScriptedReply reply;
  reply.segments.push_back("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n");
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    std::string piece = std::to_string(1000 + i);
    reply.segments.push_back(piece);
    expected += piece;
  }
  reply.gapMs = 2;
  ScriptedServer server({reply});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
  std::string buf(400, '\0');
  uint64_t got = 0;
  ASSERT_EQ(v3HTTPRead(buf.data(), &got, &o.conn, 400, kTimeout), 0);
  EXPECT_EQ(got, 400u);
  EXPECT_EQ(buf, expected);
}

TEST(HttpRead, AStalledBodyDeliversWhatArrivedWhenTheTimeOutEnds) {
  ScriptedServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPGet(&o.conn, &status, "/", kTimeout), 0);
  char buf[10];
  uint64_t got = 0;
  ASSERT_EQ(v3HTTPRead(buf, &got, &o.conn, 10, 200), 0);
  EXPECT_EQ(std::string(buf, got), "abc");
  EXPECT_EQ(o.conn.remaining, 7u);
  EXPECT_EQ(o.conn.state, kHttpBodyPending);
}

TEST(HttpPost, AHeaderBeyondTheBoundFails) {
  std::string huge =
      "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(kHttpMaxHeaderBytes + 10, 'a') + "\r\n\r\n";
  ScriptedServer server({{{huge}}});
  Opened o(server.port());
  uint32_t status = 7;
  EXPECT_EQ(v3HTTPPost(&o.conn, &status, "/", "x", 1, kTimeout), -3);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(o.conn.state, kHttpOpened);
}

TEST(HttpPost, AHeaderJustUnderTheBoundIsRead) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Filler: ";
  head += std::string(kHttpMaxHeaderBytes - head.size() - 8, 'a') + "\r\n\r\n";
  ScriptedServer server({{{head + "ok"}}});
  Opened o(server.port());
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPPost(&o.conn, &status, "/", "x", 1, kTimeout), 0);
  EXPECT_EQ(ReadBody(&o.conn), "ok");
}

TEST(HttpPost, FailuresOfTheConnectionAndOfTheAnswer) {
  {
    v3HTTPConnection conn{};
    ASSERT_EQ(v3HTTPOpen(&conn, Url(qwktest::UnusedLoopbackPort()).c_str(), 0, 0, nullptr, nullptr, nullptr,
                         nullptr),
              0);
    uint32_t status = 5;
    EXPECT_EQ(v3HTTPPost(&conn, &status, "/", "x", 1, kTimeout), -2);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(v3HTTPPost(&conn, &status, nullptr, "x", 1, kTimeout), -4);
    EXPECT_EQ(v3HTTPPost(&conn, &status, "/", nullptr, 1, kTimeout), -4);
    char buf[4];
    uint64_t got = 0;
    EXPECT_EQ(v3HTTPRead(buf, &got, &conn, 4, kTimeout), -6);
    v3HTTPClose(&conn);
  }
  {
    ScriptedReply closes;
    closes.closeWithoutReply = true;
    ScriptedServer server({closes});
    Opened o(server.port());
    uint32_t status = 0;
    EXPECT_EQ(v3HTTPPost(&o.conn, &status, "/", "x", 1, kTimeout), -2);
    EXPECT_EQ(o.conn.state, kHttpOpened);
  }
  {
    ScriptedServer server({{{"HTTP/1.1 abc\r\n\r\n"}}});
    Opened o(server.port());
    uint32_t status = 0;
    EXPECT_EQ(v3HTTPPost(&o.conn, &status, "/", "x", 1, kTimeout), 0);
    EXPECT_EQ(status, 0u);
  }
  {
    ScriptedServer server({{{"HTTP/1.1 2"}, 0, true}});
    Opened o(server.port());
    uint32_t status = 0;
    EXPECT_EQ(v3HTTPPost(&o.conn, &status, "/", "x", 1, kTimeout), -2);
  }
}

TEST(HttpPost, ThroughAProxyWithBasicCredentials) {
  ScriptedServer proxy({{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}});
  v3HTTPConnection conn{};
  // The server's name is never resolved when a proxy is used.
  ASSERT_EQ(v3HTTPOpen(&conn, "http://work.quillwork.example.org:8080/", kLoopback, proxy.port(), "volunteer",
                       "s3cret", "alice", "pw"),
            0);
  EXPECT_EQ(conn.serverAddress, 0u);
  uint32_t status = 0;
  ASSERT_EQ(v3HTTPPost(&conn, &status, "/", "abc", 3, kTimeout), 0);
  EXPECT_EQ(ReadBody(&conn), "ok");
  v3HTTPClose(&conn);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(
      proxy.requests()[0],
      "POST http://work.quillwork.example.org:8080/ HTTP/1.1\r\nHost: work.quillwork.example.org:8080\r\n"
      "Proxy-Authorization: Basic dm9sdW50ZWVyOnMzY3JldA==\r\nAuthorization: Basic YWxpY2U6cHc=\r\n"
      "Connection: Keep-Alive\r\nContent-Length: 3\r\n\r\nabc");
}

TEST(HttpOpen, ProxyCredentialsAreIgnoredWithoutAProxy) {
  v3HTTPConnection conn{};
  ASSERT_EQ(v3HTTPOpen(&conn, "http://127.0.0.1:9/", 0, 0, "volunteer", "s3cret", nullptr, nullptr), 0);
  EXPECT_EQ(conn.proxyAuthorization, nullptr);
  EXPECT_EQ(conn.authorization, nullptr);
  v3HTTPClose(&conn);
  EXPECT_EQ(conn.state, kHttpClosed);
}

}  // namespace
