#pragma once

// How the client ends: every orderly end passes through ClientSignalHandler, whichever thread asks.

#include <cstdint>

// Signals 2 and 15: logs which signal arrived, tells a running core to stop (without waiting for
// it), writes "\nQuillwork Client Shutdown.\n" to the log, closes the log and ends the process
// with status 0.
[[noreturn]] void ClientSignalHandler(int32_t signal);

// Console events: a log-off (the terminal went away) is ignored in service mode; every other event
// shuts the client down as signal 2 does.
void ConsoleEventHandler(int event);

// When a core is running, sends it signal 2 and returns the result of that; otherwise 0.
int StopCore();

// Ends the client from inside, as signal 2 to the own process does.
[[noreturn]] void ClientSelfStop();
