// The core's unit-information record as the client reads it: WriteUnitInfo with an arbitrary
// 512-byte record and arbitrary download and deadline times. The name must be read only within its
// field, and the file must come out with its lines.
//
// Input: 512 bytes of record (zero-padded when shorter), then 16 bytes of download time and 16 of
// deadline (seconds then fraction, little-endian; a missing one is passed as null).

#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "fuzz_support.h"
#include "status/unit_info.h"

namespace {

v3Time TimeAt(const uint8_t* p) {
  uint64_t seconds = 0;
  uint64_t fraction = 0;
  v3Load64LE(&seconds, p);
  v3Load64LE(&fraction, p + 8);
  return v3Time{seconds, fraction};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (FuzzQuietLog(), FuzzEnterScratchDir(), true);
  (void)ready;
  // Exactly 512 bytes on the heap, so that a read past the record is caught.
  std::vector<uint8_t> record(kWuInfoRecordSize, 0);
  std::memcpy(record.data(), data, size < kWuInfoRecordSize ? size : kWuInfoRecordSize);
  const uint8_t* times = size > kWuInfoRecordSize ? data + kWuInfoRecordSize : nullptr;
  size_t timeBytes = times != nullptr ? size - kWuInfoRecordSize : 0;
  v3Time download{};
  v3Time deadline{};
  if (timeBytes >= 16) download = TimeAt(times);
  if (timeBytes >= 32) deadline = TimeAt(times + 16);

  FUZZ_CHECK(WriteUnitInfo(record.data(), timeBytes >= 16 ? &download : nullptr,
                           timeBytes >= 32 ? &deadline : nullptr) == 0);
  std::string text = FuzzReadFile(kUnitInfoFileName);
  FUZZ_CHECK(!text.empty());
  // The name line holds at most the field's characters.
  size_t name = text.find("Name: ");
  FUZZ_CHECK(name != std::string::npos);
  size_t lineEnd = text.find('\n', name);
  FUZZ_CHECK(lineEnd != std::string::npos);
  FUZZ_CHECK(lineEnd - name - 6 <= kWuInfoNameSize);
  FUZZ_CHECK(text.find("Progress: ") != std::string::npos);

  uint32_t total = 0;
  uint32_t done = 0;
  v3Load32LE(&total, record.data() + kWuInfoTotalOffset);
  v3Load32LE(&done, record.data() + kWuInfoDoneOffset);
  int32_t percent = UnitProgressPercent(done, total);
  FUZZ_CHECK(total != 0 || percent == 0);
  return 0;
}
