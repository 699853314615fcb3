#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/env.h"
#include "base/fake_env.h"
#include "base/format.h"
#include "config/client_settings.h"
#include "exchange_fixture.h"
#include "net/assignment.h"
#include "net/request_header.h"
#include "net/result_return.h"
#include "net/server_addresses.h"
#include "net/server_exchange.h"
#include "net/work_exchange.h"
#include "recording_proxy.h"
#include "status/unit_info.h"

namespace {

using qwktest::ExchangeTest;
using qwktest::kLoopbackAddress;
using qwktest::kServerFirstUserId;
using qwktest::ReadFileText;
using qwktest::WriteFileText;

size_t FileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

bool NoErrors(const std::string& journalLine) {
  return journalLine.find("\"errors\": []") != std::string::npos;
}

TEST_F(ExchangeTest, AUserIdIsObtainedAndStored) {
  std::filesystem::remove_all("registry");
  ASSERT_EQ(LoadClientSettings(ObtainUserID), 0) << Log();
  EXPECT_EQ(Settings().userId, kServerFirstUserId);
  // Stored: a second load needs no source.
  Settings().userId = 0;
  ASSERT_EQ(LoadClientSettings(nullptr), 0) << Log();
  EXPECT_EQ(Settings().userId, kServerFirstUserId);
  auto requests = server_->Journal("userid");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(NoErrors(requests[0])) << requests[0];
}

TEST_F(ExchangeTest, ObtainUserIdWritesHexadecimalText) {
  char text[kUserIdTextSize];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(ObtainUserID(text), 0);
  EXPECT_STREQ(text, "51574B0000000001");
}

TEST_F(ExchangeTest, ALeadingCrLfOfTheReplyIsDropped) {
  Fault("\"on\": \"userid\", \"crlf\": true");
  uint64_t id = 0;
  ASSERT_EQ(RequestUserID(&id), 0) << Log();
  EXPECT_EQ(id, kServerFirstUserId);
  EXPECT_NE(Log().find("CliHTTPRecv: Got seq (0A0D), ignoring"), std::string::npos);
}

TEST_F(ExchangeTest, TheAssignmentCarriesTheWorkServerAndTheNews) {
  server_->Control("{\"cmd\": \"set\", \"news\": \"Fold on, volunteers\"}");
  Assignment a{};
  ASSERT_EQ(RequestAssignment(&a, 0.5f), 0) << Log();
  EXPECT_EQ(a.workServerAddress, kLoopbackAddress);
  EXPECT_STREQ(a.news, "Fold on, volunteers");
  EXPECT_EQ(std::string(a.coreLocation), "127.0.0.1:" + std::to_string(server_->primary()) + "/cores");
  EXPECT_EQ(WorkServerPort(), static_cast<uint32_t>(server_->primary()));
  std::string log = Log();
  EXPECT_NE(log.find("- Successful: assigned to (127.0.0.1)."), std::string::npos);
  EXPECT_NE(log.find("+ News From Quillwork: Fold on, volunteers"), std::string::npos);
  auto requests = server_->Journal("assign");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(NoErrors(requests[0])) << requests[0];
}

TEST_F(ExchangeTest, ANewsLineFillingItsFieldIsCutAtTheField) {
  Fault("\"on\": \"assign\", \"news\": \"" + std::string(127, 'n') + "\"");
  Assignment a{};
  ASSERT_EQ(RequestAssignment(&a, 0.5f), 0) << Log();
  EXPECT_EQ(std::strlen(a.news), 127u);
}

TEST_F(ExchangeTest, AUnitIsFetchedIntoItsSlotWithDataFileAndDeadline) {
  ASSERT_EQ(FetchWorkUnit(queue_.get(), 3, "work/wudata_03.dat"), 0) << Log();
  const QueueEntry& e = queue_->slots[3];
  EXPECT_EQ(e.reply.packetType, kStoredReplyType);
  EXPECT_EQ(e.reply.coreNumber, 0xA0u);
  EXPECT_GT(e.reply.payloadSize, 0u);
  EXPECT_EQ(FileSize("work/wudata_03.dat"), e.reply.payloadSize);
  EXPECT_EQ(e.reply.resultsAddress, kLoopbackAddress);
  EXPECT_EQ(e.reply.resultsPort, static_cast<uint32_t>(server_->results()));
  EXPECT_EQ(e.hasDeadline, 1u);
  EXPECT_EQ(e.reply.deadlineSeconds, 259200);
  EXPECT_EQ(v3TimeSeconds(e.deadline), v3TimeSeconds(e.received) + 259200);
  EXPECT_EQ(e.deadline.lo, 0u);
  EXPECT_EQ(std::string(QueueEntryCoreName(e)), "Sample LJ core");
  EXPECT_EQ(std::string(QueueEntryCoreLocation(e)),
            "127.0.0.1:" + std::to_string(server_->primary()) + "/cores");
  auto work = server_->Journal("work");
  ASSERT_EQ(work.size(), 1u);
  EXPECT_TRUE(NoErrors(work[0])) << work[0];
  EXPECT_NE(Log().find("+ Closed connections"), std::string::npos);
}

TEST_F(ExchangeTest, EveryFramingOfTheWorkReplyIsRead) {
  const char* faults[] = {
      "\"crlf\": true",
      "\"framing\": \"chunked\", \"chunk_size\": 7, \"crlf\": true",
      "\"framing\": \"close\"",
      "\"version\": \"HTTP/1.0\"",
      "\"status\": 100",
      "\"drip_bytes\": 1000, \"drip_ms\": 1",
      "\"payload_size\": 2097152",
  };
  for (const char* f : faults) {
    Fault(std::string("\"on\": \"work\", ") + f);
    queue_->slots[0] = QueueEntry{};
    ASSERT_EQ(FetchWorkUnit(queue_.get(), 0, "work/wudata_00.dat"), 0) << f << "\n" << Log();
    EXPECT_GT(queue_->slots[0].reply.payloadSize, 0u) << f;
    EXPECT_EQ(FileSize("work/wudata_00.dat"), queue_->slots[0].reply.payloadSize) << f;
  }
}

TEST_F(ExchangeTest, RefusedOrBrokenWorkRepliesFailTheFetch) {
  struct Case {
    const char* fault;
    const char* message;
  };
  const Case cases[] = {
      {"\"on\": \"work\", \"packet_type\": 201",
       "- Error: Bad packet type from server, expected work assignment"},
      {"\"on\": \"work\", \"payload_size\": 2097153", "- Error: Work packet too large"},
      {"\"on\": \"work\", \"close_after\": 600", "+ Could not get Work unit data from Work Server"},
      {"\"on\": \"work\", \"results_address\": 0", "+ Work Unit has an invalid address"},
      {"\"on\": \"assign\", \"work_address\": 0", "Work Unit has an invalid address."},
      {"\"on\": \"work\", \"drop\": true", "+ Could not connect to Work Server"},
      {"\"on\": \"work\", \"status\": 503", "- Couldn't send HTTP request to server"},
  };
  for (const Case& c : cases) {
    Fault(c.fault);
    queue_->slots[1] = QueueEntry{};
    EXPECT_EQ(FetchWorkUnit(queue_.get(), 1, "work/wudata_01.dat"), -1) << c.fault;
    EXPECT_NE(Log().find(c.message), std::string::npos) << c.fault;
  }
}

TEST_F(ExchangeTest, AUnitWithoutDeadlineIsStoredWithoutOne) {
  Fault("\"on\": \"work\", \"deadline\": 0");
  ASSERT_EQ(FetchWorkUnit(queue_.get(), 2, "work/wudata_02.dat"), 0) << Log();
  EXPECT_EQ(queue_->slots[2].hasDeadline, 0u);
  EXPECT_NE(Log().find("- Deadline time not received."), std::string::npos);
}

TEST_F(ExchangeTest, AskingBeforeConnectingClearsThePermissionAfterTheUnitArrived) {
  Settings().askBeforeConnecting = 1;
  Settings().connectionConfirmed = 0;
  ASSERT_EQ(FetchWorkUnit(queue_.get(), 0, "work/wudata_00.dat"), 0) << Log();
  EXPECT_FALSE(NetworkPermitted());
  EXPECT_NE(Log().find("+ Connections closed: You may now disconnect"), std::string::npos);
}

class PrimaryDownTest : public ExchangeTest {
 protected:
  std::string PrimaryText() override { return "127.0.0.1:" + std::to_string(qwktest::UnusedLoopbackPort()); }
};

TEST_F(PrimaryDownTest, TheSecondaryAnswersAndTheWorkPortFollowsIt) {
  uint64_t id = 0;
  ASSERT_EQ(RequestUserID(&id), 0) << Log();
  EXPECT_NE(Log().find("+ Could not connect to Primary Assignment Server for ID"), std::string::npos);
  Fault("\"on\": \"work\", \"results_port\": 0");
  ASSERT_EQ(FetchWorkUnit(queue_.get(), 4, "work/wudata_04.dat"), 0) << Log();
  EXPECT_NE(Log().find("+ Could not connect to Assignment Server\r\n"), std::string::npos);
  EXPECT_EQ(WorkServerPort(), static_cast<uint32_t>(server_->secondary()));
  // A results port of 0 means the work port.
  EXPECT_EQ(queue_->slots[4].reply.resultsPort, static_cast<uint32_t>(server_->secondary()));
  auto work = server_->Journal("work");
  ASSERT_EQ(work.size(), 1u);
  EXPECT_NE(work[0].find("\"role\": \"secondary\""), std::string::npos) << work[0];
}

TEST_F(ExchangeTest, BothAssignmentServersDown) {
  WriteConfig("127.0.0.1:" + std::to_string(qwktest::UnusedLoopbackPort()),
              "127.0.0.1:" + std::to_string(qwktest::UnusedLoopbackPort()));
  EXPECT_EQ(FetchWorkUnit(queue_.get(), 0, "work/wudata_00.dat"), -1);
  std::string log = Log();
  EXPECT_NE(log.find("+ Could not connect to Assignment Server 2"), std::string::npos);
  EXPECT_NE(log.find("+ Couldn't get work instructions."), std::string::npos);
}

TEST_F(ExchangeTest, EveryAcknowledgementLeadsToItsResultAndSlotOutcome) {
  struct Case {
    int ack;
    int sendResults;       // SendResults
    uint32_t slotAfter;    // after SendFinishedUnit
    bool resultsFileKept;  // after SendFinishedUnit
    const char* message;
    const char* fate;  // the refusal line's end; null: the results were accepted
  };
  const Case cases[] = {
      {400, 0, kSlotEmpty, false, "Thank you for your contribution to Quillwork.", nullptr},
      {404, 22, kSlotEmpty, false, "- Server reports problem with unit.",
       "the unit was dropped from the queue"},
      {420, 22, kSlotEmpty, false, "- Core version used on unit below what server demands.",
       "the unit was dropped from the queue"},
      {430, 22, kSlotEmpty, false, "- Core type used on unit not what server demands.",
       "the unit was dropped from the queue"},
      {434, 22, kSlotEmpty, false, "- Server has already received unit.",
       "the unit was dropped from the queue"},
      {440, 22, kSlotEmpty, false, "- Server reports deadline for unit has passed.",
       "the unit was dropped from the queue"},
      {444, -1, kSlotDone, true, "- Server reports digital signature does not match.",
       "the unit is kept in the queue to be sent again"},
      {450, -1, kSlotDone, true, "- Server reports packet it received specified a data size of 0.",
       "the unit is kept in the queue to be sent again"},
      {454, -1, kSlotDone, true, "- Server reports packet it received an incomplete payload.",
       "the unit is kept in the queue to be sent again"},
      {999, -1, kSlotDone, true, "- Unknown packet returned from server, expected ACK for results",
       "the unit is kept in the queue to be sent again"},
  };
  // The core's record of the unit names it.
  std::string record(kWuInfoRecordSize, '\0');
  record.replace(kWuInfoNameOffset, 12, "qwk-unit-005");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ack);
    MakeDoneUnit(5, 3000);
    WriteFileText("work/wuinfo_05.dat", record);
    QueueEntry copy = queue_->slots[5];
    Fault("\"on\": \"results\", \"ack\": " + std::to_string(c.ack));
    EXPECT_EQ(SendResults(&copy, "work/wuresults_05.dat"), c.sendResults);
    EXPECT_NE(Log().find(c.message), std::string::npos);
    Fault("\"on\": \"results\", \"ack\": " + std::to_string(c.ack));
    const size_t logBefore = Log().size();
    EXPECT_EQ(SendFinishedUnit(queue_.get(), 5), c.sendResults == 0 ? 0 : -1);
    const std::string refusal =
        "- Unit 05 (qwk-unit-005): the server did not accept its results (acknowledgement code " +
        std::to_string(c.ack) + "); ";
    const std::string sendLog = Log().substr(logBefore);
    if (c.fate == nullptr) {
      EXPECT_EQ(sendLog.find("did not accept"), std::string::npos) << sendLog;
    } else {
      EXPECT_NE(sendLog.find(refusal + c.fate + "\r\n"), std::string::npos) << sendLog;
    }
    EXPECT_EQ(queue_->slots[5].status, c.slotAfter);
    EXPECT_EQ(std::filesystem::exists("work/wuresults_05.dat"), c.resultsFileKept);
  }
  // The server checked every upload's header and size.
  auto uploads = server_->Journal("results");
  ASSERT_EQ(uploads.size(), 2 * std::size(cases));
  for (const std::string& u : uploads) {
    EXPECT_TRUE(NoErrors(u)) << u;
    for (const std::string& field :
         {std::string("\"body_length\": 3512"), std::string("\"core_type\": 160"),
          std::string("\"results_length\": 3000"), std::string("\"user_name\": \"Ada Volunteer\""),
          std::string("\"team\": \"77\""), "\"user_id\": " + std::to_string(qwktest::kTestUserId)}) {
      EXPECT_NE(u.find(field), std::string::npos) << field << " in " << u;
    }
  }
  EXPECT_NE(Log().find("Keeping unit in queue."), std::string::npos);
}

