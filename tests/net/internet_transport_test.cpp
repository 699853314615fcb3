#include "net/internet_transport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "config/client_settings.h"
#include "exchange_fixture.h"
#include "net/assignment.h"
#include "net/curl_library.h"
#include "net/result_return.h"
#include "net/server_exchange.h"
#include "net/work_exchange.h"
#include "recording_proxy.h"
#include "shaped_reply_fixture.h"
#include "support/file_size_limit.h"
#include "support/network_namespace.h"

namespace {

using qwktest::ExchangeTest;
using qwktest::kServerFirstUserId;
using qwktest::ReadFileText;
using qwktest::WriteFileText;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

TEST_F(ExchangeTest, TheLibraryTransportThroughTheEnvironmentsProxy) {
  qwktest::RecordingProxy proxy;
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  std::string servers = "127.0.0.1:" + std::to_string(server_->primary());
  WriteFileText(
      "client.cfg",
      "[settings]\nusername=Ada Volunteer\nteam=77\nasknet=no\nmachineid=1\n\n[http]\nusereg=yes\n\n"
      "[servers]\nprimary=" +
          servers + "\nsecondary=127.0.0.1:" + std::to_string(server_->secondary()) + "\n\n");
  std::filesystem::remove_all("registry");
  Fault("\"on\": \"userid\", \"crlf\": true");
  ASSERT_EQ(LoadClientSettings(ObtainUserID), 0) << Log();
  EXPECT_EQ(Settings().useSystemInternetSettings, 1u);
  EXPECT_EQ(Settings().userId, kServerFirstUserId);

  Fault("\"on\": \"work\", \"crlf\": true, \"framing\": \"chunked\", \"chunk_size\": 333");
  ASSERT_EQ(FetchWorkUnit(queue_.get(), 2, "work/wudata_02.dat"), 0) << Log();
  EXPECT_EQ(std::filesystem::file_size("work/wudata_02.dat"), queue_->slots[2].reply.payloadSize);
  queue_->slots[2].status = kSlotDone;
  queue_->slots[2].completedNormally = 1;
  WriteFileText("work/wuresults_02.dat", std::string(700, 'r'));
  Fault("\"on\": \"results\", \"ack\": 400");
  EXPECT_EQ(SendFinishedUnit(queue_.get(), 2), 0) << Log();
  EXPECT_EQ(queue_->slots[2].status, kSlotEmpty);

  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 4u);  // user ID, assignment, work, results
  for (const std::string& r : requests) {
    EXPECT_EQ(r.rfind("POST http://127.0.0.1:", 0), 0u) << r;
    EXPECT_NE(r.find("User-Agent: Quillwork/3.25\r\n"), std::string::npos) << r;
  }
  for (const char* kind : {"userid", "assign", "work", "results"}) {
    auto entries = server_->Journal(kind);
    ASSERT_EQ(entries.size(), 1u) << kind;
    EXPECT_NE(entries[0].find("\"errors\": []"), std::string::npos) << entries[0];
  }
}

class LibraryTransportTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    Settings().useSystemInternetSettings = 1;
  }
};

TEST_F(LibraryTransportTest, ABodyThatEndsEarlyIsAFailure) {
  Fault("\"on\": \"work\", \"close_after\": 600");
  EXPECT_EQ(FetchWorkUnit(queue_.get(), 0, "work/wudata_00.dat"), -1);
  EXPECT_NE(Log().find("+ Could not get Work unit data from Work Server"), std::string::npos);
  Fault("\"on\": \"userid\", \"close_after\": 5, \"times\": 2");
  uint64_t id = 0;
  EXPECT_EQ(RequestUserID(&id), -1);
  // And with nothing cut the same exchanges succeed.
  EXPECT_EQ(RequestUserID(&id), 0);
  EXPECT_EQ(FetchWorkUnit(queue_.get(), 0, "work/wudata_00.dat"), 0) << Log();
}

TEST_F(LibraryTransportTest, StatusCodesOtherThan200Fail) {
  Fault("\"on\": \"assign\", \"status\": 503, \"times\": 2");
  Assignment a{};
  EXPECT_EQ(RequestAssignment(&a, 0.5f), -1);
  EXPECT_NE(Log().find("Error: Got status code 503 from server"), std::string::npos);
  Fault("\"on\": \"userid\", \"drop\": true, \"times\": 2");
  uint64_t id = 0;
  EXPECT_EQ(RequestUserID(&id), -1);
  EXPECT_NE(Log().find("Couldn't send HTTP request to server (wininet)"), std::string::npos);
}

