#include "client/steering.h"

#include <atomic>

#include "base/file_save.h"
#include "log/log.h"
#include "steer/state_publisher.h"
#include "steer/steering_state.h"

namespace {

std::atomic<bool> publishFailureTold{false};

void publish(const SteeringFacts& facts) {
  const int saved = StatePublish(SteeringEntries(facts));
  if (saved != 0 && !publishFailureTold.exchange(true)) {
    LogLevel(3, "Warning: could not write %s: %s; qwk-status will not see how the client is steered\n",
             kStateFileName, v3FileErrorText(saved));
  }
}

}  // namespace

void SteeringBegin() { publish(SteeringFacts{}); }

void SteeringEnd() { StateWithdraw(); }