TEST_F(ExchangeTest, AnUploadsOutcomeNeverTouchesAUnitFetchedIntoTheSlotMeanwhile) {
  // While the (slow) acknowledgement is on its way, the client thread empties the slot and fetches
  // a new unit into it; neither acceptance nor refusal of the old unit may touch the new one, its
  // slot or its results file.
  const std::string newResults(300, 'n');
  for (int ack : {400, 434}) {
    SCOPED_TRACE(ack);
    MakeDoneUnit(3, 1000);
    Fault("\"on\": \"results\", \"ack\": " + std::to_string(ack) + ", \"delay_ms\": 600");
    std::thread replace([this, &newResults] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      QueueLock hold;
      QueueEntry& slot = queue_->slots[3];
      slot = QueueEntry{};
      slot.status = kSlotDone;
      slot.received = v3TimeFromSeconds(123456);
      slot.reply.coreNumber = 0xb1;
      WriteFileText("work/wuresults_03.dat", newResults);
    });
    EXPECT_EQ(SendFinishedUnit(queue_.get(), 3), ack == 400 ? 0 : -1) << Log();
    replace.join();
    EXPECT_EQ(queue_->slots[3].status, kSlotDone);
    EXPECT_EQ(queue_->slots[3].reply.coreNumber, 0xb1u);
    EXPECT_EQ(ReadFileText("work/wuresults_03.dat"), newResults);
  }
}

