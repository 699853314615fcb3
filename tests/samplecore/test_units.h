#pragma once
// Work units for the tests: particles on a face-centred cubic lattice with random velocities of zero
// total momentum, as a project server makes them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "samplecore/unit_format.h"

namespace samplecore {

// cells^3 fcc cells (4 particles each) at reduced density 0.8 and temperature about 1.
inline WorkUnit LatticeUnit(const std::string& name, uint32_t cells, uint32_t steps, uint32_t seed = 7) {
  WorkUnit unit;
  unit.name = name;
  unit.particles = 4 * cells * cells * cells;
  unit.steps = steps;
  unit.dt = 0.005;
  double side = std::cbrt(4.0 / 0.8);
  unit.box = side * cells;
  unit.cutoff = std::min(2.5, unit.box / 2);
  const double offsets[4][3] = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
  for (uint32_t i = 0; i < cells; ++i) {
    for (uint32_t j = 0; j < cells; ++j) {
      for (uint32_t k = 0; k < cells; ++k) {
        for (const auto& o : offsets) {
          unit.positions.push_back((i + o[0]) * side);
          unit.positions.push_back((j + o[1]) * side);
          unit.positions.push_back((k + o[2]) * side);
        }
      }
    }
  }
  std::mt19937_64 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  double mean[3] = {0, 0, 0};
  for (uint32_t p = 0; p < unit.particles; ++p) {
    for (int c = 0; c < 3; ++c) {
      double v = gauss(random);
      unit.velocities.push_back(v);
      mean[c] += v / unit.particles;
    }
  }
  for (uint32_t p = 0; p < unit.particles; ++p) {
    for (int c = 0; c < 3; ++c) unit.velocities[3 * p + c] -= mean[c];
  }
  return unit;
}

}  // namespace samplecore
