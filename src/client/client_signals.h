#pragma once

// How the client ends: every orderly end passes through ClientSignalHandler, whichever thread asks.

#include <cstdint>

// Whether -service was given; safe from any thread.
bool InServiceMode();

// Signals 2 and 15: logs which signal arrived, tells a running core to stop, writes
// "\nQuillwork Client Shutdown.\n" to the log, closes the log and ends the process with status 0.
// Outside service mode it does not wait for the core; in service mode it waits for the core to end
// (WaitForStoppedCore with kServiceCoreStopWaitMs) before the shutdown line. Only the first caller
// shuts down; a caller that comes while a shutdown runs waits for that one to end the process.
[[noreturn]] void ClientSignalHandler(int32_t signal);

// How long a service waits for a core it told to stop. A service manager ends every process of the
// service once the client has gone, so a core still writing its checkpoint would lose the unit's
// progress; a minute covers a checkpoint on slow storage, and the unit's stop timeout is longer.
inline constexpr uint64_t kServiceCoreStopWaitMs = 60000;

// Waits, in polls through the current Env, until the running core has ended and the output thread
// has copied its last lines into the log, or boundMs have passed. True when no core runs any more,
// false when it still ran at the bound.
bool WaitForStoppedCore(uint64_t boundMs);

// Console events: a log-off (the terminal went away) is ignored in service mode; every other event
// shuts the client down as signal 2 does.
void ConsoleEventHandler(int event);

// When a core is running, sends it signal 2 and returns the result of that; otherwise 0.
int StopCore();

// Ends the client from inside, as signal 2 to the own process does.
[[noreturn]] void ClientSelfStop();
