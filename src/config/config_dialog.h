#pragma once

// The interactive configuration on the console: identity, network and, behind a gate, the
// advanced core settings, stored in client.cfg.
//
// End of input: once standard input has ended, every remaining question keeps the stored value
// (a choice question without one leaves its key unset) instead of being asked again, the dialogue
// still saves what it has, and RunConfigDialog returns kConfigDialogInputEnded. RunConfiguration
// then gives up with a clear message when the settings still cannot be loaded, instead of asking
// for ever.

#include <cstdint>

#include "config/client_settings.h"

// Size of an answer buffer: at most 63 characters of a line are kept.
inline constexpr uint32_t kAnswerSize = 64;

// RunConfigDialog results.
inline constexpr int kConfigDialogDone = 0;
inline constexpr int kConfigDialogInputEnded = 1;  // standard input ended during the dialogue

// Writes the status page; start-up passes the status texts' writer (may be null: then none).
using StatusPageWriter = int (*)();

// Matches answer (kAnswerSize bytes) against the choice words that follow, closed by "end". With a
// current value, an empty answer becomes it. Otherwise an answer of one character matching a
// word's first character after lowering, or an answer beginning with a whole word (case ignored),
// is replaced by that word. 1 on a match, 0 when nothing matches.
int AskChoice(const char* current, char* answer, ...);

// The whole dialogue over ClientConfig() and client.cfg; leaves the store loaded from the file it
// wrote and writes the status page. kConfigDialogDone or kConfigDialogInputEnded.
int RunConfigDialog(StatusPageWriter writeStatusPage);

// Start-up's configuring step: logs "Configuring Quillwork...", runs the dialogue and loads the
// settings again, until the load succeeds. 0 then; -1 (after logging why) when input has ended
// and the settings still cannot be loaded; the caller then ends the process. A null source asks
// no server for a user ID: settings complete but for the ID count as loaded, and the client
// obtains the ID at its next start.
int RunConfiguration(UserIdSource source, StatusPageWriter writeStatusPage, HostResolver resolver = nullptr);
