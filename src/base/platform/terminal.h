#pragma once

#include <cstdint>

// The console's standard input, read byte by byte, and its line settings switched for one read.

// One byte straight from standard input (nothing is buffered in between): 1, or 0 at end of input
// or on a read error.
int TerminalReadByte(char* c);

// Waits up to timeoutMs for a byte on standard input: 1 with the byte in *c, 0 when none came in
// time, -1 at end of input or on an error.
int TerminalWaitByte(char* c, uint64_t timeoutMs);

// For the coming read, switches off line editing (keys arrive one by one, without Enter) and/or the
// echo on the terminal behind standard input. false, with nothing changed, when standard input is
// no terminal. TerminalRestore gives the old settings back; should the process end during the read,
// an exit hook does.
bool TerminalEnterReadMode(bool singleKeys, bool noEcho);
void TerminalRestore();
