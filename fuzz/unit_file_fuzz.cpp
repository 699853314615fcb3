// The sample core's unit and results files: DecodeUnit and DecodeResults on arbitrary bytes. What
// decodes must encode to a file that decodes to the same values again.

#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "samplecore/unit_format.h"

namespace {

// Compares bit patterns instead of values, so a NaN matches itself while 0.0 and -0.0 count as
// different. Empty vectors skip memcmp because data() may then be null.
bool SameReals(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  // Gives the vector storage even when size is 0, so the decoders get a real pointer with a zero
  // length.
  input.reserve(1);

  samplecore::WorkUnit unit;
  if (samplecore::DecodeUnit(input.data(), size, &unit) == 0) {
    FUZZ_CHECK(unit.particles <= samplecore::kMaxParticles);
    // 3ULL widens the product to 64 bits, so a large particle count cannot wrap and match a short
    // vector.
    FUZZ_CHECK(unit.positions.size() == 3ULL * unit.particles);
    FUZZ_CHECK(unit.velocities.size() == 3ULL * unit.particles);
    FUZZ_CHECK(unit.name.size() < samplecore::kNameFieldSize);
    // The result is dropped; the call only has to survive every unit that decodes.
    samplecore::TotalSteps(unit);
    FUZZ_CHECK(samplecore::ReportInterval(unit) >= 1);
    // The new bytes are decoded again but not compared with the input, so only the values must
    // survive the round trip.
    std::vector<uint8_t> again = samplecore::EncodeUnit(unit);
    samplecore::WorkUnit back;
    FUZZ_CHECK(samplecore::DecodeUnit(again.data(), again.size(), &back) == 0);
    FUZZ_CHECK(back.name == unit.name && back.particles == unit.particles && back.steps == unit.steps);
    FUZZ_CHECK(back.scenario == unit.scenario && back.exitCode == unit.exitCode);
    FUZZ_CHECK(SameReals(back.positions, unit.positions) && SameReals(back.velocities, unit.velocities));
  }

  // The same bytes go to the results decoder whether or not they passed as a unit.
  samplecore::Results results;
  if (samplecore::DecodeResults(input.data(), size, &results) == 0) {
    FUZZ_CHECK(results.positions.size() == 3ULL * results.particles);
    FUZZ_CHECK(results.name.size() < samplecore::kNameFieldSize);
    std::vector<uint8_t> again = samplecore::EncodeResults(results);
    samplecore::Results back;
    FUZZ_CHECK(samplecore::DecodeResults(again.data(), again.size(), &back) == 0);
    FUZZ_CHECK(back.name == results.name && back.unitDigest == results.unitDigest);
    FUZZ_CHECK(SameReals(back.positions, results.positions));
  }
  return 0;
}
