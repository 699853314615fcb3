#pragma once

// Console control events: the terminal's and the system's requests to end the program.
//
// SIGINT (Ctrl+C), SIGQUIT (Ctrl+\), SIGHUP (the terminal or the session went away) and SIGTERM
// (the system shuts down) are blocked in every thread and taken by one dedicated thread with
// sigwait, which calls the handler there, never inside an asynchronous signal handler, so that the
// handler may log, close files and end the process.

// Events passed to the handler.
inline constexpr int kConsoleCtrlC = 0;     // SIGINT
inline constexpr int kConsoleBreak = 1;     // SIGQUIT
inline constexpr int kConsoleLogoff = 5;    // SIGHUP
inline constexpr int kConsoleShutdown = 6;  // SIGTERM

using v3ConsoleHandler = void (*)(int event);

// Must be called on the entry thread before any other thread starts, so that every later thread
// inherits the blocked signals. Child processes get the default signal mask back (the process
// layer resets it). 0, or -1 when the waiting thread cannot be started.
int v3ConsoleHandlerInstall(v3ConsoleHandler handler);
