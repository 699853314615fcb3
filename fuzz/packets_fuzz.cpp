// Server packets: the work reply header (WorkReplyFromWire, then stored in a queue slot and read
// back as the queue file holds it), the assignment reply (ParseAssignmentReply: both texts must end
// inside their fields) and the user-ID reply (its eight bytes, the hexadecimal text the settings keep
// and that text read back as the settings read it).

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/format.h"
#include "base/parse.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "net/assignment.h"
#include "queue/work_queue.h"

namespace {

// User IDs from here up print as 16 hexadecimal digits that the integer parser refuses (it stops
// one step before the type's maximum); the settings then ask for a new ID.
constexpr uint64_t kFirstUnreadableUserId = 0xFFFFFFFFFFFFFFF0ULL;

void WorkReplyChecks(const uint8_t* data, size_t size) {
  WorkReply reply{};
  int rc = WorkReplyFromWire(&reply, data, size);
  FUZZ_CHECK((rc == 0) == (size >= kWorkReplySize));
  if (rc != 0) return;
  uint32_t word = 0;
  v3Load32BE(&word, data + 12);
  FUZZ_CHECK(reply.payloadSize == word);
  v3Load32LE(&word, data + 88);
  FUZZ_CHECK(reply.resultsAddress == word);
  FUZZ_CHECK(std::memcmp(reply.coreName, data + 96, kCoreNameSize) == 0);

  // Stored in a slot, written as the queue file holds it and read back: nothing changes.
  QueueEntry entry{};
  entry.status = kSlotReady;
  entry.reply = reply;
  entry.reply.packetType = kStoredReplyType;
  QueueEntrySetReceived(&entry, v3Time{static_cast<uint64_t>(reply.word8), 0});
  std::vector<uint8_t> slot(kQueueEntrySize);
  QueueEncodeEntry(entry, slot.data());
  QueueEntry back{};
  QueueDecodeEntry(slot.data(), &back);
  FUZZ_CHECK(std::memcmp(&back.reply, &entry.reply, sizeof back.reply) == 0);
  FUZZ_CHECK(back.hasDeadline == (reply.deadlineSeconds > 0 ? 1u : 0u));
  FUZZ_CHECK(QueueEntryCoreName(back).size() <= kCoreNameSize);
}

void AssignmentChecks(const uint8_t* data, size_t size) {
  uint8_t raw[kAssignmentReplySize] = {};
  std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
  Assignment a{};
  ParseAssignmentReply(raw, &a);
  FUZZ_CHECK(std::strlen(a.coreLocation) <= kCoreLocationField);
  FUZZ_CHECK(std::strlen(a.news) < kNewsField);
  FUZZ_CHECK(std::memcmp(a.coreLocation, raw + kCoreLocationOffset, std::strlen(a.coreLocation)) == 0);
  FUZZ_CHECK(a.coreFlags == raw[kCoreFlagsOffset]);
  uint32_t address = 0;
  v3Load32BE(&address, raw);
  FUZZ_CHECK(a.workServerAddress == address);

  // The location is kept in the queue slot the unit goes to.
  QueueEntry entry{};
  QueueEntrySetCoreLocation(&entry, a.coreLocation, a.coreFlags);
  FUZZ_CHECK(QueueEntryCoreLocation(entry) == std::string_view(a.coreLocation).substr(0, kCoreLocationSize));
}

void UserIdChecks(const uint8_t* data, size_t size) {
  uint8_t raw[kUserIdReplySize] = {};
  std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
  uint64_t id = 0;
  v3Load64BE(&id, raw);
  char text[kUserIdTextSize];
  std::memset(text, 'z', sizeof text);
  v3Format(text, sizeof text, "%Y", id);
  FUZZ_CHECK(std::memchr(text, 0, sizeof text) != nullptr);
  uint64_t back = 0;
  int rc = v3Parse(&back, 8, 0, static_cast<const char**>(nullptr), text, 16);
  if (id < kFirstUnreadableUserId) {
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(back == id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (FuzzQuietLog(), true);
  (void)quiet;
  // A copy, so that the decoders never see a null pointer for an empty input.
  std::vector<uint8_t> input(data, data + size);
  input.reserve(1);
  WorkReplyChecks(input.data(), size);
  AssignmentChecks(input.data(), size);
  UserIdChecks(input.data(), size);
  return 0;
}
