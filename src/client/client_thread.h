#pragma once

#include "client/main_work_loop.h"

// The work loop's operations in the real client: the network's exchanges, the core download and
// the core runner.
WorkLoopOps ClientWorkLoopOps();

// The client thread's body; the argument is the ClientRun. Installs the signal handlers, runs the
// work loop and, unless the client stopped on a full queue, shuts the client down.
void MainWorkLoop(void* run);
