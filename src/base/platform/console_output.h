#pragma once

// The process's standard descriptors and the console output written through them.
//
// A console that goes away (standard output a pipe whose reader has closed) must neither end the
// client nor the cores it starts later: broken pipes are ignored for the whole process, and the
// first console write that fails with EPIPE points descriptors 1 and 2 at /dev/null, so that every
// later write of the client and every core started afterwards (it inherits them) writes into
// nothing instead of failing. Any other failing console write is dropped.

#include <cstddef>

// Ignores SIGPIPE for the whole process, so that a write into a pipe or socket without reader fails
// with EPIPE instead of ending the process. The entry calls it before anything else.
void ConsoleIgnoreBrokenPipe();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that files the process opens
// later never take their place (the log file would otherwise receive the console echo, and a core
// would inherit it as its standard output). Called at entry, before any file is opened.
void ConsoleReserveStandardDescriptors();

// Gives the prefix for a line of console output from its first length bytes (the line may go on in
// a later write); never null.
using ConsoleLinePrefix = const char* (*)(const char* line, size_t length);

// From now on every line that ConsoleWrite starts begins with prefix's answer for it (nullptr: none
// again), so that a reader of standard output such as the journal can tell each line's weight.
// Called once at start-up, before other threads write.
void ConsoleSetLinePrefix(ConsoleLinePrefix prefix);

// Whether standard output is the system journal's stream: JOURNAL_STREAM names the device and inode
// of descriptor 1 ("device:inode", as the service manager sets it).
bool ConsoleIsJournal();

// Writes length bytes of text to standard output as they stand (no buffering in between), retrying
// interrupted and partial writes. A write that fails is dropped; on EPIPE descriptors 1 and 2 are
// pointed at /dev/null first. Any thread may call it.
void ConsoleWrite(const char* text, size_t length);

// Flushes the C library's standard output stream, with the same treatment of a failing write as
// ConsoleWrite; the stream's error state is cleared afterwards, so later output is not refused.
void ConsoleFlush();
