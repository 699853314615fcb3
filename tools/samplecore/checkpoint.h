#pragma once
// The XYZ checkpoint "current.xyz" and the 512-byte unit-information record the client reads.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace samplecore {

struct Checkpoint {
  std::string name;
  uint64_t unitDigest = 0;
  uint32_t step = 0;
  uint32_t total = 0;
  std::vector<double> positions;   // 3 per particle
  std::vector<double> velocities;  // 3 per particle
};

// XYZ text: the particle count, a comment line with the unit's name, digest and step counts, then one
// line per particle: "Ar" and its position and velocity with 17 significant digits, so that a run
// resumed from it continues exactly as if it had not been stopped.
std::string FormatCheckpoint(const Checkpoint& checkpoint);

// Parses FormatCheckpoint's text. 0, or -1 when anything is missing, malformed or not finite.
int ParseCheckpoint(const std::string& text, Checkpoint* checkpoint);

// Size of the unit-information record and the offsets the client reads.
inline constexpr uint64_t kUnitInfoSize = 512;
inline constexpr uint64_t kUnitInfoNameOffset = 4;
inline constexpr uint64_t kUnitInfoTotalOffset = 84;
inline constexpr uint64_t kUnitInfoDoneOffset = 88;
inline constexpr uint32_t kUnitInfoVersion = 1;

// The record: version at 0, the name (cut to fit before byte 84, zero-terminated) at 4, total steps
// at 84, steps done at 88, little-endian; every other byte zero.
std::array<uint8_t, kUnitInfoSize> EncodeUnitInfo(const std::string& name, uint32_t total, uint32_t done);

}  // namespace samplecore