TEST_F(ExchangeTest, AnAcceptedUnitCountsOnlyWhenItCompletedNormally) {
  MakeDoneUnit(0, 100, 0);
  WriteFileText("work/current.xyz", "3\nframe\n");
  Fault("\"on\": \"results\", \"ack\": 400");
  ASSERT_EQ(SendFinishedUnit(queue_.get(), 0), 0) << Log();
  EXPECT_EQ(v3ConfigGet(&ClientConfig(), "settings", "local"), nullptr);
  EXPECT_FALSE(std::filesystem::exists("work/current.xyz"));
  MakeDoneUnit(1, 100, 1);
  Fault("\"on\": \"results\", \"ack\": 400");
  ASSERT_EQ(SendFinishedUnit(queue_.get(), 1), 0) << Log();
  const char* local = v3ConfigGet(&ClientConfig(), "settings", "local");
  ASSERT_NE(local, nullptr);
  EXPECT_STREQ(local, "1");
}

TEST_F(ExchangeTest, ResultsBeyondTheLimitAreNeverSentCut) {
  MakeDoneUnit(6, kMaxPayloadSize + 1);
  EXPECT_EQ(SendFinishedUnit(queue_.get(), 6), -1);
  EXPECT_EQ(queue_->slots[6].status, kSlotEmpty);
  EXPECT_TRUE(server_->Journal("results").empty());
  std::string log = Log();
  EXPECT_NE(log.find("is larger than 2097152 bytes"), std::string::npos);
  EXPECT_NE(log.find("- Error: Could not read unit 06 file. Removing from queue."), std::string::npos);
  // Exactly the limit goes out whole.
  MakeDoneUnit(7, kMaxPayloadSize);
  Fault("\"on\": \"results\", \"ack\": 400");
  EXPECT_EQ(SendFinishedUnit(queue_.get(), 7), 0) << Log();
  auto uploads = server_->Journal("results");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].find("\"body_length\": 2097664"), std::string::npos);
}

