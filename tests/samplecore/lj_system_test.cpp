#include "samplecore/lj_system.h"

#include <gtest/gtest.h>

#include <cmath>

#include "samplecore/test_units.h"

namespace samplecore {
namespace {

// 4 (2.5^-12 - 2.5^-6): the potential's value at the usual cut-off, subtracted everywhere inside it.
constexpr double kShiftAt25 = -0.016316891136;

TEST(LjPairPotential, KnownValues) {
  struct Case {
    double r2;
    double expected;
  } cases[] = {
      {std::cbrt(2.0), -1.0 - kShiftAt25},  // the minimum, at r = 2^(1/6)
      {1.0, -kShiftAt25},                   // r = sigma: the unshifted potential is 0
      {0.25, 4.0 * (4096.0 - 64.0) - kShiftAt25},
      {6.25, 0.0},  // at the cut-off
      {9.0, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(LjPairPotential(c.r2, 2.5), c.expected, 1e-12) << c.r2;
}

TEST(LjSystem, PairAtTheMinimumFeelsNoForce) {
  double r = std::pow(2.0, 1.0 / 6.0);
  LjSystem system(10.0, 2.5, {1.0, 1.0, 1.0, 1.0 + r, 1.0, 1.0}, {0, 0, 0, 0, 0, 0});
  system.Step(0.01);
  EXPECT_NEAR(system.Positions()[3], 1.0 + r, 1e-12);
  EXPECT_NEAR(system.Velocities()[0], 0.0, 1e-12);
  EXPECT_NEAR(system.Potential(), -1.0 - kShiftAt25, 1e-12);
}

TEST(LjSystem, RepulsivePairMovesApartSymmetrically) {
  // At r = 1 the force is 24 (2 - 1) = 24 along the line of centres.
  LjSystem system(10.0, 2.5, {4.0, 5.0, 5.0, 5.0, 5.0, 5.0}, {0, 0, 0, 0, 0, 0});
  double dt = 0.001;
  system.Step(dt);
  EXPECT_NEAR(system.Positions()[0], 4.0 - 0.5 * dt * 24.0 * dt, 1e-12);
  EXPECT_NEAR(system.Positions()[3], 5.0 + 0.5 * dt * 24.0 * dt, 1e-12);
  EXPECT_LT(system.Velocities()[0], 0.0);
  EXPECT_EQ(system.Velocities()[0] + system.Velocities()[3], 0.0);
  EXPECT_EQ(system.Positions()[1], 5.0);
}

TEST(LjSystem, PairsInteractAcrossThePeriodicBoundary) {
  // 0.25 and 9.25 are one unit apart through the face at 0 = 10.
  std::vector<double> positions = {0.25, 5.0, 5.0, 9.25, 5.0, 5.0};
  EXPECT_NEAR(LjPotentialEnergy(positions, 10.0, 2.5), -kShiftAt25, 1e-12);
  LjSystem system(10.0, 2.5, positions, {0, 0, 0, 0, 0, 0});
  EXPECT_NEAR(system.Potential(), -kShiftAt25, 1e-12);
  system.Step(0.001);
  // Pushed apart: the first particle moves towards the middle, the second towards the face.
  EXPECT_GT(system.Positions()[0], 0.25);
  EXPECT_LT(system.Positions()[3], 9.25);
}

TEST(LjSystem, PositionsAreWrappedIntoTheBox) {
  LjSystem system(10.0, 2.5, {-0.5, 10.5, 25.0, 5.0, 5.0, 5.0}, {0, 0, 0, 0, 0, 0});
  EXPECT_NEAR(system.Positions()[0], 9.5, 1e-12);
  EXPECT_NEAR(system.Positions()[1], 0.5, 1e-12);
  EXPECT_NEAR(system.Positions()[2], 5.0, 1e-12);
  LjSystem moving(10.0, 2.5, {9.99, 5.0, 5.0, 2.0, 5.0, 5.0}, {5.0, 0, 0, 0, 0, 0});
  moving.Step(0.01);
  EXPECT_GE(moving.Positions()[0], 0.0);
  EXPECT_LT(moving.Positions()[0], 0.1);
}

TEST(LjSystem, VelocityVerletConservesEnergyAndMomentumOnALattice) {
  WorkUnit unit = LatticeUnit("lattice", 3, 0);
  LjSystem system(unit.box, unit.cutoff, unit.positions, unit.velocities);
  double start = system.Potential() + system.Kinetic();
  EXPECT_NEAR(system.Potential(), LjPotentialEnergy(unit.positions, unit.box, unit.cutoff), 1e-9);
  for (int i = 0; i < 1000; ++i) system.Step(unit.dt);
  double end = system.Potential() + system.Kinetic();
  // The lattice melts: energy moves from kinetic to potential and back, the sum stays.
  EXPECT_GT(std::fabs(system.Kinetic() - KineticEnergy(unit.velocities)), 1.0);
  EXPECT_LT(std::fabs(end - start) / unit.particles, 1e-3);
  for (int c = 0; c < 3; ++c) {
    double momentum = 0.0;
    for (uint32_t p = 0; p < unit.particles; ++p) momentum += system.Velocities()[3 * p + c];
    EXPECT_LT(std::fabs(momentum), 1e-9) << c;
  }
  EXPECT_NEAR(system.Potential(), LjPotentialEnergy(system.Positions(), unit.box, unit.cutoff), 1e-9);
}

}  // namespace
}  // namespace samplecore
