/*
 * Reads standard input a byte at a time and switches the terminal's line settings around one saved
 * copy, which TerminalRestore writes back while settingsChanged is set, on request or from the
 * exit hook.
 */
#include "base/platform/terminal.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "base/thread.h"

namespace {

// The settings in force before the read, kept for the restore and for the exit hook.
struct termios savedSettings;
std::atomic<bool> settingsChanged{false};
std::atomic<bool> exitHookSet{false};

}  // namespace

int TerminalReadByte(char* c) {
  for (;;) {
    ssize_t n = read(STDIN_FILENO, c, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

int TerminalWaitByte(char* c, uint64_t timeoutMs) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  constexpr uint64_t kLongestPollMs = 0x7FFFFFFF;
  int ready;
  do {
    // poll takes an int, and a negative one would wait forever, so longer timeouts are cut to
    // 2147483647 ms, about 24 days.
    ready = ::poll(&input, 1, static_cast<int>(timeoutMs < kLongestPollMs ? timeoutMs : kLongestPollMs));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return 0;
  if (ready < 0) return -1;
  return TerminalReadByte(c) == 1 ? 1 : -1;
}

bool TerminalEnterReadMode(bool singleKeys, bool noEcho) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedSettings) != 0) return false;
  if (!exitHookSet.exchange(true)) v3AtExit(TerminalRestore);
  struct termios changed = savedSettings;
  if (singleKeys) {
    changed.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    changed.c_cc[VMIN] = 1;
    changed.c_cc[VTIME] = 0;
  }
  if (noEcho) changed.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  // Set before the switch, so that an exit in between still restores the terminal.
  settingsChanged.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &changed) != 0) {
    settingsChanged.store(false);
    return false;
  }
  return true;
}

void TerminalRestore() {
  // The exchange lets only one caller restore; a repeated call does nothing.
  if (settingsChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}
