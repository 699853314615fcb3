/*
 * Builds the fixed-size requests for the assignment servers, sends them to the two servers in turn
 * and decodes the replies. RequestUserID and RequestAssignment follow the same path: build the
 * packet, call AskBeforeConnect, exchange, then read the reply. ObtainUserID adds the waits and
 * retries around the first of them. Whichever request was sent, a successful exchange also sets
 * the work server port.
 */
#include "net/assignment.h"

#include <bit>

#include "base/byte_order.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/strings.h"
#include "base/visible_text.h"
#include "config/client_settings.h"
#include "config/config_store.h"
#include "log/log.h"
#include "machine/machine_facts.h"
#include "net/exchange_failure.h"
#include "net/request_header.h"
#include "net/server_addresses.h"
#include "net/server_exchange.h"
#include "queue/retry_backoff.h"

namespace {

// Field offsets of the assignment-server request.
constexpr uint32_t kOffType = 0;
constexpr uint32_t kOffBenchmark = 8;
constexpr uint32_t kOffUserId = 16;
constexpr uint32_t kOffVersionText = 24;
constexpr uint32_t kVersionTextField = 8;
constexpr uint32_t kOffOneA = 32;
constexpr uint32_t kOffCpu = 36;
constexpr uint32_t kOffOneB = 40;
constexpr uint32_t kOffOs = 44;
constexpr uint32_t kOffUserName = 48;
constexpr uint32_t kOffTeam = 112;
// Width of both text fields: the user name fills 48 to 111 and the team 112 to 175, right up to
// the memory size at 176.
constexpr uint32_t kTextField = 64;
constexpr uint32_t kOffMemory = 176;
constexpr uint32_t kOffClientKind = 184;
constexpr uint32_t kOffSubtype = 186;
constexpr uint32_t kOffPerformance = 188;

// Retries of the user-ID request after the first attempt.
constexpr uint32_t kUserIdRetries = 10;

// Client kinds the command line selects, in order of precedence.
constexpr uint16_t kKindBetaTeam = 4;
constexpr uint16_t kKindAdvMethods = 3;
constexpr uint16_t kKindInternal = 5;

// The first flag set wins: with both betaTeam and advMethods on, the result is 4. The configured
// clientType counts only when no flag is set.
uint16_t ClientKind() {
  const ClientSettings& s = Settings();
  if (s.betaTeam) return kKindBetaTeam;
  if (s.advMethods) return kKindAdvMethods;
  if (s.internal) return kKindInternal;
  return s.clientType;
}

// One exchange with the primary server, then the secondary; the answering port becomes the work
// port. Returns the index of the server that answered, or -1 (messages by which failed).
int AskAssignmentServers(const uint8_t* request, uint8_t* reply, uint32_t replyLength,
                         const char* primaryFailed, const char* secondaryFailed) {
  for (int which = 0; which < 2; ++which) {
    ServerAddress server = AssignmentServer(which);
    if (ServerExchange(server.host, server.port, request, kAssignmentRequestSize, reply, replyLength, 0,
                       nullptr) == 0) {
      SetWorkServerPort(server.port);
      return which;
    }
    // Both lines must be written before the loop goes on, because the failure record holds only
    // this thread's latest exchange.
    LogLevel(3, "%s", which == 0 ? primaryFailed : secondaryFailed);
    LogExchangeFailure(which == 0 ? "trying the secondary assignment server next" : NextTryAfterRetryWait());
  }
  return -1;
}

// Copies a text field of a server reply, stopping at its NUL or its end, always terminated.
void CopyBoundedText(char* out, const uint8_t* field, uint32_t fieldSize) {
  // out needs fieldSize + 1 bytes: a field without a NUL is copied whole and the terminator goes
  // after it.
  uint32_t n = 0;
  while (n < fieldSize && field[n] != 0) ++n;
  v3MemCopy(out, field, n);
  out[n] = '\0';
}

}  // namespace