// Downloads over either transport.
class DownloadTest : public ExchangeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    Settings().useSystemInternetSettings = GetParam() ? 1 : 0;
    server_text_ = "127.0.0.1:" + std::to_string(server_->primary());
  }
  std::string server_text_;
};

TEST_P(DownloadTest, FilesArriveWholeInLoggedBlocks) {
  for (size_t size : {25000u, 20480u, 1u, 300000u}) {
    SCOPED_TRACE(size);
    std::string content = Pattern(size);
    WriteFileText(server_->coreDir() + "/Core_a0.qwk", content);
    ASSERT_EQ(DownloadFile(server_text_.c_str(), "/cores/Core_a0.qwk", "Core_a0.qwk"), 0) << Log();
    EXPECT_EQ(ReadFileText("Core_a0.qwk"), content);
  }
  std::string log = Log();
  for (const char* total :
       {"+ 10240 bytes downloaded", "+ 20480 bytes downloaded", "+ 25000 bytes downloaded"}) {
    EXPECT_NE(log.find(total), std::string::npos) << total;
  }
}

// The log's lines from the one holding from on, stamps removed, CR LF made LF, with only the lines
// that hold keep.
std::string LinesHolding(const std::string& log, const std::string& keep) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t stamp = line.find("] ");
    if (line.rfind("[", 0) == 0 && stamp != std::string::npos) line = line.substr(stamp + 2);
    if (line.find(keep) != std::string::npos) out += line + "\n";
  }
  return out;
}

TEST_P(DownloadTest, SaysTheSizeFirstAndThePercentageAtEachTenth) {
  // 25 blocks of 10,240 bytes and a last one of 5,000: each block past a tenth logs the tenth.
  WriteFileText(server_->coreDir() + "/Core_a0.qwk", Pattern(261000));
  const size_t before = Log().size();
  ASSERT_EQ(DownloadFile(server_text_.c_str(), "/cores/Core_a0.qwk", "Core_a0.qwk"), 0) << Log();
  EXPECT_EQ(LinesHolding(Log().substr(before), "+ Core download:"),
            "+ Core download: 261000 bytes in all\n"
            "+ Core download: 11% (30720 of 261000 bytes)\n"
            "+ Core download: 23% (61440 of 261000 bytes)\n"
            "+ Core download: 31% (81920 of 261000 bytes)\n"
            "+ Core download: 43% (112640 of 261000 bytes)\n"
            "+ Core download: 51% (133120 of 261000 bytes)\n"
            "+ Core download: 62% (163840 of 261000 bytes)\n"
            "+ Core download: 70% (184320 of 261000 bytes)\n"
            "+ Core download: 82% (215040 of 261000 bytes)\n"
            "+ Core download: 90% (235520 of 261000 bytes)\n"
            "+ Core download: 100% (261000 of 261000 bytes)\n");
  // The per-block lines stay as they were.
  EXPECT_NE(Log().find("+ 256000 bytes downloaded"), std::string::npos);
  EXPECT_NE(Log().find("+ 261000 bytes downloaded"), std::string::npos);
}

TEST_P(DownloadTest, ChunkedBodiesAreReadWhole) {
  std::string content = Pattern(50000);
  WriteFileText(server_->coreDir() + "/Core_a0.qwk", content);
  Fault("\"on\": \"file\", \"framing\": \"chunked\", \"chunk_size\": 4000");
  ASSERT_EQ(DownloadFile(server_text_.c_str(), "/cores/Core_a0.qwk", "Core_a0.qwk"), 0) << Log();
  EXPECT_EQ(ReadFileText("Core_a0.qwk"), content);
}

TEST_P(DownloadTest, MissingFilesAndCutBodiesFail) {
  EXPECT_EQ(DownloadFile(server_text_.c_str(), "/cores/none.qwk", "none.qwk"), -1);
  EXPECT_NE(Log().find(GetParam() ? "Error: Got status code 404 from server"
                                  : "- Error: HTTP GET returned error code 404"),
            std::string::npos);
  WriteFileText(server_->coreDir() + "/Core_a0.qwk", Pattern(40000));
  Fault("\"on\": \"file\", \"close_after\": 15000");
  EXPECT_EQ(DownloadFile(server_text_.c_str(), "/cores/Core_a0.qwk", "Core_a0.qwk"), -1);
  EXPECT_EQ(DownloadFile(server_text_.c_str(), "/cores/Core_a0.qwk", "no-such-dir/Core_a0.qwk"), -1);
  EXPECT_NE(Log().find("- Could not open no-such-dir/Core_a0.qwk for writing"), std::string::npos);
}