TEST_F(ExchangeTest, UnreadableOrUnaddressedResultsDropTheUnit) {
  MakeDoneUnit(2, 0);  // empty results file
  EXPECT_EQ(SendFinishedUnit(queue_.get(), 2), -1);
  EXPECT_EQ(queue_->slots[2].status, kSlotEmpty);
  EXPECT_FALSE(std::filesystem::exists("work/wuresults_02.dat")) << "the results went with their unit";
  MakeDoneUnit(3, 10);
  queue_->slots[3].reply.resultsAddress = 0;
  QueueEntry copy = queue_->slots[3];
  EXPECT_EQ(SendResults(&copy, "work/wuresults_03.dat"), -2);
  EXPECT_NE(Log().find("- Error: Results file corrupt"), std::string::npos);
  EXPECT_TRUE(server_->Journal("results").empty());
}

TEST_F(ExchangeTest, SendingRulesForIndexStatusAndTheSendingFlag) {
  EXPECT_EQ(SendFinishedUnit(queue_.get(), 10), -1);
  EXPECT_EQ(SendFinishedUnit(queue_.get(), 0), -1);  // EMPTY, not finished
  MakeDoneUnit(0, 50);
  ASSERT_TRUE(TryAcquireSendingFlag());
  EXPECT_EQ(SendFinishedUnit(queue_.get(), 0), -1);
  EXPECT_EQ(queue_->slots[0].status, kSlotDone);
  ReleaseSendingFlag();
  std::string log = Log();
  EXPECT_NE(log.find("- Error: Bad queue index while trying to send finished unit"), std::string::npos);
  EXPECT_NE(log.find("- Warning: Asked to send unfinished unit to server"), std::string::npos);
  EXPECT_NE(log.find("- Already sending work"), std::string::npos);
  EXPECT_TRUE(server_->Journal("results").empty());
}

