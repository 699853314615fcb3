#pragma once

// The queue a restart after a simulated power cut would load.

#include <optional>
#include <string>

#include "base/fault_file_backend.h"
#include "queue/work_queue.h"

namespace qwktest {

// The queue file at path as the device holds it, decoded; nothing when it is not there whole.
inline std::optional<WorkQueue> QueueAfterPowerCut(const FaultFileBackend& backend, const std::string& path) {
  const std::optional<std::string> saved = backend.AfterPowerCut(path);
  if (!saved || saved->size() != kWorkQueueSize) return std::nullopt;
  WorkQueue found{};
  QueueDecode(reinterpret_cast<const uint8_t*>(saved->data()), &found);
  return found;
}

}  // namespace qwktest
