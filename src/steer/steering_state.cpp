/*
 * Translates SteeringFacts into the entries handed to the state file and reads them back. The
 * state is required when reading; the other two entries may be absent and then mean nobody holds a
 * pause and nothing persists.
 */
#include "steer/steering_state.h"

namespace {

constexpr const char* kKeyState = "steer.state";
constexpr const char* kKeyPausedBy = "steer.paused_by";
constexpr const char* kKeyPersist = "steer.persist";
constexpr const char* kYes = "yes";

constexpr SteerState kStates[] = {SteerState::kRunning, SteerState::kPaused, SteerState::kFinishing};

// {"manual", "battery"} becomes "manual,battery". A word must not hold a comma itself, or split
// would return it as two.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : ",") + word;
  return out;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    // Empty pieces are dropped, so "manual,,battery" gives two words.
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

const char* SteerStateName(SteerState state) {
  switch (state) {
    case SteerState::kRunning:
      return "running";
    case SteerState::kPaused:
      return "paused";
    case SteerState::kFinishing:
      return "finishing";
  }
  return "running";
}

StateEntries SteeringEntries(const SteeringFacts& facts) {
  // With no pause holder and persist false, the last two values are empty, which makes
  // StatePublish remove those keys left from an earlier pause.
  return {{kKeyState, SteerStateName(facts.state)},
          {kKeyPausedBy, joined(facts.pausedBy)},
          {kKeyPersist, facts.persist ? kYes : ""}};
}

bool ReadSteeringEntries(const StateEntries& entries, SteeringFacts* facts, std::string* why) {
  *facts = SteeringFacts{};
  const std::string* state = StateFind(entries, kKeyState);
  if (state == nullptr) {
    *why = std::string("it has no ") + kKeyState;
    return false;
  }
  bool known = false;
  for (const SteerState candidate : kStates) {
    // Comparing with SteerStateName keeps a single spelling for writer and reader; a new state
    // must also be added to kStates to be recognised.
    if (*state == SteerStateName(candidate)) {
      facts->state = candidate;
      known = true;
    }
  }
  if (!known) {
    *why = std::string(kKeyState) + " \"" + *state + "\" is no state this reader knows";
    return false;
  }
  if (const std::string* by = StateFind(entries, kKeyPausedBy)) facts->pausedBy = split(*by);
  if (const std::string* persist = StateFind(entries, kKeyPersist)) facts->persist = *persist == kYes;
  return true;
}
