#pragma once

// The client's steering: requests from the control socket (client/control_server.h) become events
// of one steering loop, which owns the steering state, keeps the core frozen or running through the
// freezing owner (client/core_freezer.h), publishes the state in the state file
// (steer/state_publisher.h) and answers each request. The work loop only asks it whether it may go
// on; nothing here changes what the client does while nobody steers it.

#include "client/control_server.h"

// Starts steering a client that works through its queue: publishes its state (running, with the
// core confinement that start-up found, client/confinement_plan.h), creates the control socket and
// starts the steering loop. A directory without a socket runs unsteered.
void SteeringBegin();

// Called by the work loop before it fetches a unit or starts a core: returns at once unless the
// client is paused (by request, for the battery, or outside its run windows), else when that ends.
void SteeringWaitToWork();

// Whether the steering loop told the core that has just ended to stop because its run window
// closed: its unit is kept for the next window. Cleared by the call.
bool SteeringStoppedCoreForWindow();

// Whether the client is to end once its current unit is finished (a finish request).
bool SteeringFinishing();

// Hands a request to the steering loop and waits for its answer (the socket thread's handler).
ControlReply SteeringSubmit(const ControlRequest& request, const ControlPeer& peer);
