#include "base/read_line.h"

#include <cstring>

#include "base/platform/console_output.h"
#include "base/platform/terminal.h"

int64_t v3ReadLine(char* buffer, uint64_t size, uint32_t mode, const char* prompt) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = 0;
  ConsoleFlush();

  // Without echo only on a terminal: a pipe or a file has no echo to switch off.
  const bool noEcho = mode == kReadLineNoEcho && TerminalEnterReadMode(false, true);
  if (prompt != nullptr) ConsoleWrite(prompt, std::strlen(prompt));

  uint64_t stored = 0;
  bool anyRead = false;
  char c;
  while (TerminalReadByte(&c)) {
    anyRead = true;
    if (c == '\n') break;
    if (stored + 1 < size) buffer[stored++] = c;
  }
  buffer[stored] = 0;

  if (noEcho) {
    TerminalRestore();
    // The Enter that ended the line was not echoed either.
    ConsoleWrite("\n", 1);
  }
  if (!anyRead) return -1;
  return static_cast<int64_t>(stored);
}
