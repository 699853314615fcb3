#pragma once

// The command line: options, their messages and the usage text.

#include <cstdint>

#include "client/client_run.h"

// Number of queue slots: -delete takes an index below it.
inline constexpr uint32_t kDeleteIndexLimit = 10;
// Longest program name shown in messages.
inline constexpr uint32_t kProgramNameShown = 30;
// The program name when the command line has no first word.
inline constexpr const char* kDefaultProgramName = "qwk3";

// The program name from the first command-line word: the part behind its last '/' or '\', or
// kDefaultProgramName when the word is missing. Returns a pointer into firstWord (or the default).
const char* ProgramNameFromPath(const char* firstWord);

// Reads the words after argv[0] in order into run and Settings() (modes: the last one wins;
// settings are only switched on; the verbosity goes to the log, also when it is out of range and
// fails the parse). Prints the message of an option
// that needs an argument and has none, of a bad argument value, or "Bad argument: %s" for an unknown
// word, then returns -1; 0 when every word was understood. "-license" prints the licence and ends the
// process with status 0 from inside.
int ParseCommandLine(int argc, const char* const* argv, ClientRun* run);

// Prints the usage text on the console.
void PrintUsage();
