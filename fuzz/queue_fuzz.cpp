// queue.dat: files of every version and length. QueueDecode of the record must encode back to the
// same bytes; QueueLoad takes the file as the current layout or converts an older one (and saves it);
// whatever it accepts must survive a save and a second load unchanged, and QueueValidate must cope
// with whatever statuses it holds.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "queue/work_queue.h"

namespace {

std::vector<uint8_t> Encoded(const WorkQueue& queue) {
  std::vector<uint8_t> out(kWorkQueueSize);
  QueueEncode(queue, out.data());
  return out;
}

void Setup() {
  FuzzQuietLog();
  FuzzInstallStillClock();
  QueueSetFilePath(FuzzScratchPath(kQueueFileName).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;

  // The record layout on its own: every byte has its field.
  std::vector<uint8_t> record(kWorkQueueSize, 0);
  std::memcpy(record.data(), data, std::min(size, kWorkQueueSize));
  auto decoded = std::make_unique<WorkQueue>();
  QueueDecode(record.data(), decoded.get());
  FUZZ_CHECK(Encoded(*decoded) == record);

  // The whole file as start-up reads it.
  FuzzWriteFile(QueueFilePath(), data, size);
  std::unique_ptr<WorkQueue> loaded = QueueLoad();
  if (loaded == nullptr) return 0;
  uint32_t version =
      size >= 4 ? (data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24) : 0;
  FUZZ_CHECK(size >= 4);
  if (version >= kQueueCurrentLayoutMin) {
    FUZZ_CHECK(size >= kWorkQueueSize);
    FUZZ_CHECK(Encoded(*loaded) == record);
  } else {
    // A converted queue was saved in the current layout.
    FUZZ_CHECK(loaded->version == kQueueVersion);
  }
  QueueValidate(loaded.get());
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    FUZZ_CHECK(QueueEntryCoreName(loaded->slots[i]).size() <= kCoreNameSize);
    FUZZ_CHECK(QueueEntryCoreLocation(loaded->slots[i]).size() <= kCoreLocationSize);
  }

  FUZZ_CHECK(QueueSave(loaded.get()) == 0);
  std::unique_ptr<WorkQueue> again = QueueLoad();
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(Encoded(*again) == Encoded(*loaded));

  // Converting an image that already has the current layout is refused and changes nothing.
  std::vector<uint8_t> before = Encoded(*again);
  FUZZ_CHECK(QueueConvert(again.get()) == -1);
  FUZZ_CHECK(Encoded(*again) == before);
  return 0;
}
