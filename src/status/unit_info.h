#pragma once

// "unitinfo.txt": the current unit's name, dates and progress, for the user to look at.

#include <cstdint>
#include <string>

#include "base/v3_time.h"

inline constexpr const char* kUnitInfoFileName = "unitinfo.txt";

// The core's unit-information record (little-endian fields at fixed offsets).
inline constexpr uint32_t kWuInfoRecordSize = 512;
inline constexpr uint32_t kWuInfoNameOffset = 4;    // unit name, zero-terminated within its field
inline constexpr uint32_t kWuInfoNameSize = 80;     // the name field ends where the step counts begin
inline constexpr uint32_t kWuInfoTotalOffset = 84;  // total steps, uint32
inline constexpr uint32_t kWuInfoDoneOffset = 88;   // steps done, uint32

// The fields of a unit-information record that the client shows.
struct WuInfoFacts {
  std::string name;     // read only within its field, up to its first zero byte
  uint32_t totalSteps;  // as the core wrote it
  uint32_t stepsDone;   // as the core wrote it; a damaged record may claim more than the total
};

// Reads the fields of a kWuInfoRecordSize record.
WuInfoFacts WuInfoDecode(const uint8_t* record);

// The record of the unit in slot index, "<workDir>wuinfo_<two digits>.dat".
std::string WuInfoFilePath(const char* workDir, uint32_t index);

// Reads the record of the unit in slot index from workDir into record. 0, or -1 when the file is
// missing, unreadable or shorter than a record.
int WuInfoRead(const char* workDir, uint32_t index, uint8_t record[kWuInfoRecordSize]);

// Progress in whole percent: 0 for a total of 0, else done / total * 100 in double precision cut
// toward zero (so 29 of 100 gives 28, and more done than the total gives more than 100).
int32_t UnitProgressPercent(uint32_t stepsDone, uint32_t totalSteps);

// Rewrites "unitinfo.txt" in the current directory from a kWuInfoRecordSize record: the name, the
// download time and the deadline (each line only when its time is given, printed in UTC) and the
// progress line with its ten-column bar ("|" per ten percent, "_" for the rest). The name is read
// only within its field. 0; -1 for a null record or when the file cannot be written (nothing is
// reported).
int WriteUnitInfo(const uint8_t* record, const v3Time* downloadTime, const v3Time* deadline);
