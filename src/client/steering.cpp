#include "client/steering.h"

#include <atomic>

#include "base/file_save.h"
#include "client/confinement_plan.h"
#include "log/log.h"
#include "steer/state_publisher.h"
#include "steer/steering_state.h"

namespace {

std::atomic<bool> publishFailureTold{false};

void publish(const SteeringFacts& facts, const StateEntries& more = {}) {
  StateEntries entries = SteeringEntries(facts);
  entries.insert(entries.end(), more.begin(), more.end());
  const int saved = StatePublish(entries);
  if (saved != 0 && !publishFailureTold.exchange(true)) {
    LogLevel(3, "Warning: could not write %s: %s; qwk-status will not see how the client is steered\n",
             kStateFileName, v3FileErrorText(saved));
  }
}

}  // namespace

// The confinement found at start-up goes into the first file and stays in the table.
void SteeringBegin() { publish(SteeringFacts{}, ConfinementStateEntries()); }

void SteeringEnd() { StateWithdraw(); }
