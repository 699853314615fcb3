#pragma once

// The program's entry and start-up.

#include "client/client_run.h"

// The whole program: first ignores broken pipes and puts /dev/null on any closed descriptor 0, 1 or
// 2; then keeps the command line and the program name, turns the log's console echo on, prints the
// licence note and runs start-up. Never returns.
[[noreturn]] void ClientEntry(int argc, char** argv);

// Start-up on the entry thread, before any other client thread exists: reads the command line
// (a bad one prints the usage, waits for a key and shuts the client down), opens the log, writes the
// banner and the argument line. 0, or ends the process.
int ClientStartup(int argc, const char* const* argv, ClientRun* run);

// The bad-argument block: the usage between its notes, one key wait (end of input counts as the
// key), then an orderly shutdown. Never returns.
[[noreturn]] void BadArgumentExit();
