#include "queue/pending_saves.h"

#include "base/file_save.h"
#include "base/thread.h"
#include "base/v3_time.h"
#include "config/config_store.h"
#include "log/log.h"
#include "log/save_report.h"
#include "queue/retry_backoff.h"

namespace {

struct RetryTimer {
  bool running = false;
  v3Time due{0, 0};
  RetryBackoff backoff;
};

// The client thread's own timer; no other thread touches it.
RetryTimer& timer() {
  static RetryTimer t;
  return t;
}

bool configSaveOwed() { return SaveFailureCode(kClientConfigFileName) != 0; }

v3Time now() {
  v3Time t{0, 0};
  v3TimeNow(&t);
  return t;
}

// Milliseconds from at until due (at is earlier).
uint64_t msUntil(v3Time at, v3Time due) {
  const v3Time gap = v3Int128Sub(due, at);
  return static_cast<uint64_t>(v3TimeSeconds(gap)) * 1000 + gap.lo / kFractionPerMillisecond;
}

// Sets the next retry one back-off wait from now, starting the sequence when it is not running.
void schedule(RetryTimer& t) {
  if (!t.running) {
    t.backoff.Start(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs);
    t.running = true;
  }
  t.due = v3TimeAddMs(now(), t.backoff.NextWaitMs());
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
  if (v3Int128SLt(now(), t.due)) return;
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
    const v3Time at = now();
    if (v3Int128SLt(at, t.due)) v3Sleep(msUntil(at, t.due));
    retryOwed(queue);
    if (QueueSaveOwed()) schedule(t);
  }
  t.running = configSaveOwed();
}
