#include "client/entry.h"

#include <cstdio>
#include <string>

#include "base/format.h"
#include "base/read_keys.h"
#include "client/command_line.h"
#include "client/shutdown.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "log/status/banner.h"

namespace {

// The signal that an orderly shutdown after a bad command line reports.
constexpr int kShutdownSignal = 2;

// "Arguments: " and each word with a blank behind it, as raw log writes; nothing without arguments.
void WriteArgumentLine(int argc, const char* const* argv) {
  if (argc <= 1) return;
  LogWrite("Arguments: ");
  for (int i = 1; i < argc; ++i) {
    std::string word = std::string(argv[i] != nullptr ? argv[i] : "") + " ";
    LogWrite(word.c_str());
  }
  LogWrite("\n\n");
}

}  // namespace

void BadArgumentExit() {
  v3Printf("Bad Argument(s) received\n\n");
  PrintUsage();
  v3Printf("Please note the above recognized flags and try again.\n");
  v3Printf("Press any key to exit.\n");
  char key;
  v3ReadKeys(&key, 1, kReadKeysRaw);
  ClientShutdown(kShutdownSignal);
}

int ClientStartup(int argc, const char* const* argv, ClientRun* run) {
  ClientSettings& settings = Settings();
  settings.localConfig = false;
  settings.clientSubtype = kSubtypeConsole;
  if (ParseCommandLine(argc, argv, run) != 0) BadArgumentExit();
  LogOpen();
  WriteBanner(settings.clientSubtype);
  WriteArgumentLine(argc, argv);
  return 0;
}

void ClientEntry(int argc, char** argv) {
  Settings().programName = ProgramNameFromPath(argc > 0 ? argv[0] : nullptr);
  ClientRun& run = TheClientRun();
  run.mode = kModeNormal;
  LogSetConsoleEcho(true);
  // The licence note.
  std::printf("\n\n\n");
  std::fflush(stdout);
  ClientStartup(argc, argv, &run);
  // The work loop is not wired in yet: the client ends in order once start-up is done.
  ClientShutdown(kShutdownSignal);
}