TEST_P(DownloadTest, AWriteThatFailsEndsTheDownloadAfterTheBlocksWritten) {
  std::string content = Pattern(100000);
  WriteFileText(server_->coreDir() + "/Core_a0.qwk", content);
  // The log grows too while the limit holds; it is kept well below it by starting it afresh.
  LogClose();
  std::filesystem::remove("QWKlog.txt");
  LogOpen();
  {
    qwktest::FileSizeLimit limit(25000);
    EXPECT_EQ(DownloadFile(server_text_.c_str(), "/cores/Core_a0.qwk", "Core_a0.qwk"), -1);
  }
  std::string log = Log();
  EXPECT_NE(log.find("+ 10240 bytes downloaded"), std::string::npos) << log;
  EXPECT_NE(log.find("+ 20480 bytes downloaded"), std::string::npos) << log;
  EXPECT_EQ(log.find("+ 30720 bytes downloaded"), std::string::npos) << log;
  EXPECT_EQ(log.find("Couldn't write core data to disk. Disk full?") != std::string::npos, GetParam()) << log;
  EXPECT_EQ(ReadFileText("Core_a0.qwk"), content.substr(0, 25000));
}

INSTANTIATE_TEST_SUITE_P(Transports, DownloadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Library" : "Sockets";
                         });

TEST_F(LibraryTransportTest, ABadDownloadPortFallsBackTo80) {
  EXPECT_EQ(DownloadFile("127.0.0.1:0", "/cores/x", "x.bin"), -1);
  EXPECT_NE(Log().find("Bad server port specified for download. Using default"), std::string::npos);
  EXPECT_EQ(DownloadFile("127.0.0.1:70000", "/cores/x", "x.bin"), -1);
}

}  // namespace

