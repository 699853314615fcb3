/*
 * Turns the command words into one output form and a list of directories, then reads the
 * directories one after another and hands the whole set to one formatter. Words are taken from
 * left to right, and help, version and usage errors return at once, before any directory is read.
 * Watch mode leaves by its own path with the directory names instead of finished readings.
 * Otherwise the report goes into the caller's string, and the exit status tells whether each
 * directory could be opened.
 */
#include "tools/status/status_command.h"

#include <algorithm>

#include "base/visible_text.h"
#include "core/trusted_key.h"
#include "status/client_version.h"
#include "tools/status/directory_status.h"
#include "tools/status/status_output.h"
#include "tools/status/status_watch.h"

namespace {

constexpr const char* kUsage =
    "Usage: qwk-status [--json | --prometheus | --watch] [DIRECTORY...]\n"
    "Shows what the Quillwork clients in the directories (default: the current one) are doing,\n"
    "reading their files without changing anything.\n"
    "  --json        one JSON document (schema version 3)\n"
    "  --prometheus  the Prometheus text format, for node_exporter's textfile collector\n"
    "  --watch       the summary, redrawn in place every 2 s until q or Ctrl-C\n"
    "  --help        this text\n"
    "  --version     the version and the fingerprint of the trusted core-signing key\n"
    "  --            what follows is a directory, even when it begins with '-'\n";

enum class Form { kHuman, kJson, kPrometheus, kWatch };

// The version, and which key the client built alongside trusts for downloaded cores.
std::string VersionText() {
  return std::string("qwk-status ") + kClientVersionText + "\ntrusted core-signing key: SHA-1 " +
         TrustedKeyFingerprint() +
         (TrustedKeyIsDevelopment() ? " (the DEVELOPMENT key: for development and tests only)\n"
                                    : " (not the development key)\n");
}

}  // namespace

int RunStatusCommand(const std::vector<std::string>& words, v3Time now, std::string* out, std::string* err) {
  Form form = Form::kHuman;
  bool formGiven = false;
  std::vector<std::string> directories;
  bool optionsEnded = false;
  // The first deciding word wins: "--help --bogus" prints the help and succeeds, while "--bogus
  // --help" is a usage error.
  for (const std::string& word : words) {
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (word == "--json" || word == "--prometheus" || word == "--watch")) {
      const Form asked = word == "--json"    ? Form::kJson
                         : word == "--watch" ? Form::kWatch
                                             : Form::kPrometheus;
      // Repeating the same form is accepted. formGiven is needed because form starts as kHuman,
      // which would otherwise clash with the first option.
      if (formGiven && asked != form) {
        *err += std::string("qwk-status: only one of --json, --prometheus and --watch\n") + kUsage;
        return kStatusExitUsage;
      }
      form = asked;
      formGiven = true;
    } else if (!optionsEnded && (word == "--help" || word == "-h")) {
      *out += kUsage;
      return kStatusExitOk;
    } else if (!optionsEnded && word == "--version") {
      *out += VersionText();
      return kStatusExitOk;
    } else if (!optionsEnded && !word.empty() && word[0] == '-') {
      *err += "qwk-status: unknown option " + v3VisibleText(word) + "\n" + kUsage;
      return kStatusExitUsage;
    } else {
      // An empty word lands here too, as does a word such as --json once "--" has been seen.
      directories.push_back(word);
    }
  }
  if (directories.empty()) directories.push_back(".");

  if (form == Form::kWatch) return RunStatusWatch(directories);
  std::vector<DirectoryStatus> statuses;
  bool allOpened = true;
  for (const std::string& dir : directories) {
    DirectoryStatus status = ReadDirectoryStatus(dir, now);
    // Each directory is reported once, under its resolved name, however often or by whatever
    // path it was named: two samples of one series would make the collector drop the file.
    const bool seen = std::any_of(statuses.begin(), statuses.end(), [&](const DirectoryStatus& earlier) {
      return earlier.directory == status.directory;
    });
    // One directory that cannot be opened changes the exit status, yet the loop goes on and the
    // others are still reported.
    allOpened = allOpened && status.exists;
    if (!seen) statuses.push_back(std::move(status));
  }
  switch (form) {
    case Form::kHuman:
      *out += FormatHuman(statuses);
      break;
    case Form::kJson:
      *out += FormatJson(statuses, now);
      break;
    case Form::kPrometheus:
      *out += FormatPrometheus(statuses);
      break;
    // Not reached, since watch mode has returned above; the case keeps the switch complete over
    // Form.
    case Form::kWatch:
      break;
  }
  return allOpened ? kStatusExitOk : kStatusExitUnreadable;
}
