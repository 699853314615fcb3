#include "net/exchange_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <string>

#include "base/platform/net_socket.h"
#include "config/client_settings.h"
#include "config/config_store.h"
#include "log/log.h"
#include "net/assignment.h"
#include "net/internet_transport.h"
#include "net/server_connection.h"
#include "queue/retry_backoff.h"
#include "scripted_server.h"
#include "shaped_reply_fixture.h"
#include "support/network_namespace.h"
#include "support/test_files.h"

namespace {

using qwktest::ScriptedReply;
using qwktest::ScriptedServer;

TEST(NetErrorText, NamesTheCommonCausesInPlainWords) {
  struct Case {
    int number;
    const char* text;
  };
  const Case cases[] = {
      {ECONNREFUSED, "nothing is listening on that port (connection refused)"},
      {ETIMEDOUT, "the host did not answer (connection timed out)"},
      {EHOSTUNREACH, "no route to the host"},
      {ENETUNREACH, "the network is unreachable"},
      {ECONNRESET, "the server reset the connection"},
      {EACCES, "the system forbade the connection (a firewall rule or a sandbox)"},
      {EPERM, "the system forbade the connection (a firewall rule or a sandbox)"},
      {0, "system error 0"},
      {4242, "system error 4242"},
  };
  for (const Case& c : cases) EXPECT_STREQ(v3NetErrorText(c.number), c.text) << c.number;
}

// An assignment exchange against scripted peers on loopback, in a network namespace of the test's
// own: the primary server is the case's peer, the secondary a port where nothing listens.
class CauseLineTest : public qwktest::ShapedReplyTest {
 protected:
  void SetUp() override {
    ShapedReplyTest::SetUp();
    if (IsSkipped()) return;
    LogSetVerbosity(kVerbosityDefault);
    RetryBackoffStart(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs);
  }
  void TearDown() override {
    ExchangeSetTimeout(kExchangeTimeoutMs);
    InternetSetIdleLimit(kInternetIdleLimitMs);
    ShapedReplyTest::TearDown();
  }

  // Asks for an assignment with the primary server on primaryPort; the log of that request.
  std::string AskAssignment(uint16_t primaryPort, uint16_t secondaryPort) {
    qwktest::WriteFileText(
        "client.cfg", "[settings]\nasknet=no\n\n[servers]\nprimary=127.0.0.1:" + std::to_string(primaryPort) +
                          "\nsecondary=127.0.0.1:" + std::to_string(secondaryPort) + "\n");
    EXPECT_EQ(v3ConfigLoad(&ClientConfig(), "client.cfg"), 0);
    qwktest::WriteFileText("QWKlog.txt", "");
    Assignment assignment{};
    EXPECT_EQ(RequestAssignment(&assignment, 0.5f), -1);
    return Log();
  }
};

// The log's lines from the first that holds `from`, stamps removed, CR LF made LF.
std::string LinesFrom(const std::string& log, const std::string& from) {
  std::string plain = std::regex_replace(log, std::regex("\r\n"), "\n");
  plain = std::regex_replace(plain, std::regex("(^|\n)\\[[0-9:]+\\] "), "$1");
  size_t at = plain.find(from);
  return at == std::string::npos ? plain : plain.substr(at);
}

TEST_F(CauseLineTest, EachFailedHostGetsALineSayingWhereAndWhy) {
  const std::string kShortBody(12, 'x');
  struct Case {
    const char* what;
    std::vector<ScriptedReply> replies;  // none: nothing listens on the primary port
    uint64_t timeoutMs;
    const char* cause;
  };
  const Case cases[] = {
      {"nothing listening", {}, kExchangeTimeoutMs, "nothing is listening on that port (connection refused)"},
      {"accepted then closed",
       {{{}, 0, false, true}},
       kExchangeTimeoutMs,
       "the server closed the connection before it replied"},
      {"a plain web server",
       {{{"HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n"}, 0, true}},
       kExchangeTimeoutMs,
       "a server answered with HTTP status 501; it is not a project server"},
      {"a reply cut short",
       {{{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n" + kShortBody}, 0, true}},
       kExchangeTimeoutMs,
       "reply too short: 12 of 260 bytes"},
      // The peer reads the request and then says nothing, keeping the connection open while it waits
      // for a second request that never comes.
      {"a silent server",
       {{{}, 0, false}, {{}, 0, false}},
       300,
       "timed out after 0.3 s waiting for the reply"},
  };
  const uint16_t secondary = qwktest::UnusedLoopbackPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExchangeSetTimeout(c.timeoutMs);
    std::unique_ptr<ScriptedServer> server;
    uint16_t primary = qwktest::UnusedLoopbackPort();
    if (!c.replies.empty()) {
      server = std::make_unique<ScriptedServer>(c.replies);
      primary = server->port();
    }
    const std::string log = LinesFrom(AskAssignment(primary, secondary), "+ Could not connect");
    const std::string expected =
        "+ Could not connect to Assignment Server\n  127.0.0.1:" + std::to_string(primary) + ": " + c.cause +
        "; trying the secondary assignment server next\n"
        "- Couldn't send HTTP request to server\n"
        "+ Could not connect to Assignment Server 2\n  127.0.0.1:" +
        std::to_string(secondary) +
        ": nothing is listening on that port (connection refused); next try in 5 to 19 s\n";
    EXPECT_EQ(log, expected);
    if (server) {
      EXPECT_EQ(server->requests().size(), 1u);
    }
  }
}

TEST_F(CauseLineTest, TheLibraryTransportSaysWhyToo) {
  Settings().useSystemInternetSettings = 1;
  ScriptedServer server({{{"HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n"}, 0, true}});
  const uint16_t secondary = qwktest::UnusedLoopbackPort();
  const std::string log = AskAssignment(server.port(), secondary);
  EXPECT_NE(log.find("  127.0.0.1:" + std::to_string(server.port()) +
                     ": a server answered with HTTP status 501; it is not a project server; trying the "
                     "secondary assignment server next"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("  127.0.0.1:" + std::to_string(secondary) + ": the connection could not be made; next try"),
      std::string::npos)
      << log;
}

}  // namespace
