/*
 * Reads the fixed-layout record that describes a unit and turns it into a short text file for the
 * user. Loading a record and writing the text are separate steps, joined only by the buffer the
 * caller passes on. The step counts are used as the record gives them, so the percentage and the
 * bar each carry their own upper limit.
 */
#include "status/unit_info.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "base/byte_order.h"
#include "base/file.h"

namespace {

// Bars of the progress line: one per ten percent. A damaged record can claim any number of steps
// done; beyond this many bars the line stops growing.
constexpr int32_t kProgressBarsMax = 100;
// Columns of the bar for 0 to 100 percent.
constexpr int32_t kProgressBarColumns = 10;

std::string DateLine(const char* label, const v3Time& time) {
  v3ClockInfo clock{};
  v3TimeToClock(&clock, time);
  // The clock's month and day count from zero: the month indexes the name table directly, and the
  // day gets 1 added for print. A month past 11 prints as an empty name instead of reading beyond
  // the table.
  const char* month = clock.month < 12 ? kMonthNames[clock.month] : "";
  char line[96];
  std::snprintf(line, sizeof line, "%s: %s %u %02u:%02u:%02u\n", label, month, clock.day + 1, clock.hour,
                clock.minute, clock.second);
  return line;
}

}  // namespace

WuInfoFacts WuInfoDecode(const uint8_t* record) {
  WuInfoFacts facts{};
  const char* nameField = reinterpret_cast<const char*>(record + kWuInfoNameOffset);
  // The length is bounded by the field, so a name without a zero byte ends after 80 bytes and does
  // not run into the step counts.
  facts.name.assign(nameField, strnlen(nameField, kWuInfoNameSize));
  v3Load32LE(&facts.totalSteps, record + kWuInfoTotalOffset);
  v3Load32LE(&facts.stepsDone, record + kWuInfoDoneOffset);
  return facts;
}

std::string WuInfoFilePath(const char* workDir, uint32_t index) {
  char name[32];
  // Two digits are a minimum: slot 3 gives "wuinfo_03.dat" and slot 100 gives "wuinfo_100.dat".
  std::snprintf(name, sizeof name, "wuinfo_%02u.dat", index);
  // No separator is added, so workDir must end in one unless it is empty or null.
  return std::string(workDir != nullptr ? workDir : "") + name;
}

int32_t UnitProgressPercent(uint32_t stepsDone, uint32_t totalSteps) {
  if (totalSteps == 0) return 0;
  double percent = static_cast<double>(stepsDone) / static_cast<double>(totalSteps) * 100.0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
  // Casting a double outside the int32_t range is undefined, so the limit is applied before the
  // cast; 4294967295 steps of 1 would otherwise be far beyond it.
  return percent >= kMax ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(percent);
}

int WriteUnitInfo(const uint8_t* record, const v3Time* downloadTime, const v3Time* deadline) {
  if (record == nullptr) return -1;
  const WuInfoFacts facts = WuInfoDecode(record);
  std::string text = "Current Work Unit\n-----------------\nName: " + facts.name + "\n";
  if (downloadTime != nullptr) text += DateLine("Download time", *downloadTime);
  if (deadline != nullptr) text += DateLine("Due time", *deadline);
  int32_t percent = UnitProgressPercent(facts.stepsDone, facts.totalSteps);
  char progress[32];
  std::snprintf(progress, sizeof progress, "Progress: %d%%  [", percent);
  text += progress;
  // 57 percent gives five bars and five underscores; 250 percent gives 25 bars and no underscores.
  int32_t bars = percent / 10;
  if (bars > kProgressBarsMax) bars = kProgressBarsMax;
  text.append(static_cast<size_t>(bars), '|');
  if (bars < kProgressBarColumns) text.append(static_cast<size_t>(kProgressBarColumns - bars), '_');
  text += "]\n";

  v3File file{};
  if (v3FileOpen(&file, kUnitInfoFileName, kFileReplace, kFileLockNone) != 0) return -1;
  uint64_t written = 0;
  v3FileWrite(&file, &written, text.data(), text.size());
  v3FileClose(&file);
  return 0;
}

int WuInfoRead(const char* workDir, uint32_t index, uint8_t record[kWuInfoRecordSize]) {
  const std::string path = WuInfoFilePath(workDir, index);
  v3File file{};
  if (v3FileOpen(&file, path.c_str(), kFileRead, kFileLockNone) != 0) return -1;
  uint64_t total = 0;
  // A read may deliver less than was asked, so reading goes on until the record is full. An error
  // or end of file leaves total short, which gives the -1 below with record partly overwritten.
  while (total < kWuInfoRecordSize) {
    uint64_t got = 0;
    if (v3FileRead(record + total, &got, &file, kWuInfoRecordSize - total) != 0 || got == 0) break;
    total += got;
  }
  v3FileClose(&file);
  return total == kWuInfoRecordSize ? 0 : -1;
}
