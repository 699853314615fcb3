#pragma once

// What killed processes of this user leave behind, removed when the client starts: the named
// semaphores of clients and cores that could not remove their own, and the temporary files of the
// client's saves (queue.dat, client.cfg, the registry store) that a process did not finish.

// Removes both kinds of leftovers of processes that no longer exist and logs how many of each
// (level 6). Called by start-up once the log is open.
void RemoveStaleLeftovers();
