#include "base/read_line.h"

#include <errno.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/thread.h"

namespace {

// The terminal settings while a no-echo read is under way, so that a shutdown in the middle of it
// (Ctrl+C at the password question) still gives the user the echo back.
struct termios echoSettings;
std::atomic<bool> echoOff{false};
std::once_flag hookOnce;

void RestoreEcho() {
  if (echoOff.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &echoSettings);
}

// One byte from standard input: 1, or 0 at end of input or on a read error.
int ReadByte(char* c) {
  for (;;) {
    ssize_t n = read(STDIN_FILENO, c, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace

int64_t v3ReadLine(char* buffer, uint64_t size, uint32_t mode) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = 0;
  fflush(stdout);

  // Without echo only on a terminal: a pipe or a file has no echo to switch off.
  struct termios saved;
  bool noEcho = mode == 1 && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (noEcho) {
    std::call_once(hookOnce, [] { v3AtExit(RestoreEcho); });
    echoSettings = saved;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    echoOff = true;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
      echoOff = false;
      noEcho = false;
    }
  }

  uint64_t stored = 0;
  bool anyRead = false;
  char c;
  while (ReadByte(&c)) {
    anyRead = true;
    if (c == '\n') break;
    if (stored + 1 < size) buffer[stored++] = c;
  }
  buffer[stored] = 0;

  if (noEcho) {
    RestoreEcho();
    // The Enter that ended the line was not echoed either.
    fputc('\n', stdout);
    fflush(stdout);
  }
  if (!anyRead) return -1;
  return static_cast<int64_t>(stored);
}