TEST_F(ExchangeTest, SendAllCountsSuccessesAndReportsAFailure) {
  EXPECT_EQ(SendAllFinished(queue_.get()), 0);
  EXPECT_NE(Log().find("+ Sent 0 completed units to the server"), std::string::npos);
  MakeDoneUnit(0, 40);
  MakeDoneUnit(7, 40);
  Fault("\"on\": \"results\", \"ack\": 444");
  Fault("\"on\": \"results\", \"ack\": 400");
  EXPECT_EQ(SendAllFinished(queue_.get()), -1);
  EXPECT_EQ(queue_->slots[0].status, kSlotDone);
  EXPECT_EQ(queue_->slots[7].status, kSlotEmpty);
  EXPECT_NE(Log().find("+ Sent 1 completed units to the server"), std::string::npos);
}

TEST_F(ExchangeTest, AutosendSendsOnlyWhileTheNetworkIsPermitted) {
  MakeDoneUnit(4, 40);
  Settings().askBeforeConnecting = 1;
  SetNetworkPermitted(false);
  AutosendCycle(queue_.get());
  EXPECT_EQ(queue_->slots[4].status, kSlotDone);
  EXPECT_TRUE(server_->Journal("results").empty());
  SetNetworkPermitted(true);
  Fault("\"on\": \"results\", \"ack\": 400");
  AutosendCycle(queue_.get());
  EXPECT_EQ(queue_->slots[4].status, kSlotEmpty);
  EXPECT_EQ(server_->Journal("results").size(), 1u);
}

