#include "base/read_keys.h"

#include <errno.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "base/thread.h"

namespace {

// The terminal settings in force before a raw key read, restored after it and, should the process
// end during the read, by the exit hook.
struct termios savedTerminal;
std::atomic<bool> terminalRaw{false};
std::atomic<bool> exitHookSet{false};

void RestoreTerminal() {
  if (terminalRaw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

// One byte straight from the descriptor (nothing is buffered in between): 1, or 0 at end of input
// or on a read error.
int ReadByte(char* c) {
  for (;;) {
    ssize_t n = read(STDIN_FILENO, c, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Switches the terminal to single keys without echo. false when standard input is no terminal.
bool EnterRawMode() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
  if (!exitHookSet.exchange(true)) v3AtExit(RestoreTerminal);
  struct termios raw = savedTerminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
  terminalRaw.store(true);
  return true;
}

}  // namespace

int64_t v3ReadKeys(char* buffer, uint64_t count, uint32_t mode) {
  if (buffer == nullptr || count == 0 || (mode != kReadKeysStdin && mode != kReadKeysRaw)) return 0;
  fflush(stdout);
  bool raw = mode == kReadKeysRaw && EnterRawMode();

  uint64_t stored = 0;
  char c;
  while (stored < count && ReadByte(&c)) {
    // Enter may arrive as a carriage return; the character after it stands in its place.
    if (mode == kReadKeysRaw && c == '\r' && !ReadByte(&c)) break;
    buffer[stored++] = c;
  }
  if (raw) RestoreTerminal();
  if (stored == 0) return -1;
  return static_cast<int64_t>(stored);
}
