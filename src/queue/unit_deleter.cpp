/*
 * Holds one process-wide deleter pointer and forwards deletions to it.
 */
#include "queue/unit_deleter.h"

#include <atomic>

namespace {

std::atomic<UnitDeleter>& installedDeleter() {
  static std::atomic<UnitDeleter> deleter{nullptr};
  return deleter;
}

}  // namespace

void QueueSetUnitDeleter(UnitDeleter deleter) { installedDeleter().store(deleter); }

int QueueDeleteUnit(uint32_t index) {
  // One load keeps the null check and the call on the same pointer.
  UnitDeleter deleter = installedDeleter().load();
  if (deleter == nullptr) return -1;
  return deleter(index);
}