TEST_F(ExchangeTest, AskBeforeConnectReturnsAtTheEndOfInput) {
  Settings().askBeforeConnecting = 1;
  SetNetworkPermitted(false);
  AskBeforeConnect();
  EXPECT_TRUE(NetworkPermitted());
}

TEST_F(ExchangeTest, ThroughAProxyWithBasicCredentials) {
  qwktest::RecordingProxy proxy;
  ClientSettings& s = Settings();
  s.proxyAddress = kLoopbackAddress;
  s.proxyPort = proxy.port();
  std::strcpy(s.proxyUser, "volunteer");
  std::strcpy(s.proxyPassword, "s3cret");
  ASSERT_EQ(FetchWorkUnit(queue_.get(), 0, "work/wudata_00.dat"), 0) << Log();
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);  // assignment, work
  std::string primary = "127.0.0.1:" + std::to_string(server_->primary());
  EXPECT_EQ(requests[0].rfind("POST http://" + primary + "/ HTTP/1.1\r\nHost: " + primary + "\r\n", 0), 0u)
      << requests[0];
  for (const std::string& r : requests) {
    EXPECT_NE(r.find("\r\nProxy-Authorization: Basic dm9sdW50ZWVyOnMzY3JldA==\r\n"), std::string::npos) << r;
  }
  EXPECT_EQ(Log().find("s3cret"), std::string::npos);
  EXPECT_TRUE(NoErrors(server_->Journal("work").at(0)));
}

