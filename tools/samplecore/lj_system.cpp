/*
 * Moves particles through a periodic box under a truncated and shifted pair potential. The
 * constructor wraps the positions and computes the first forces, because a Step begins with the
 * forces left by the evaluation before it and ends with a fresh one. The free functions give the
 * energies straight from coordinates or velocities, without an LjSystem.
 */
#include "samplecore/lj_system.h"

#include <cmath>
#include <utility>

namespace samplecore {

namespace {

// Rounding down also brings negative coordinates into the box: with a box of 10, -1 becomes -1 -
// 10 * (-1) = 9.
double Wrap(double x, double box) {
  double w = x - box * std::floor(x / box);
  // Rounding can land a coordinate just below 0 exactly on the box side.
  return w >= box ? 0.0 : w;
}

// Works for any distance, so LjPotentialEnergy needs no wrapped positions: with a box of 10, 27
// becomes 27 - 30 = -3.
double MinimumImage(double d, double box) { return d - box * std::round(d / box); }

// The same for two coordinates already wrapped into [0, box), whose difference lies within one box.
double NearImage(double d, double box) {
  // One shift is enough within one box: with a box of 10, 8 becomes -2.
  if (d > 0.5 * box) return d - box;
  if (d < -0.5 * box) return d + box;
  return d;
}

// Takes the squared distance, which saves a square root. It must not be 0, since it is divided by.
double Unshifted(double r2) {
  double inv6 = 1.0 / (r2 * r2 * r2);
  return 4.0 * (inv6 * inv6 - inv6);
}

}  // namespace

double LjPairPotential(double r2, double cutoff) {
  double rc2 = cutoff * cutoff;
  if (r2 >= rc2) return 0.0;
  return Unshifted(r2) - Unshifted(rc2);
}

double LjPotentialEnergy(const std::vector<double>& positions, double box, double cutoff) {
  size_t n = positions.size() / 3;
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      double r2 = 0.0;
      for (size_t k = 0; k < 3; ++k) {
        double d = MinimumImage(positions[3 * i + k] - positions[3 * j + k], box);
        r2 += d * d;
      }
      total += LjPairPotential(r2, cutoff);
    }
  }
  return total;
}

double KineticEnergy(const std::vector<double>& velocities) {
  double sum = 0.0;
  for (double v : velocities) sum += v * v;
  return 0.5 * sum;
}

LjSystem::LjSystem(double box, double cutoff, std::vector<double> positions, std::vector<double> velocities)
    : box_(box), cutoff_(cutoff), positions_(std::move(positions)), velocities_(std::move(velocities)) {
  // NearImage relies on this: it corrects by one box length at most.
  for (double& x : positions_) x = Wrap(x, box_);
  // Missing velocities start at 0 and surplus ones are dropped.
  velocities_.resize(positions_.size(), 0.0);
  forces_.assign(positions_.size(), 0.0);
  ComputeForces();
}

void LjSystem::ComputeForces() {
  size_t n = positions_.size() / 3;
  double rc2 = cutoff_ * cutoff_;
  // Subtracting a constant makes the energy reach 0 at the cut-off and leaves the forces
  // unchanged.
  double shift = Unshifted(rc2);
  double potential = 0.0;
  forces_.assign(positions_.size(), 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double* xi = &positions_[3 * i];
    // Each pair is visited once and only with its nearest image, so a cut-off above half the box
    // would leave out interactions with further images.
    for (size_t j = i + 1; j < n; ++j) {
      const double* xj = &positions_[3 * j];
      double d[3];
      double r2 = 0.0;
      for (size_t k = 0; k < 3; ++k) {
        d[k] = NearImage(xi[k] - xj[k], box_);
        r2 += d[k] * d[k];
      }
      if (r2 >= rc2) continue;
      double inv2 = 1.0 / r2;
      double inv6 = inv2 * inv2 * inv2;
      potential += 4.0 * (inv6 * inv6 - inv6) - shift;
      // F_ij = 24 (2 r^-14 - r^-8) d_ij, pushing i away from j when repulsive.
      double scale = 24.0 * inv2 * inv6 * (2.0 * inv6 - 1.0);
      // Equal and opposite shares keep the total momentum constant, apart from rounding.
      for (size_t k = 0; k < 3; ++k) {
        forces_[3 * i + k] += scale * d[k];
        forces_[3 * j + k] -= scale * d[k];
      }
    }
  }
  potential_ = potential;
}

void LjSystem::Step(double dt) {
  double half = 0.5 * dt;
  for (size_t i = 0; i < positions_.size(); ++i) {
    // Half a kick with the old forces, then the move with the new velocity. The second half kick
    // needs the forces at the new positions, so ComputeForces must run between the two loops, once
    // all particles have moved.
    velocities_[i] += half * forces_[i];
    positions_[i] = Wrap(positions_[i] + dt * velocities_[i], box_);
  }
  ComputeForces();
  for (size_t i = 0; i < velocities_.size(); ++i) velocities_[i] += half * forces_[i];
}

}  // namespace samplecore
