#include "queue/pending_saves.h"

#include "base/file_save.h"
#include "base/thread.h"
#include "base/v3_time.h"
#include "config/config_store.h"
#include "log/log.h"
#include "log/save_report.h"
#include "queue/retry_backoff.h"

namespace {

// Due times are read on the monotonic clock, so that a wall clock set back or forward neither
// postpones a retry nor brings it forward.
struct RetryTimer {
  bool running = false;
  uint64_t dueMs = 0;
  RetryBackoff backoff;
};

// The client thread's own timer; no other thread touches it.
RetryTimer& timer() {
  static RetryTimer t;
  return t;
}

bool configSaveOwed() { return SaveFailureCode(kClientConfigFileName) != 0; }

// Sets the next retry one back-off wait from now, starting the sequence when it is not running.
void schedule(RetryTimer& t) {
  if (!t.running) {
    t.backoff.Start(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs);
    t.running = true;
  }
  t.dueMs = v3MonotonicMs() + t.backoff.NextWaitMs();
}

void retryOwed(WorkQueue* queue) {
  if (QueueSaveOwed()) QueueSave(queue);
  if (configSaveOwed()) v3ConfigSave(&ClientConfig(), kClientConfigFileName);
}

}  // namespace

bool QueueSaveOwed() { return SaveFailureCode(QueueFilePath()) != 0; }

void RetryOwedSavesWhenDue(WorkQueue* queue) {
  RetryTimer& t = timer();
  if (!QueueSaveOwed() && !configSaveOwed()) {
    t.running = false;
    return;
  }
  if (!t.running) {
    schedule(t);
    return;
  }
  if (v3MonotonicMs() < t.dueMs) return;
  retryOwed(queue);
  if (QueueSaveOwed() || configSaveOwed()) {
    schedule(t);
  } else {
    t.running = false;
  }
}

void WaitUntilQueueSaved(WorkQueue* queue) {
  if (!QueueSaveOwed()) return;
  LogLevel(3, "- No new work is fetched until %s can be saved (%s)\n", QueueFilePath(),
           v3FileErrorText(SaveFailureCode(QueueFilePath())));
  RetryTimer& t = timer();
  while (QueueSaveOwed()) {
    if (!t.running) schedule(t);
    const uint64_t atMs = v3MonotonicMs();
    if (atMs < t.dueMs) v3Sleep(t.dueMs - atMs);
    retryOwed(queue);
    if (QueueSaveOwed()) schedule(t);
  }
  t.running = configSaveOwed();
}
