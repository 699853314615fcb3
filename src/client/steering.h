#pragma once

// The client's steering: what it is doing about its core, published in the steering state file
// (steer/state_file.h) for readers that never talk to the client.

// Publishes the state of a client that starts to work through its queue: running, with the core
// confinement that start-up found (client/confinement_plan.h). A file that
// cannot be written is reported once in the log; the client works on either way.
void SteeringBegin();

// The orderly end: the state file is removed, so that only a killed client leaves one behind.
void SteeringEnd();
