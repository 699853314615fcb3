#pragma once
// The sample core's binary files: the work unit it computes and the results it writes. Both are
// little-endian, laid out field by field; docs/unit_format.md is the reference a project server
// generates and checks them by.
#include <cstdint>
#include <string>
#include <vector>

namespace samplecore {

// Fixed header of both files; the particle data follows it.
inline constexpr uint64_t kHeaderSize = 136;
// Bytes per particle in both files: position and velocity, three binary64 components each.
inline constexpr uint64_t kParticleBytes = 48;
// Largest particle count: keeps either file within the 2 MiB a unit or a result may carry.
inline constexpr uint32_t kMaxParticles = 40000;
// Room for the unit name in both headers (63 characters and the terminator).
inline constexpr uint64_t kNameFieldSize = 64;
inline constexpr uint32_t kFormatVersion = 1;

// Scenario codes of a unit (what the core is asked to do besides computing).
enum class Scenario : uint32_t {
  kNormal = 0,
  kExitAtOnce = 1,    // exit with the unit's exit code without computing
  kCrash = 2,         // abort after the first progress report
  kHang = 3,          // stop working and ignore signals after the first progress report
  kNoResults = 4,     // compute, but leave no results file
  kEmptyResults = 5,  // compute, then write an empty results file
};
inline constexpr uint32_t kScenarioCount = 6;

// Exit codes the core gives for unit files it cannot use.
inline constexpr int kExitFormatUnknown = 111;  // wrong magic or version
inline constexpr int kExitNotValidated = 112;   // digest does not match the particle data
inline constexpr int kExitCorrupt = 113;        // sizes, counts or reals out of range

struct WorkUnit {
  std::string name;
  uint32_t particles = 0;
  uint32_t steps = 0;
  uint32_t sizeFactor = 1;
  uint32_t reportInterval = 0;  // 0: a hundredth of the run
  double dt = 0.0;
  double box = 0.0;
  double cutoff = 0.0;
  uint32_t scenario = 0;
  int32_t exitCode = 100;
  uint32_t runTimeMs = 0;
  std::vector<double> positions;   // 3 per particle
  std::vector<double> velocities;  // 3 per particle
};

struct Results {
  std::string name;
  uint64_t unitDigest = 0;
  uint32_t particles = 0;
  uint32_t stepsDone = 0;
  double initialPotential = 0.0;
  double initialKinetic = 0.0;
  double finalPotential = 0.0;
  double finalKinetic = 0.0;
  std::vector<double> positions;
  std::vector<double> velocities;
};

// 64-bit FNV-1a of size bytes.
uint64_t Fnv1a64(const void* data, uint64_t size);

// Steps the unit asks for: steps times the size factor (0 counting as 1). 0 when that overflows 32 bits.
uint32_t TotalSteps(const WorkUnit& unit);
// Steps between progress reports (at least 1).
uint32_t ReportInterval(const WorkUnit& unit);

// Decodes and checks a unit file. 0, or kExitFormatUnknown, kExitNotValidated or kExitCorrupt.
int DecodeUnit(const uint8_t* data, uint64_t size, WorkUnit* unit);
// Encodes a unit, digest included (tests and tools that make units).
std::vector<uint8_t> EncodeUnit(const WorkUnit& unit);

std::vector<uint8_t> EncodeResults(const Results& results);
// Decodes a results file, checking size, magic, version and digest. 0 or -1.
int DecodeResults(const uint8_t* data, uint64_t size, Results* results);

}  // namespace samplecore