void BuildAssignmentRequest(uint32_t type, float performanceFraction, uint8_t* packet) {
  // Clearing first gives short texts their zero padding and leaves zeros in every field that is
  // not written below.
  v3MemSet(packet, kAssignmentRequestSize, 0);
  const ClientSettings& s = Settings();
  bool assignment = type == kPacketAssignment;
  v3Store32BE(packet + kOffType, type);
  // A version text of 8 or more characters fills the field with no terminator; a shorter one is
  // followed by zeros.
  v3MemCopy(
      packet + kOffVersionText, kClientVersionText,
      v3StrLen(kClientVersionText) < kVersionTextField ? v3StrLen(kClientVersionText) : kVersionTextField);
  v3Store32BE(packet + kOffOneA, 1);
  v3Store32BE(packet + kOffCpu, GetCPUCode());
  v3Store32BE(packet + kOffOneB, 1);
  v3Store32BE(packet + kOffOs, GetOSCode());
  PutTextField(packet + kOffUserName, kTextField, v3ConfigGet(&ClientConfig(), "settings", "username"), "");
  PutTextField(packet + kOffTeam, kTextField, v3ConfigGet(&ClientConfig(), "settings", "team"), "");
  // A user-ID request keeps zeros in these fields. Bytes 192 to 431 stay zero in both types.
  if (assignment) {
    v3Store64BE(packet + kOffBenchmark, BenchmarkFigure());
    v3Store64BE(packet + kOffUserId, s.userId);
    v3Store64BE(packet + kOffMemory, GetMemorySize());
    v3Store16BE(packet + kOffClientKind, ClientKind());
    v3Store16BE(packet + kOffSubtype, static_cast<uint16_t>(s.clientSubtype));
    // The float travels as its bit pattern, not as a converted number: 1.0 is sent as 0x3F800000.
    v3Store32BE(packet + kOffPerformance, std::bit_cast<uint32_t>(performanceFraction));
  }
}

void ParseAssignmentReply(const uint8_t* reply, Assignment* out) {
  *out = Assignment{};
  v3Load32BE(&out->workServerAddress, reply);
  CopyBoundedText(out->coreLocation, reply + kCoreLocationOffset, kCoreLocationField);
  out->coreFlags = reply[kCoreFlagsOffset];
  // One byte less than the field is read, because out->news is exactly as long as the field and
  // needs room for the terminator. coreLocation is instead declared one byte longer than its
  // field.
  CopyBoundedText(out->news, reply + kNewsOffset, kNewsField - 1);
}

int RequestUserID(uint64_t* id) {
  if (id == nullptr) return -1;
  uint8_t request[kAssignmentRequestSize];
  BuildAssignmentRequest(kPacketUserId, 0.0f, request);
  LogLevel(6, "- Getting ID from AS: \n");
  AskBeforeConnect();
  uint8_t reply[kUserIdReplySize] = {};
  if (AskAssignmentServers(request, reply, kUserIdReplySize,
                           "+ Could not connect to Primary Assignment Server for ID\n",
                           "+ Could not connect to Secondary Assignment Server for ID\n") < 0) {
    // *id is left as it was when both servers fail.
    return -1;
  }
  v3Load64BE(id, reply);
  return 0;
}

int ObtainUserID(char* text) {
  if (text == nullptr) return -1;
  // Started before the first request, because a failed request already logs the next wait, which
  // it reads from this timer.
  RetryBackoffStart(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs);
  uint64_t id = 0;
  int rc = RequestUserID(&id);
  // At most 11 requests are made, with a wait before each retry but none after the last failure.
  for (uint32_t retries = 0; rc != 0 && retries < kUserIdRetries; ++retries) {
    LogLevel(3, "\n+ Could not get ID from server. Retrying...\n");
    RetryBackoffWait();
    rc = RequestUserID(&id);
  }
  if (rc != 0) return -1;
  // text is written only on success, so a caller must check the result before reading it.
  v3Format(text, kUserIdTextSize, "%Y", id);
  return 0;
}

int RequestAssignment(Assignment* out, float performanceFraction) {
  if (out == nullptr) return -1;
  uint8_t request[kAssignmentRequestSize];
  BuildAssignmentRequest(kPacketAssignment, performanceFraction, request);
  LogLevel(3, "- Connecting to assignment server\n");
  AskBeforeConnect();
  uint8_t reply[kAssignmentReplySize] = {};
  if (AskAssignmentServers(request, reply, kAssignmentReplySize, "+ Could not connect to Assignment Server\n",
                           "+ Could not connect to Assignment Server 2\n") < 0) {
    return -1;
  }
  ParseAssignmentReply(reply, out);
  uint32_t a = out->workServerAddress;
  // The first octet is the top byte: 0x0A000102 prints as 10.0.1.2.
  LogLevel(3, "- Successful: assigned to (%u.%u.%u.%u).\n", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
           a & 0xFF);
  // The news is passed as an argument, never as the format, so a "%" in it is not taken as a
  // conversion.
  LogLevel(3, "+ News From Quillwork: %s\n", v3VisibleText(out->news).c_str());
  return 0;
}
