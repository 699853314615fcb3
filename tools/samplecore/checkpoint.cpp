/*
 * Writes the state of a run as XYZ text, reads it back, and builds the fixed-size record of a
 * unit's name and progress. FormatCheckpoint and ParseCheckpoint are two halves of one format: the
 * tag, the atom name, the keys and the order of the numbers must change in both, or saved
 * checkpoints no longer load. The parser fills a local object, so the caller's checkpoint changes
 * only on success.
 */
#include "samplecore/checkpoint.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/byte_order.h"

namespace samplecore {

namespace {

constexpr char kCommentTag[] = "qwk-samplecore";
constexpr char kAtomName[] = "Ar";
// Significant digits that carry a binary64 value through text unchanged.
constexpr int kRoundTripDigits = 17;
// Room for one real in text form.
constexpr size_t kRealText = 32;

// std::to_chars ignores the locale, so the decimal point stays a point. The longest form, such as
// -1.2345678901234567e-308, has 24 characters and fits, which is why the error code is not looked
// at.
void AppendReal(std::string* out, double value) {
  char text[kRealText];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, kRoundTripDigits);
  out->push_back(' ');
  out->append(text, result.ptr);
}

// std::from_chars also accepts "inf" and "nan", hence the last test. The end test refuses a token
// with a tail, such as 1.5x.
bool ParseReal(const std::string& token, double* value) {
  const char* end = token.data() + token.size();
  auto result = std::from_chars(token.data(), end, *value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(*value);
}

// For unsigned types std::from_chars takes no sign and skips no blanks, and it reports overflow:
// for a uint32_t both -1 and 4294967296 are refused instead of wrapping.
template <typename T>
bool ParseUnsigned(const std::string& text, T* value, int base = 10) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value, base);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// Reads "key=value" from a comment token.
bool Field(const std::string& token, const char* key, std::string* value) {
  size_t length = std::strlen(key);
  // The equals sign must follow the key at once, so steps=5 does not match "step". The size test
  // comes first and keeps token[length] inside the token.
  if (token.size() <= length || token.compare(0, length, key) != 0 || token[length] != '=') return false;
  *value = token.substr(length + 1);
  return true;
}

}  // namespace

std::string FormatCheckpoint(const Checkpoint& checkpoint) {
  size_t particles = checkpoint.positions.size() / 3;
  std::string out = std::to_string(particles) + "\n";
  char digest[17];
  // std::to_chars writes no leading zeros, so a digest of 0xab gets 14 of them below. The parser
  // refuses any length but 16.
  auto end = std::to_chars(digest, digest + 16, checkpoint.unitDigest, 16).ptr;
  std::string hex(digest, end);
  hex.insert(0, 16 - hex.size(), '0');
  // The name has no blanks inside the comment, so that it stays one token.
  std::string name = checkpoint.name;
  // The parser does not turn underscores back: "my unit" loads as "my_unit".
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  out += std::string(kCommentTag) + " unit=" + name + " digest=" + hex +
         " step=" + std::to_string(checkpoint.step) + " total=" + std::to_string(checkpoint.total) + "\n";
  for (size_t i = 0; i < particles; ++i) {
    out += kAtomName;
    for (size_t k = 0; k < 3; ++k) AppendReal(&out, checkpoint.positions[3 * i + k]);
    for (size_t k = 0; k < 3; ++k) {
      // Velocities that are missing are written as 0, so each row has its six numbers.
      AppendReal(&out, 3 * i + k < checkpoint.velocities.size() ? checkpoint.velocities[3 * i + k] : 0.0);
    }
    out += "\n";
  }
  return out;
}

int ParseCheckpoint(const std::string& text, Checkpoint* checkpoint) {
  if (checkpoint == nullptr) return -1;
  std::istringstream in(text);
  std::string line;
  uint32_t particles = 0;
  // A count of zero is refused, so text formatted from an empty checkpoint does not load.
  if (!std::getline(in, line) || !ParseUnsigned(line, &particles) || particles == 0) return -1;
  if (!std::getline(in, line)) return -1;
  Checkpoint c;
  std::istringstream comment(line);
  std::string token, value;
  if (!(comment >> token) || token != kCommentTag) return -1;
  bool haveName = false, haveDigest = false, haveStep = false, haveTotal = false;
  // The fields may come in any order and unknown ones are skipped. When a key is repeated, the
  // last one counts, also for whether it was valid.
  while (comment >> token) {
    if (Field(token, "unit", &value)) {
      c.name = value;
      haveName = true;
    } else if (Field(token, "digest", &value)) {
      haveDigest = value.size() == 16 && ParseUnsigned(value, &c.unitDigest, 16);
    } else if (Field(token, "step", &value)) {
      haveStep = ParseUnsigned(value, &c.step);
    } else if (Field(token, "total", &value)) {
      haveTotal = ParseUnsigned(value, &c.total);
    }
  }
  if (!haveName || !haveDigest || !haveStep || !haveTotal) return -1;
  c.positions.reserve(3ULL * particles);
  c.velocities.reserve(3ULL * particles);
  for (uint32_t i = 0; i < particles; ++i) {
    if (!std::getline(in, line)) return -1;
    std::istringstream row(line);
    if (!(row >> token) || token != kAtomName) return -1;
    double values[6];
    for (double& v : values) {
      if (!(row >> token) || !ParseReal(token, &v)) return -1;
    }
    // A seventh value makes the row malformed.
    if (row >> token) return -1;
    c.positions.insert(c.positions.end(), values, values + 3);
    c.velocities.insert(c.velocities.end(), values + 3, values + 6);
  }
  // Empty lines at the end are allowed; anything else means that the count and the rows disagree.
  while (std::getline(in, line)) {
    if (!line.empty()) return -1;
  }
  *checkpoint = std::move(c);
  return 0;
}

std::array<uint8_t, kUnitInfoSize> EncodeUnitInfo(const std::string& name, uint32_t total, uint32_t done) {
  std::array<uint8_t, kUnitInfoSize> record{};
  v3Store32LE(record.data(), kUnitInfoVersion);
  // 84 - 4 - 1 = 79 bytes. A longer name is cut there, and byte 83 keeps its initial zero as the
  // terminator.
  size_t room = kUnitInfoTotalOffset - kUnitInfoNameOffset - 1;
  std::memcpy(record.data() + kUnitInfoNameOffset, name.data(), name.size() < room ? name.size() : room);
  v3Store32LE(record.data() + kUnitInfoTotalOffset, total);
  v3Store32LE(record.data() + kUnitInfoDoneOffset, done);
  return record;
}

}  // namespace samplecore
