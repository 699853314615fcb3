#pragma once

// The run request the entry thread hands to the client thread. It lives for the whole process; the
// entry writes it only before the client thread starts.

#include <cstdint>

// Run modes.
inline constexpr uint32_t kModeNormal = 100;     // work through the queue
inline constexpr uint32_t kModeConfigure = 101;  // interactive set-up, then normal work
inline constexpr uint32_t kModeDelete = 102;     // delete one unit
inline constexpr uint32_t kModeSend = 103;       // send results
inline constexpr uint32_t kModeQueueInfo = 104;  // print the queue

struct ClientRun {
  uint32_t mode;       // kMode*
  uint32_t unit;       // kModeDelete: index of the unit; kModeSend: 1 send all finished units, 0 one
  uint32_t sendIndex;  // kModeSend with unit 0: index of the unit to send
};

// The process-wide run request (mode kModeNormal, the rest 0, until the entry changes it).
ClientRun& TheClientRun();
