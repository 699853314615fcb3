#pragma once

// The steering entries of the state file (steer/state_file.h): what the client is doing about its
// core, read back the same way by every reader. The schedule's entries join them once policies are
// in force.

#include <string>
#include <vector>

#include "steer/state_file.h"

// What the client does with its core.
enum class SteerState {
  kRunning,    // it computes (or fetches, or returns results) as it would unsteered
  kPaused,     // the core is frozen and nothing new is fetched or started
  kFinishing,  // the current unit is computed to its end, its result returned, and the client ends
};

struct SteeringFacts {
  SteerState state = SteerState::kRunning;
  std::vector<std::string> pausedBy;  // who holds the pause: "manual", "battery", ...; empty unless paused
  bool persist = false;               // a manual pause that a restart keeps
};

// "running", "paused", "finishing".
const char* SteerStateName(SteerState state);

// The entries that describe facts, each key present (empty values remove a key from the publisher's
// table).
StateEntries SteeringEntries(const SteeringFacts& facts);

// The steering facts among a file's entries. false (and *why) when the state key is missing or
// names no known state.
bool ReadSteeringEntries(const StateEntries& entries, SteeringFacts* facts, std::string* why);
