/*
 * Builds the work server's request header in a buffer the caller has already partly filled.
 * BuildRequestHeader checks the type, then writes settings and machine facts at fixed offsets and
 * converts the caller's own words where they lie; text goes through PutTextField. Bytes outside
 * these fields stay as the caller left them.
 */
#include "net/request_header.h"

#include "base/byte_order.h"
#include "base/memory.h"
#include "base/strings.h"
#include "config/client_settings.h"
#include "config/config_store.h"
#include "machine/machine_facts.h"

namespace {

// Field offsets of the work-server request header.
constexpr uint32_t kOffType = 0;
constexpr uint32_t kOffVersion = 8;
constexpr uint32_t kOffValue = 12;
constexpr uint32_t kOffMachineId = 84;
constexpr uint32_t kOffServer = 88;
constexpr uint32_t kOffUserName = 160;
constexpr uint32_t kOffTeam = 224;
constexpr uint32_t kTextField = 64;
constexpr uint32_t kOffUserAndMachine = 288;
constexpr uint32_t kOffBenchmark = 296;
constexpr uint32_t kOffResultsFlagA = 304;
constexpr uint32_t kOffResultsFlagB = 308;
constexpr uint32_t kOffCpu = 312;
constexpr uint32_t kOffOs = 316;

// Converts a host-order word the caller stored in place into big-endian.
void ConvertInPlace(uint8_t* at) {
  // Copying through v works whatever the alignment of the address. On a little-endian host a
  // second call would swap the word back, so a stored word may be converted only once.
  uint32_t v = 0;
  v3MemCopy(&v, at, sizeof v);
  v3Store32BE(at, v);
}

}  // namespace

void PutTextField(uint8_t* field, uint32_t fieldSize, const char* text, const char* fallback) {
  // Zeroing the whole field first leaves no old bytes behind the terminator. Text is not cut to
  // fit: in a 64-byte field 63 characters are copied, while 64 give the fallback.
  v3MemSet(field, fieldSize, 0);
  const char* chosen = (text != nullptr && v3StrLen(text) < fieldSize) ? text : fallback;
  if (chosen != nullptr) v3StrCopy(reinterpret_cast<char*>(field), chosen, fieldSize);
}

int BuildRequestHeader(uint32_t type, uint32_t value, uint32_t serverAddress, uint8_t* header) {
  if (header == nullptr || (type != kPacketWorkRequest && type != kPacketResults)) return -1;
  const ClientSettings& s = Settings();
  bool results = type == kPacketResults;
  v3Store32BE(header + kOffType, type);
  ConvertInPlace(header + kHeaderWordOffset);
  v3Store32BE(header + kOffVersion, kClientVersionNumber);
  v3Store32BE(header + kOffValue, results ? value : 0);
  v3Store32BE(header + kOffMachineId, s.machineId);
  v3Store32BE(header + kOffServer, serverAddress);
  PutTextField(header + kOffUserName, kTextField, v3ConfigGet(&ClientConfig(), "settings", "username"), "");
  PutTextField(header + kOffTeam, kTextField, v3ConfigGet(&ClientConfig(), "settings", "team"), "0");
  v3Store64BE(header + kOffUserAndMachine, s.userId + s.machineId);
  v3Store64BE(header + kOffBenchmark, results ? 0 : BenchmarkFigure());
  v3Store32BE(header + kOffResultsFlagA, results ? 1 : 0);
  v3Store32BE(header + kOffResultsFlagB, results ? 1 : 0);
  v3Store32BE(header + kOffCpu, GetCPUCode());
  v3Store32BE(header + kOffOs, GetOSCode());
  // An upload's count goes out as 0 whatever the caller stored there; only a work request has a
  // count to convert.
  if (results) {
    v3Store32BE(header + kHeaderFinishedCountOffset, 0);
  } else {
    ConvertInPlace(header + kHeaderFinishedCountOffset);
  }
  return 0;
}