TEST(RequestHeader, FieldsAndRefusals) {
  ClientSettings& s = Settings();
  s = ClientSettings{};
  s.userId = 0x1000;
  s.machineId = 2;
  ConfigStore& store = ClientConfig();
  v3ConfigSet(&store, "settings", "username", std::string(64, 'u').c_str());
  v3ConfigSet(&store, "settings", "team", std::string(64, 't').c_str());
  uint8_t header[kRequestHeaderSize] = {};
  header[4] = 0xAA;
  EXPECT_EQ(BuildRequestHeader(200, 0, 0, header), -1);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[4], 0xAAu);
  EXPECT_EQ(BuildRequestHeader(300, 0, 0, nullptr), -1);
  uint32_t core = 0xA0;
  std::memcpy(header + 4, &core, 4);
  ASSERT_EQ(BuildRequestHeader(300, 1234, 0x0A000001, header), 0);
  const uint8_t expectStart[] = {0, 0, 1, 44, 0, 0, 0, 0xA0, 0, 0, 1, 0x45, 0, 0, 4, 0xD2};
  EXPECT_EQ(std::memcmp(header, expectStart, sizeof expectStart), 0);
  EXPECT_EQ(header[87], 2u);
  const uint8_t server[] = {10, 0, 0, 1};
  EXPECT_EQ(std::memcmp(header + 88, server, 4), 0);
  EXPECT_EQ(header[160], 0u);                                // a user name of 64 characters is sent empty
  EXPECT_STREQ(reinterpret_cast<char*>(header + 224), "0");  // a team of 64 characters is sent as "0"
  EXPECT_EQ(header[295], 0x02u);                             // user ID + machine ID = 0x1002
  EXPECT_EQ(header[294], 0x10u);
  EXPECT_EQ(header[307], 1u);
  EXPECT_EQ(header[311], 1u);
  v3ConfigSet(&store, "settings", "username", nullptr);
  v3ConfigSet(&store, "settings", "team", nullptr);
  s = ClientSettings{};
}

TEST(AssignmentRequest, ClientKindPerformanceAndTeam) {
  ClientSettings& s = Settings();
  s = ClientSettings{};
  s.betaTeam = true;
  s.advMethods = true;
  s.clientSubtype = kSubtypeConsole;
  uint8_t packet[kAssignmentRequestSize];
  BuildAssignmentRequest(kPacketAssignment, 0.5f, packet);
  EXPECT_EQ(packet[185], 4u);
  EXPECT_EQ(packet[187], 2u);
  const uint8_t half[] = {0x3F, 0, 0, 0};
  EXPECT_EQ(std::memcmp(packet + 188, half, 4), 0);
  EXPECT_EQ(packet[112], 0u);  // no team configured: empty here
  EXPECT_STREQ(reinterpret_cast<char*>(packet + 24), "3.25");
  s.betaTeam = false;
  BuildAssignmentRequest(kPacketAssignment, 0.5f, packet);
  EXPECT_EQ(packet[185], 3u);
  BuildAssignmentRequest(kPacketUserId, 0.5f, packet);
  EXPECT_EQ(packet[3], 11u);
  EXPECT_EQ(packet[185], 0u);
  EXPECT_EQ(packet[188], 0u);
  s = ClientSettings{};
}

TEST(ServerAddresses, HostAndPortTexts) {
  struct Case {
    const char* text;
    int rc;
    const char* host;
    uint32_t port;
  };
  const Case cases[] = {{"127.0.0.1:4000", 0, "127.0.0.1", 4000},
                        {"assign.example.org", 0, "assign.example.org", 8080},
                        {"h:0", -1, "", 0},
                        {"h:65536", -1, "", 0},
                        {":80", -1, "", 0},
                        {"h:80x", -1, "", 0},
                        {"", -1, "", 0}};
  for (const Case& c : cases) {
    ServerAddress a{};
    EXPECT_EQ(ParseServerAddress(c.text, 8080, &a), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_STREQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
    }
  }
  v3ConfigSet(&ClientConfig(), "servers", "primary", nullptr);
  v3ConfigSet(&ClientConfig(), "servers", "secondary", nullptr);
  EXPECT_STREQ(AssignmentServer(0).host, kPrimaryAssignmentHost);
  EXPECT_EQ(AssignmentServer(0).port, 8080u);
  EXPECT_EQ(AssignmentServer(1).port, 80u);
  v3ConfigSet(&ClientConfig(), "servers", "secondary", "10.1.2.3");
  EXPECT_STREQ(AssignmentServer(1).host, "10.1.2.3");
  EXPECT_EQ(AssignmentServer(1).port, 80u);
  v3ConfigSet(&ClientConfig(), "servers", "secondary", nullptr);
}

}  // namespace

