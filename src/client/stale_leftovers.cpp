#include "client/stale_leftovers.h"

#include "base/save_leftovers.h"
#include "base/signal.h"
#include "config/config_store.h"
#include "config/registry.h"
#include "log/log.h"
#include "queue/work_queue.h"

void RemoveStaleLeftovers() {
  LogLevel(6, "Stale signal semaphores of ended processes removed: %u\n", v3SignalRemoveStale());
  const uint32_t temps = v3RemoveStaleSaveTemps(QueueFilePath()) +
                         v3RemoveStaleSaveTemps(kClientConfigFileName) + RegistryRemoveStaleTemps();
  LogLevel(6, "Temporary files of unfinished saves removed: %u\n", temps);
}
