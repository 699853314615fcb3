// What qwk-status makes of a client directory whose files hold anything: queue.dat, client.cfg, the
// core's unit-information record, unitinfo.txt and QWKlog.txt are written from the input, read back
// through ReadDirectoryStatus and printed in all three forms. Nothing may crash or read out of
// bounds; the figures stay within their ranges and every output is valid UTF-8 with one sample or
// comment per Prometheus line.
//
// Input: the five files' contents in that order, separated by the three bytes FF 00 FF; a file
// whose part is absent is not there at all.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "tools/status/directory_status.h"
#include "tools/status/log_trouble.h"
#include "tools/status/status_output.h"

namespace {

constexpr std::string_view kSeparator("\xFF\x00\xFF", 3);
const char* const kFiles[] = {"queue.dat", "client.cfg", "work/wuinfo_%02u.dat", "unitinfo.txt",
                              "QWKlog.txt"};

std::vector<std::string_view> split(std::string_view input) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < std::size(kFiles)) {
    const size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(input);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (FuzzQuietLog(), true);
  (void)ready;
  const std::string dir = FuzzScratchPath("client");
  static const bool made = std::filesystem::create_directories(dir + "/work");
  (void)made;
  const std::vector<std::string_view> parts =
      split(std::string_view(reinterpret_cast<const char*>(data), size));

  // The record belongs to the current slot, whatever the queue's first bytes make of it.
  uint32_t current = 0;
  if (!parts.empty() && parts[0].size() >= 8) {
    current = static_cast<uint8_t>(parts[0][4]) % kQueueSlotCount;
  }
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, kFiles[i], current);
    const std::string path = dir + "/" + name;
    if (i < parts.size()) {
      FuzzWriteFile(path, reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size());
    } else {
      std::remove(path.c_str());
    }
  }

  v3Time now{0x32000000, 0};
  const DirectoryStatus status = ReadDirectoryStatus(dir, now);
  if (status.queueState == QueueState::kCurrent || status.queueState == QueueState::kOldLayout) {
    uint32_t slots = status.slotsUnknown;
    for (uint32_t count : status.slotsByStatus) slots += count;
    FUZZ_CHECK(slots == kQueueSlotCount);
  }
  if (status.current) {
    FUZZ_CHECK(status.current->slot < kQueueSlotCount);
    FUZZ_CHECK(status.current->progressRatio >= 0.0 && status.current->progressRatio <= 1.0);
  }
  FUZZ_CHECK(status.trouble.size() <= kTroubleLinesExamined);

  const std::vector<DirectoryStatus> all{status};
  for (const std::string& out : {FormatHuman(all), FormatJson(all, now), FormatPrometheus(all)}) {
    FUZZ_CHECK(ValidUtf8(out) == out);
  }
  const std::string prometheus = FormatPrometheus(all);
  size_t start = 0;
  while (start < prometheus.size()) {
    const size_t end = prometheus.find('\n', start);
    FUZZ_CHECK(end != std::string::npos);
    const std::string_view line(prometheus.data() + start, end - start);
    FUZZ_CHECK(line.rfind("# ", 0) == 0 || line.rfind("quillwork_", 0) == 0);
    start = end + 1;
  }
  return 0;
}
