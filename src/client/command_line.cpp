#include "client/command_line.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/parse.h"
#include "base/platform/console_output.h"
#include "base/thread.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "status/client_version.h"
#include "status/licence.h"

namespace {

// A value the number parser never stores (it refuses the top few values of 32 bits), so finding it
// after a parse tells that the parser refused the word altogether (a minus sign, an overflow).
constexpr uint32_t kNotParsed = 0xFFFFFFFFu;

// Unsigned decimal 32-bit read of a command-line word: the leading digits; a word that begins with
// no digit reads as 0; a refused word leaves value as it was.
void ParseNumber(const char* word, uint32_t* value) { v3Parse(value, sizeof *value, 0, nullptr, word, 10); }

bool Is(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

}  // namespace

const char* ProgramNameFromPath(const char* firstWord) {
  if (firstWord == nullptr) return kDefaultProgramName;
  const char* name = firstWord;
  for (const char* p = firstWord; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

int ParseCommandLine(int argc, const char* const* argv, ClientRun* run) {
  if (run == nullptr || (argc > 0 && argv == nullptr)) return -1;
  ClientSettings& settings = Settings();
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i] != nullptr ? argv[i] : "";
    const char* next = i + 1 < argc && argv[i + 1] != nullptr ? argv[i + 1] : nullptr;
    if (Is(word, "-config")) {
      run->mode = kModeConfigure;
      v3Printf("Quillwork User Configuration\n\n");
    } else if (Is(word, "-local")) {
      settings.localConfig = true;
      v3Printf("Using local directory for work files\n");
    } else if (Is(word, "-delete")) {
      if (next == nullptr) {
        v3Printf("Error: -delete must be followed by an argument\n");
        return -1;
      }
      ++i;
      uint32_t index = kNotParsed;
      ParseNumber(next, &index);
      // A negative or oversized index is refused like any index beyond the queue.
      if (index == kNotParsed || index >= kDeleteIndexLimit) {
        v3Printf("Error: Argument to -delete out of range. Must be <%u", kDeleteIndexLimit);
        return -1;
      }
      run->mode = kModeDelete;
      run->unit = index;
    } else if (Is(word, "-verbosity")) {
      if (next == nullptr) {
        v3Printf("Error: -verbosity must be followed by an argument\n");
        return -1;
      }
      ++i;
      // The value is stored before it is checked, so that the bad-argument shutdown after an
      // out-of-range value already logs at that verbosity.
      uint32_t level = LogVerbosity();
      ParseNumber(next, &level);
      LogSetVerbosity(level);
      if (level < kVerbosityMin || level > kVerbosityMax) {
        v3Printf("Error: Verbosity must be between 1 (min) and 9 (max)");
        return -1;
      }
    } else if (Is(word, "-queueinfo")) {
      run->mode = kModeQueueInfo;
    } else if (Is(word, "-send")) {
      if (next == nullptr) {
        v3Printf("Error: -send must be followed by an argument\n");
        return -1;
      }
      ++i;
      run->mode = kModeSend;
      if (Is(next, "all")) {
        run->unit = 1;
      } else {
        run->unit = 0;
        ParseNumber(next, &run->sendIndex);
      }
    } else if (Is(word, "-pause")) {
      settings.pauseAfterUnit = true;
    } else if (Is(word, "-forceasm")) {
      settings.forceAsm = true;
    } else if (Is(word, "-advmethods")) {
      settings.advMethods = true;
    } else if (Is(word, "-betateam")) {
      settings.betaTeam = true;
    } else if (Is(word, "-internal")) {
      settings.internal = true;
    } else if (Is(word, "-license")) {
      PrintLicence();
      v3Exit(0);
    } else if (Is(word, "-service")) {
      // The console-event thread already runs and reads this flag.
      std::atomic_ref<bool>(settings.serviceMode).store(true);
    } else {
      std::printf("Bad argument: %s\n", word);
      ConsoleFlush();
      return -1;
    }
  }
  return 0;
}

void PrintUsage() {
  v3Printf("Quillwork Version ");
  v3Printf("%.15s", kClientVersionText);
  v3Printf("\nUsage:   %.30s [-mode]\n\n", SettingsProgramName());
  v3Printf(
      "modes:\n"
      "  -config      Configure user information\n"
      "  -queueinfo   Get information on queued work units\n"
      "  -delete x    Delete item #x from work queue\n"
      "  -send x      Send result #x to server. Use x=all to send all results\n"
      "  -verbosity x Sets the output level, from 1 to 9 (max). The default is 3\n"
      "  -pause       Pause after finishing & trying to send current unit\n"
      "  -forceasm    Force core assembly optimizations (preferably SSE) to be\n"
      "               used if available\n"
      "  -advmethods  Use new advanced scientific menthods (beta)\n");
  v3Printf(
      "  -service     Run in service mode (for programs such as firedaemon)\n"
      "  -local       Use configuration files from local directory\n"
      "  default:     Use configuration from Windows registry\n");
  v3Printf("\n");
}
