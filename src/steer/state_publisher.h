#pragma once

// The running client's side of the steering state file (steer/state_file.h): one table of entries
// for the whole process, which any piece of the client updates by its own keys, and the file that
// mirrors it. Safe to call from any thread; the table and the file change under one lock, so the
// file always holds a table that was whole at some moment.

#include <string_view>

#include "steer/state_file.h"

// Sets each key of changes to its value (a key not yet in the table goes to its end; an empty value
// removes the key), then replaces kStateFileName in the current directory with the table, led by
// kStateKeyPid and kStateKeyUpdated. 0, or the code of the failed save (base/file_save.h); the
// table keeps the changes either way, so the next write carries them.
int StatePublish(const StateEntries& changes);

// Removes the file (an orderly shutdown) when this process has written it, and forgets the table;
// a process that never published (a second client refused by the lock, a bad command line) leaves
// the running client's file alone. Later StatePublish calls write anew.
void StateWithdraw();
