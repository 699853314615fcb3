#pragma once
// Lennard-Jones particles in a cubic periodic box (reduced units: sigma, epsilon and mass are 1),
// integrated with velocity Verlet. The pair potential is truncated at the cut-off and shifted so that
// it is continuous there; distances use the minimum image.
#include <cstdint>
#include <vector>

namespace samplecore {

// The shifted pair potential at squared distance r2 (0 at and beyond the cut-off).
double LjPairPotential(double r2, double cutoff);

// Potential energy of the configuration (3 coordinates per particle).
double LjPotentialEnergy(const std::vector<double>& positions, double box, double cutoff);
// Kinetic energy of the velocities (3 components per particle).
double KineticEnergy(const std::vector<double>& velocities);

class LjSystem {
 public:
  // positions and velocities hold 3 values per particle; positions are wrapped into [0, box).
  LjSystem(double box, double cutoff, std::vector<double> positions, std::vector<double> velocities);

  // One velocity Verlet step of length dt.
  void Step(double dt);

  // Potential energy of the current positions (kept from the last force evaluation).
  double Potential() const { return potential_; }
  double Kinetic() const { return KineticEnergy(velocities_); }
  const std::vector<double>& Positions() const { return positions_; }
  const std::vector<double>& Velocities() const { return velocities_; }

 private:
  void ComputeForces();

  double box_;
  double cutoff_;
  std::vector<double> positions_;
  std::vector<double> velocities_;
  std::vector<double> forces_;
  double potential_ = 0.0;
};

}  // namespace samplecore