namespace {

using qwktest::ExchangeTest;

// The user-ID request's retries wait on the replaceable clock, so these run without waiting.
class UserIdRetryTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    SetCurrentEnv(&fake_);
  }
  void TearDown() override {
    SetCurrentEnv(nullptr);
    ExchangeTest::TearDown();
  }
  FakeEnv fake_;
};

TEST_F(UserIdRetryTest, TheEleventhRequestMayStillSucceed) {
  // Ten failed requests, each tried on both servers.
  Fault("\"on\": \"userid\", \"drop\": true, \"times\": 20");
  char text[kUserIdTextSize] = {};
  ASSERT_EQ(ObtainUserID(text), 0) << Log();
  // The server numbers every request, dropped ones too: the 21st exchange answered.
  EXPECT_STREQ(text, "51574B0000000015");
  EXPECT_EQ(server_->Journal("userid").size(), 21u);
  auto sleeps = fake_.Sleeps();
  ASSERT_EQ(sleeps.size(), 10u);
  EXPECT_GE(sleeps[0], 5000u);
  EXPECT_LT(sleeps[0], 5000u + 15000u);
  EXPECT_GE(sleeps[9], 2560000u);
}

TEST_F(UserIdRetryTest, ElevenFailedRequestsGiveUp) {
  Fault("\"on\": \"userid\", \"drop\": true, \"times\": 22");
  char text[kUserIdTextSize] = {};
  EXPECT_EQ(ObtainUserID(text), -1);
  EXPECT_EQ(fake_.Sleeps().size(), 10u);
  EXPECT_EQ(server_->Journal("userid").size(), 22u);
  std::string log = Log();
  EXPECT_NE(log.find("+ Could not get ID from server. Retrying..."), std::string::npos);
  EXPECT_NE(log.find("+ Could not connect to Secondary Assignment Server for ID"), std::string::npos);
}

}  // namespace

namespace {

using qwktest::ExchangeTest;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

void Put32BE(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Server texts that fill their fields without a terminator stay inside them.
TEST_F(ExchangeTest, UnterminatedServerTextsAreCutAtTheirFields) {
  std::string assign(260, '\0');
  Put32BE(&assign, 0, kLoopbackAddress);
  std::fill(assign.begin() + 4, assign.begin() + 131, 'L');
  assign[131] = 7;
  std::fill(assign.begin() + 132, assign.end(), 'n');
  Fault("\"on\": \"assign\", \"body_hex\": \"" + Hex(assign) + "\"");

  std::string work(512 + 16, 'p');
  std::fill(work.begin(), work.begin() + 512, '\0');
  Put32BE(&work, 0, 200);
  Put32BE(&work, 4, 0xA0);
  Put32BE(&work, 12, 16);
  work[88] = 1;  // results address 127.0.0.1, little-endian
  work[91] = 127;
  work[92] = static_cast<char>(server_->results() & 0xFF);
  work[93] = static_cast<char>(server_->results() >> 8);
  std::fill(work.begin() + 96, work.begin() + 320, 'N');
  Put32BE(&work, 320, 3600);
  Fault("\"on\": \"work\", \"body_hex\": \"" + Hex(work) + "\"");

  ASSERT_EQ(FetchWorkUnit(queue_.get(), 8, "work/wudata_08.dat"), 0) << Log();
  const QueueEntry& e = queue_->slots[8];
  EXPECT_EQ(QueueEntryCoreLocation(e), std::string(127, 'L'));
  EXPECT_EQ(e.coreLocationFlags, 7u);
  EXPECT_EQ(QueueEntryCoreName(e).size(), kCoreNameSize - 1);
  EXPECT_EQ(e.reply.coreName[kCoreNameSize - 1], '\0');
  EXPECT_EQ(ReadFileText("work/wudata_08.dat"), std::string(16, 'p'));
  EXPECT_NE(Log().find("+ News From Quillwork: " + std::string(127, 'n') + "\r\n"), std::string::npos);
}

}  // namespace
