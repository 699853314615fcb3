// qwk-configure: the client's own configuration dialogue and nothing else. In the current directory
// it asks for the user name, the team and the other settings exactly as `qwk3 -config` does, saves
// client.cfg and the status page, and ends without fetching or computing any work. The service's
// configure command runs it as the service user in the service's state directory, while the
// service is stopped: so it contacts no server (the client obtains its user ID when it starts), and
// a client.cfg that is there keeps every setting the dialogue does not change.
//
// Exit status 0 once a configuration that loads has been saved (and for --help and --version); 1 when
// standard input ended before that; 2 for a word it does not know.

#include <cstdio>
#include <cstring>

#include "base/file.h"
#include "base/platform/console_events.h"
#include "base/thread.h"
#include "config/client_settings.h"
#include "config/config_dialog.h"
#include "config/config_store.h"
#include "config/settings.h"
#include "log/log.h"
#include "status/client_version.h"
#include "status/status_page.h"

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: qwk-configure [--help | --version]\n"
    "Asks for the user name, the team and the other settings of the Quillwork client in the current\n"
    "directory, as `qwk3 -config` does, saves client.cfg and the status page, and ends without\n"
    "fetching or computing any work. quillwork-configure runs it for the service.\n"
    "  --help     this text\n"
    "  --version  the version\n";

// Ctrl-C (or the terminal going away) during the dialogue: defaults nobody answered are removed
// again, so that the next run asks for them.
void EndInterrupted(int) {
  ForgetUnansweredDefaults();
  LogClose();
  v3Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("qwk-configure %s\n", kClientVersionText);
      return 0;
    }
    std::fprintf(stderr, "qwk-configure: unknown word %s\n%s", argv[1], kUsage);
    return kExitUsage;
  }
  v3ConsoleHandlerInstall(EndInterrupted);
  ClientSettings& settings = Settings();
  settings.localConfig = true;
  settings.clientSubtype = kSubtypeConsole;
  LogSetConsoleEcho(true);
  LogOpen();
  // Only a first configuration starts from the defaults.
  v3FileInfo info{};
  if (v3FileGetInfo(&info, kClientConfigFileName) != 0) WriteDefaultSettings();
  const int result = RunConfiguration(nullptr, WriteStatusPage);
  LogClose();
  return result == 0 ? 0 : 1;
}
