#pragma once

// The orderly end of the client.

// Writes "\nQuillwork Client Shutdown.\n" to the log, closes the log and ends the process with
// status 0. signal is the signal that asked for the end (2 or 15).
[[noreturn]] void ClientShutdown(int signal);
