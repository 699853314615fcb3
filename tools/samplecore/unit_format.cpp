/*
 * Converts work units and results between structs and their binary files, and refuses files that
 * don't hold together. An encoder lets StartFile make a zeroed buffer with the shared fields and
 * particle data, stores its own header fields and calls Seal. A decoder checks kind, particle
 * count and exact size before it hashes or reads particle data, fills a local struct and moves it
 * to the caller only when everything passed. The stored digest covers the particle data alone, so
 * damage to a header field is noticed only where a check on its value fails.
 */
#include "samplecore/unit_format.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/byte_order.h"

namespace samplecore {

namespace {

// Differs from the results magic in the last byte, so neither decoder takes the other kind of
// file.
constexpr uint8_t kUnitMagic[4] = {'Q', 'W', 'K', 'U'};
constexpr uint8_t kResultsMagic[4] = {'Q', 'W', 'K', 'R'};

// Field offsets shared by both headers.
constexpr uint64_t kOffMagic = 0;
constexpr uint64_t kOffVersion = 4;
constexpr uint64_t kOffName = 8;
constexpr uint64_t kOffDigest = 128;
// Unit header.
constexpr uint64_t kOffParticles = 72;
constexpr uint64_t kOffSteps = 76;
constexpr uint64_t kOffSizeFactor = 80;
constexpr uint64_t kOffReport = 84;
constexpr uint64_t kOffDt = 88;
constexpr uint64_t kOffBox = 96;
constexpr uint64_t kOffCutoff = 104;
constexpr uint64_t kOffScenario = 112;
constexpr uint64_t kOffExitCode = 116;
// The last field of the unit header ends at byte 124; bytes 124 to 127 stay zero from StartFile
// and are not read.
constexpr uint64_t kOffRunTime = 120;
// Results header.
constexpr uint64_t kOffUnitDigest = 72;
// From byte 72 up to the digest the two headers differ, so these offsets mean something only after
// KindMatches has passed.
constexpr uint64_t kOffResParticles = 80;
constexpr uint64_t kOffStepsDone = 84;
constexpr uint64_t kOffEnergies = 88;  // four binary64: initial PE, KE, final PE, KE
// The energies end at 88 + 32 = 120; the other 8 bytes before the digest at 128 are unused and
// stay zero.
static_assert(kOffEnergies + 4 * 8 + 8 == kOffDigest, "results header ends with its digest");
static_assert(kOffDigest + 8 == kHeaderSize, "particle data follows the digest");
static_assert(kOffName + kNameFieldSize == kOffParticles, "the name field ends where the counts begin");
// A hundredth of the run between reports by default.
constexpr uint32_t kDefaultReports = 100;

uint32_t Load32(const uint8_t* p) {
  uint32_t v = 0;
  v3Load32LE(&v, p);
  return v;
}
uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  v3Load64LE(&v, p);
  return v;
}
// Copies the bit pattern as it is, so NaN and infinity come through and the callers must test for
// them where they matter.
double LoadDouble(const uint8_t* p) { return std::bit_cast<double>(Load64(p)); }
void StoreDouble(uint8_t* p, double v) { v3Store64LE(p, std::bit_cast<uint64_t>(v)); }

// Computed in 64 bits. 2 particles give 136 + 96 = 232 bytes, the maximum of 40,000 gives
// 1,920,136, which is below 2 MiB.
uint64_t FileSize(uint32_t particles) { return kHeaderSize + kParticleBytes * particles; }

// Reads the name field: printable ASCII up to the first zero byte, which must lie inside the field.
bool LoadName(const uint8_t* field, std::string* name) {
  // The search stops at the end of the field, so a name without a terminator can't run into the
  // counts behind it. An empty name passes.
  const void* end = std::memchr(field, 0, kNameFieldSize);
  if (end == nullptr) return false;
  name->assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
  for (char c : *name) {
    // Bytes from 0x80 up are refused whether char is signed (they are below 0x20) or unsigned
    // (above 0x7E).
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void StoreName(uint8_t* field, const std::string& name) {
  // A name of 70 characters is cut to 63. The terminator isn't written here: it is a zero byte
  // already in StartFile's buffer.
  uint64_t length = name.size() < kNameFieldSize ? name.size() : kNameFieldSize - 1;
  std::memcpy(field, name.data(), length);
}

// The caller must have checked the file size against particles. On failure the vectors are already
// filled, so the decoders pass those of a local struct.
bool LoadParticles(const uint8_t* data, uint32_t particles, std::vector<double>* positions,
                   std::vector<double>* velocities) {
  uint64_t values = 3ULL * particles;
  positions->resize(values);
  velocities->resize(values);
  // All positions come first, then all velocities: with 2 particles, bytes 136 to 183 and 184 to
  // 231.
  const uint8_t* p = data + kHeaderSize;
  for (uint64_t i = 0; i < values; ++i, p += 8) (*positions)[i] = LoadDouble(p);
  for (uint64_t i = 0; i < values; ++i, p += 8) (*velocities)[i] = LoadDouble(p);
  // A single NaN or infinity would spread to other particles through the forces, so the whole file
  // is refused.
  for (uint64_t i = 0; i < values; ++i) {
    if (!std::isfinite((*positions)[i]) || !std::isfinite((*velocities)[i])) return false;
  }
  return true;
}

void StoreParticles(uint8_t* data, uint32_t particles, const std::vector<double>& positions,
                    const std::vector<double>& velocities) {
  uint64_t values = 3ULL * particles;
  uint8_t* p = data + kHeaderSize;
  // A vector that is too short is filled up with zeros and surplus values are dropped, so the file
  // length depends on particles alone.
  for (uint64_t i = 0; i < values; ++i, p += 8) StoreDouble(p, i < positions.size() ? positions[i] : 0.0);
  for (uint64_t i = 0; i < values; ++i, p += 8) StoreDouble(p, i < velocities.size() ? velocities[i] : 0.0);
}

bool PositiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

// A file of either kind with the fields they share: magic, version, name and the particle data.
std::vector<uint8_t> StartFile(const uint8_t* magic, const std::string& name, uint32_t particles,
                               const std::vector<double>& positions, const std::vector<double>& velocities) {
  // The zero fill matters: name terminator, unused header bytes and the digest field rely on it.
  std::vector<uint8_t> out(FileSize(particles), 0);
  std::memcpy(out.data() + kOffMagic, magic, 4);
  v3Store32LE(out.data() + kOffVersion, kFormatVersion);
  StoreName(out.data() + kOffName, name);
  StoreParticles(out.data(), particles, positions, velocities);
  return out;
}

// Writes the digest of the particle data; the last step of making a file.
void Seal(std::vector<uint8_t>* out) {
  // Must come after the particle data is stored. Header fields are outside the digest and don't
  // affect it.
  v3Store64LE(out->data() + kOffDigest, Fnv1a64(out->data() + kHeaderSize, out->size() - kHeaderSize));
}

bool DigestMatches(const uint8_t* data, uint64_t size) {
  // size must be at least kHeaderSize, or the subtraction would wrap to a huge length.
  return Load64(data + kOffDigest) == Fnv1a64(data + kHeaderSize, size - kHeaderSize);
}

// The magic and the version; size must cover them.
bool KindMatches(const uint8_t* data, const uint8_t* magic) {
  return std::memcmp(data + kOffMagic, magic, 4) == 0 && Load32(data + kOffVersion) == kFormatVersion;
}

}  // namespace

uint64_t Fnv1a64(const void* data, uint64_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t h = 0xCBF29CE484222325ULL;
  // The xor before the multiplication makes this the 1a variant; the product wraps modulo 2^64 by
  // design. Size 0 returns the start value.
  for (uint64_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ULL;
  return h;
}

uint32_t TotalSteps(const WorkUnit& unit) {
  uint64_t factor = unit.sizeFactor == 0 ? 1 : unit.sizeFactor;
  // Two 32-bit factors can't overflow 64 bits. A factor of 3 with 2,000,000,000 steps gives
  // 6,000,000,000, which is over 4,294,967,295 and so returns 0.
  uint64_t total = factor * unit.steps;
  return total > 0xFFFFFFFFULL ? 0 : static_cast<uint32_t>(total);
}

uint32_t ReportInterval(const WorkUnit& unit) {
  // 1,000 steps give an interval of 10. 50 steps give 0 by integer division, which the next line
  // raises to 1, because Compute takes a remainder by it.
  uint32_t interval = unit.reportInterval != 0 ? unit.reportInterval : TotalSteps(unit) / kDefaultReports;
  return interval == 0 ? 1 : interval;
}

int DecodeUnit(const uint8_t* data, uint64_t size, WorkUnit* unit) {
  // Eight bytes are enough to tell the kind, so a short foreign file counts as unknown, while one
  // with the right start but cut inside the header counts as corrupt.
  if (data == nullptr || unit == nullptr || size < kOffVersion + 4) return kExitFormatUnknown;
  if (!KindMatches(data, kUnitMagic)) return kExitFormatUnknown;
  if (size < kHeaderSize) return kExitCorrupt;
  WorkUnit u;
  u.particles = Load32(data + kOffParticles);
  // The size must match exactly, so trailing bytes are refused too. The digest and particle reads
  // below rely on this check.
  if (u.particles < 2 || u.particles > kMaxParticles || size != FileSize(u.particles)) return kExitCorrupt;
  if (!DigestMatches(data, size)) return kExitNotValidated;
  if (!LoadName(data + kOffName, &u.name)) return kExitCorrupt;
  u.steps = Load32(data + kOffSteps);
  u.sizeFactor = Load32(data + kOffSizeFactor);
  u.reportInterval = Load32(data + kOffReport);
  u.dt = LoadDouble(data + kOffDt);
  u.box = LoadDouble(data + kOffBox);
  u.cutoff = LoadDouble(data + kOffCutoff);
  u.scenario = Load32(data + kOffScenario);
  u.exitCode = static_cast<int32_t>(Load32(data + kOffExitCode));
  u.runTimeMs = Load32(data + kOffRunTime);
  // A total of 0 here means that steps times the factor overflowed. The scenario limit makes the
  // later cast to Scenario yield a named value.
  if (u.steps == 0 || TotalSteps(u) == 0 || u.scenario >= kScenarioCount) return kExitCorrupt;
  // A cut-off of exactly half the box passes: 5 in a box of 10.
  if (!PositiveFinite(u.dt) || !PositiveFinite(u.box) || !PositiveFinite(u.cutoff) || u.cutoff > u.box / 2) {
    return kExitCorrupt;
  }
  // Comes last, and *unit is assigned only after it, so the caller's unit is untouched on every
  // failure.
  if (!LoadParticles(data, u.particles, &u.positions, &u.velocities)) return kExitCorrupt;
  *unit = std::move(u);
  return 0;
}

// Ranges are not checked: a unit with 0 steps is encoded as it is, and DecodeUnit refuses it.
std::vector<uint8_t> EncodeUnit(const WorkUnit& unit) {
  std::vector<uint8_t> out =
      StartFile(kUnitMagic, unit.name, unit.particles, unit.positions, unit.velocities);
  uint8_t* d = out.data();
  v3Store32LE(d + kOffParticles, unit.particles);
  v3Store32LE(d + kOffSteps, unit.steps);
  v3Store32LE(d + kOffSizeFactor, unit.sizeFactor);
  v3Store32LE(d + kOffReport, unit.reportInterval);
  StoreDouble(d + kOffDt, unit.dt);
  StoreDouble(d + kOffBox, unit.box);
  StoreDouble(d + kOffCutoff, unit.cutoff);
  v3Store32LE(d + kOffScenario, unit.scenario);
  // Negative codes survive the round trip: -1 is stored as 0xFFFFFFFF and cast back to -1.
  v3Store32LE(d + kOffExitCode, static_cast<uint32_t>(unit.exitCode));
  v3Store32LE(d + kOffRunTime, unit.runTimeMs);
  Seal(&out);
  return out;
}

std::vector<uint8_t> EncodeResults(const Results& results) {
  std::vector<uint8_t> out =
      StartFile(kResultsMagic, results.name, results.particles, results.positions, results.velocities);
  uint8_t* d = out.data();
  v3Store64LE(d + kOffUnitDigest, results.unitDigest);
  v3Store32LE(d + kOffResParticles, results.particles);
  v3Store32LE(d + kOffStepsDone, results.stepsDone);
  // The order, initial before final and potential before kinetic, must match DecodeResults.
  StoreDouble(d + kOffEnergies, results.initialPotential);
  StoreDouble(d + kOffEnergies + 8, results.initialKinetic);
  StoreDouble(d + kOffEnergies + 16, results.finalPotential);
  StoreDouble(d + kOffEnergies + 24, results.finalKinetic);
  Seal(&out);
  return out;
}

int DecodeResults(const uint8_t* data, uint64_t size, Results* results) {
  // An empty results file, as one scenario leaves, fails here because of its size.
  if (data == nullptr || results == nullptr || size < kHeaderSize) return -1;
  if (!KindMatches(data, kResultsMagic)) return -1;
  Results r;
  r.particles = Load32(data + kOffResParticles);
  // Unlike a unit, results may have 0 or 1 particles; only the upper limit and the exact size are
  // checked.
  if (r.particles > kMaxParticles || size != FileSize(r.particles)) return -1;
  if (!DigestMatches(data, size)) return -1;
  if (!LoadName(data + kOffName, &r.name)) return -1;
  r.unitDigest = Load64(data + kOffUnitDigest);
  r.stepsDone = Load32(data + kOffStepsDone);
  r.initialPotential = LoadDouble(data + kOffEnergies);
  r.initialKinetic = LoadDouble(data + kOffEnergies + 8);
  r.finalPotential = LoadDouble(data + kOffEnergies + 16);
  r.finalKinetic = LoadDouble(data + kOffEnergies + 24);
  // Positions and velocities must be finite, while the four energies are taken as stored.
  if (!LoadParticles(data, r.particles, &r.positions, &r.velocities)) return -1;
  *results = std::move(r);
  return 0;
}

}  // namespace samplecore
