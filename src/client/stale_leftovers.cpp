#include "client/stale_leftovers.h"

#include "base/save_leftovers.h"
#include "base/signal.h"
#include "config/config_store.h"
#include "config/registry.h"
#include "log/log.h"
#include "queue/queue_ops.h"
#include "queue/work_queue.h"

void RemoveStaleLeftovers() {
  LogLevel(6, "Stale signal semaphores of ended processes removed: %u\n", v3SignalRemoveStale());
  uint32_t temps = v3RemoveStaleSaveTemps(QueueFilePath()) + v3RemoveStaleSaveTemps(kClientConfigFileName) +
                   RegistryRemoveStaleTemps();
  for (uint32_t slot = 0; slot < kQueueSlotCount; ++slot) {
    temps += v3RemoveStaleSaveTemps(QueueDataFileName(slot).c_str());
  }
  LogLevel(6, "Temporary files of unfinished saves removed: %u\n", temps);
}
