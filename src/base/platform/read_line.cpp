#include "base/read_line.h"

#include <errno.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

namespace {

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
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) noEcho = false;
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
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter that ended the line was not echoed either.
    fputc('\n', stdout);
    fflush(stdout);
  }
  if (!anyRead) return -1;
  return static_cast<int64_t>(stored);
}
