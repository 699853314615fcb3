#include "base/read_keys.h"

#include "base/platform/console_output.h"
#include "base/platform/terminal.h"

int64_t v3ReadKeys(char* buffer, uint64_t count, uint32_t mode) {
  if (buffer == nullptr || count == 0 || (mode != kReadKeysStdin && mode != kReadKeysRaw)) return 0;
  ConsoleFlush();
  const bool raw = mode == kReadKeysRaw && TerminalEnterReadMode(true, true);

  uint64_t stored = 0;
  char c;
  while (stored < count && TerminalReadByte(&c)) {
    // Enter may arrive as a carriage return; the character after it stands in its place.
    if (mode == kReadKeysRaw && c == '\r' && !TerminalReadByte(&c)) break;
    buffer[stored++] = c;
  }
  if (raw) TerminalRestore();
  if (stored == 0) return -1;
  return static_cast<int64_t>(stored);
}
