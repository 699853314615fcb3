#include "tools/status/status_watch.h"

#include <cstdio>

#include "base/platform/console_events.h"
#include "base/platform/terminal.h"
#include "base/thread.h"
#include "base/v3_time.h"
#include "tools/status/directory_status.h"
#include "tools/status/status_output.h"

namespace {

// Cursor to the top left corner, then the screen cleared: the summary replaces the previous one.
constexpr const char* kRedraw = "\x1b[H\x1b[2J";

// Ctrl-C, or the terminal gone: the terminal's settings go back as they were (v3Exit's hook).
void EndWatch(int) { v3Exit(0); }

}  // namespace

int RunStatusWatch(const std::vector<std::string>& directories) {
  v3ConsoleHandlerInstall(EndWatch);
  // Keys come one by one and are not echoed, so that q ends the watch without Enter.
  const bool keys = TerminalEnterReadMode(true, true);
  int status = 0;
  for (;;) {
    v3Time now{0, 0};
    v3TimeNow(&now);
    std::vector<DirectoryStatus> statuses;
    for (const std::string& dir : directories) statuses.push_back(ReadDirectoryStatus(dir, now));
    const std::string screen = kRedraw + FormatHuman(statuses);
    if (std::fwrite(screen.data(), 1, screen.size(), stdout) != screen.size() || std::fflush(stdout) != 0) {
      status = 1;
      break;
    }
    char key = 0;
    const int got = keys ? TerminalWaitByte(&key, kWatchPeriodMs) : -1;
    if (got == 1 && (key == 'q' || key == 'Q')) break;
    // Without a terminal to read keys from, the watch waits the period and only Ctrl-C ends it.
    if (got < 0) v3Sleep(kWatchPeriodMs);
  }
  TerminalRestore();
  return status;
}