namespace {

TEST_F(LibraryTransportTest, NoProxyNamesHostsReachedDirectly) {
  qwktest::RecordingProxy proxy;
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  setenv("no_proxy", "127.0.0.1", 1);
  uint64_t id = 0;
  EXPECT_EQ(RequestUserID(&id), 0) << Log();
  unsetenv("no_proxy");
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(RequestUserID(&id), 0) << Log();
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace

namespace {

using qwktest::ScriptedReply;
using qwktest::ScriptedServer;
using qwktest::ShapedReplyTest;

const bool kTransports[] = {false, true};
const char* TransportName(bool library) { return library ? "library" : "sockets"; }

// The 16 reply bytes the exchanges below expect; they do not begin like an HTTP version.
const std::string kReply = "\x01reply-sixteen\x7F\xFE";

TEST_F(ShapedReplyTest, BothTransportsTakeTheSameRepliesAsSuccess) {
  struct Case {
    const char* what;
    std::string reply;
    bool socketsAccept;
    bool libraryAccepts;
  };
  const std::string length = "Content-Length: 16\r\n\r\n";
  const Case cases[] = {
      {"200", "HTTP/1.1 200 OK\r\n" + length + kReply, true, true},
      {"200 of version 1.0", "HTTP/1.0 200 OK\r\n" + length + kReply, true, true},
      {"100 with a length", "HTTP/1.1 100 Continue\r\n" + length + kReply, true, true},
      {"100 without a length", "HTTP/1.1 100 Continue\r\n\r\n" + kReply, true, true},
      {"100 of version 1.0, body after CR LF", "HTTP/1.0 100 OK\r\n\r\n\r\n" + kReply, true, true},
      {"100 and nothing more", "HTTP/1.1 100 Continue\r\n\r\n", false, false},
      {"503", "HTTP/1.1 503 Busy\r\n" + length + kReply, false, false},
      {"404", "HTTP/1.0 404 Not Found\r\n" + length + kReply, false, false},
      {"a body cut short", "HTTP/1.1 200 OK\r\n" + length + kReply.substr(0, 9), false, false},
      // Without a status line the socket client hands everything out as the body with status 200;
      // the library transport refuses what is not HTTP.
      {"not HTTP at all", kReply, true, false},
  };
  for (const Case& c : cases) {
    for (bool library : kTransports) {
      SCOPED_TRACE(std::string(c.what) + " over " + TransportName(library));
      Settings().useSystemInternetSettings = library ? 1 : 0;
      ScriptedServer server({{{c.reply}, 0, true}});
      char reply[16] = {};
      int rc = ServerExchange("127.0.0.1", server.port(), "ping", 4, reply, sizeof reply, 0, nullptr);
      bool accepts = library ? c.libraryAccepts : c.socketsAccept;
      EXPECT_EQ(rc, accepts ? 0 : -1) << Log();
      if (accepts) {
        EXPECT_EQ(std::string(reply, sizeof reply), kReply);
      }
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

// The header lines of a recorded request after its request line, in the order sent.
std::vector<std::string> HeaderLines(const std::string& request) {
  std::vector<std::string> lines;
  size_t at = request.find("\r\n") + 2;
  for (size_t end; (end = request.find("\r\n", at)) != std::string::npos && end > at; at = end + 2) {
    lines.push_back(request.substr(at, end - at));
  }
  return lines;
}

TEST_F(ShapedReplyTest, TheLibraryTransportSendsOnlyItsOwnHeaders) {
  struct Case {
    const char* what;
    bool post;
    const char* proxyCredentials;  // null: no proxy
    std::vector<std::string> headers;
  };
  const std::string agent = "User-Agent: Quillwork/3.25";
  const std::string pragma = "Pragma: no-cache";
  // Base64 of "ada:se cret".
  const std::string credentials = "Proxy-Authorization: Basic YWRhOnNlIGNyZXQ=";
  const Case cases[] = {
      {"POST", true, nullptr, {agent, pragma, "Content-Length: 4"}},
      {"GET", false, nullptr, {agent, pragma}},
      {"POST through a proxy with credentials",
       true,
       "ada:se%20cret@",
       {credentials, agent, pragma, "Content-Length: 4"}},
      {"GET through a proxy without credentials", false, "", {agent, pragma}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings().useSystemInternetSettings = 1;
    ScriptedServer server({{{"HTTP/1.0 200 OK\r\nContent-Length: 16\r\n\r\n" + kReply}, 0, true}});
    // The recording peer stands in for the proxy too: it answers whatever it is asked.
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    if (c.proxyCredentials != nullptr) {
      setenv("http_proxy", ("http://" + std::string(c.proxyCredentials) + target).c_str(), 1);
    } else {
      unsetenv("http_proxy");
    }
    char reply[16] = {};
    if (c.post) {
      ASSERT_EQ(ServerExchange("127.0.0.1", server.port(), "ping", 4, reply, sizeof reply, 0, nullptr), 0)
          << Log();
    } else {
      ASSERT_EQ(DownloadFile(target.c_str(), "/cores/Core_a0.qwk", "Core_a0.qwk"), 0) << Log();
    }
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    const std::string uri = c.proxyCredentials != nullptr ? "http://" + target : "";
    const std::string line =
        c.post ? "POST " + uri + "/ HTTP/1.0" : "GET " + uri + "/cores/Core_a0.qwk HTTP/1.0";
    EXPECT_EQ(request.substr(0, request.find("\r\n")), line);
    std::vector<std::string> expected = {"Host: " + target};
    expected.insert(expected.end(), c.headers.begin(), c.headers.end());
    std::vector<std::string> sent = HeaderLines(request);
    std::sort(sent.begin(), sent.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected) << request;
  }
}

}  // namespace

namespace {

using qwktest::ScriptedReply;
using qwktest::ScriptedServer;

// Shortened for the test: the library transport may wait this long for the next data.
constexpr uint64_t kShortIdleLimitMs = 500;

class IdleLimitTest : public ShapedReplyTest {
 protected:
  void SetUp() override {
    ShapedReplyTest::SetUp();
    Settings().useSystemInternetSettings = 1;
    InternetSetIdleLimit(kShortIdleLimitMs);
  }
  void TearDown() override {
    InternetSetIdleLimit(kInternetIdleLimitMs);
    ShapedReplyTest::TearDown();
  }
};

TEST_F(IdleLimitTest, ATransferFailsOnlyWhenDataStopsComing) {
  struct Case {
    const char* what;
    int gapMs;  // between the pieces of the body
    int rc;
  };
  // The steady transfer takes twice the bound in all (eight gaps after the header); the stalled one
  // stops after its header for longer than the bound.
  const Case cases[] = {
      {"steady but slow", static_cast<int>(kShortIdleLimitMs / 4), 0},
      {"stalled", static_cast<int>(kShortIdleLimitMs * 5 / 2), -1},
  };
  for (const Case& c : cases) {
    for (bool download : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (download ? " download" : " exchange"));
      const int pieces = c.rc == 0 ? 9 : 1;
      ScriptedReply reply{
          {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(pieces * 16) + "\r\n\r\n"}, c.gapMs, true};
      for (int i = 0; i < pieces; ++i) reply.segments.push_back(kReply);
      ScriptedServer server({reply});
      if (download) {
        const std::string target = "127.0.0.1:" + std::to_string(server.port());
        EXPECT_EQ(DownloadFile(target.c_str(), "/cores/Core_a0.qwk", "Core_a0.qwk"), c.rc) << Log();
        if (c.rc == 0) {
          EXPECT_EQ(std::filesystem::file_size("Core_a0.qwk"), static_cast<uintmax_t>(pieces) * 16);
        }
      } else {
        std::vector<char> got(pieces * 16);
        EXPECT_EQ(ServerExchange("127.0.0.1", server.port(), "ping", 4, got.data(),
                                 static_cast<uint32_t>(got.size()), 0, nullptr),
                  c.rc)
            << Log();
      }
    }
  }
}

}  // namespace

namespace {

using qwktest::ScriptedServer;

TEST_F(ShapedReplyTest, DownloadPathsAreEncodedAlikeAndControlBytesRefused) {
  struct Case {
    std::string path;
    const char* sent;  // the path on the wire; null: refused before anything is sent
  };
  const Case cases[] = {
      {"/cores/a b/Core_a0.qwk", "/cores/a%20b/Core_a0.qwk"},
      {"/x\x7F\x80\xC3\xA9\xFF.qwk", "/x%7F%80%C3%A9%FF.qwk"},
      {"/enc%20oded/%41%zz/a:b@c!$&'()*+,;=~-._/[v]?q=1&r=%2F",
       "/enc%20oded/%41%zz/a:b@c!$&'()*+,;=~-._/[v]?q=1&r=%2F"},
      {"/c\r\nX-Injected: yes\r\n", nullptr},
      {"/tab\there", nullptr},
      {std::string("/nul\x01", 5), nullptr},
      {"/unit\x1F", nullptr},
  };
  for (const Case& c : cases) {
    for (bool library : kTransports) {
      SCOPED_TRACE(c.path + " over " + TransportName(library));
      Settings().useSystemInternetSettings = library ? 1 : 0;
      ScriptedServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + kReply}, 0, true}});
      const std::string target = "127.0.0.1:" + std::to_string(server.port());
      std::filesystem::remove("Core_a0.qwk");
      int rc = DownloadFile(target.c_str(), c.path.c_str(), "Core_a0.qwk");
      if (c.sent == nullptr) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(server.connections(), 0);
        EXPECT_FALSE(std::filesystem::exists("Core_a0.qwk"));
        EXPECT_NE(Log().find("- Error: Download path holds a control character; nothing sent"),
                  std::string::npos);
        continue;
      }
      EXPECT_EQ(rc, 0) << Log();
      const std::vector<std::string> requests = server.requests();
      EXPECT_EQ(requests.size(), 1u);
      if (requests.empty()) continue;
      const std::string line = requests[0].substr(0, requests[0].find("\r\n"));
      const std::string uri = library ? "" : "http://" + target;
      EXPECT_EQ(line, "GET " + uri + c.sent + (library ? " HTTP/1.0" : " HTTP/1.1"));
    }
  }
}

}  // namespace

namespace {

using qwktest::ScriptedServer;

// The check runs in a fresh process, where no request has loaded the library yet.
TEST_F(ShapedReplyTest, AMissingHttpLibraryFailsTheLibraryTransportCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [this] {
    SetCurlLibraryName("libcurl-absent.so.4");
    Settings().useSystemInternetSettings = 1;
    ScriptedServer server({{{"HTTP/1.0 200 OK\r\nContent-Length: 16\r\n\r\n" + kReply}, 0, true}});
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    char reply[16] = {};
    bool failed =
        ServerExchange("127.0.0.1", server.port(), "ping", 4, reply, sizeof reply, 0, nullptr) == -1 &&
        DownloadFile(target.c_str(), "/cores/Core_a0.qwk", "Core_a0.qwk") == -1;
    const std::string log = Log();
    bool logged =
        log.find("- Could not load the system's HTTP library: libcurl-absent.so.4") != std::string::npos &&
        log.find("Error: Couldn't open Internet handle") != std::string::npos &&
        log.find("Couldn't download " + target) != std::string::npos;
    std::exit(failed && logged && server.connections() == 0 ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
