/*
 * Asks the configuration questions on the console and stores the answers in client.cfg. A Dialog
 * object carries each run: its single answer buffer is overwritten by every read, and its ended
 * flag, once set, turns the remaining questions into no-ops, so the question functions can run to
 * their saves without special handling. AskChoice reduces typed answers to fixed words, which the
 * callers compare or translate into codes. RunConfigDialog makes one pass over the questions, and
 * RunConfiguration repeats it until LoadClientSettings accepts the result or input has run out.
 */
#include "config/config_dialog.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/memory.h"
#include "base/read_line.h"
#include "base/strings.h"
#include "base/visible_text.h"
#include "config/config_store.h"
#include "config/settings_text.h"
#include "log/log.h"

namespace {

// Bounds of the CPU usage a user may ask for, in percent.
constexpr int32_t kMinCpuUsage = 5;
// The upper bound is also the value stored for an answer outside the range.
constexpr int32_t kMaxCpuUsage = 100;

// Changes only A to Z and does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// answer begins with the whole of word, case ignored.
bool BeginsWithWord(const char* answer, const char* word) {
  for (; *word != 0; ++answer, ++word) {
    if (*answer == 0 || Lower(*answer) != Lower(*word)) return false;
  }
  return true;
}

// One run of the dialogue: the store, the answer buffer and whether standard input has ended.
class Dialog {
 public:
  Dialog() : store_(&ClientConfig()) {}
  // The buffer may have held a proxy password, so it is wiped before its memory is released.
  ~Dialog() { v3Wipe(answer_, sizeof answer_); }

  bool ended() const { return ended_; }

  const char* Get(const char* section, const char* key) { return v3ConfigGet(store_, section, key); }
  void Set(const char* section, const char* key, const char* value) {
    v3ConfigSet(store_, section, key, value);
  }
  void Save() { v3ConfigSave(store_, kClientConfigFileName); }

  // Reads one answer, printing prompt (when given) as the read begins; after the end of input every
  // answer is empty and ended() is true.
  const char* Read(uint32_t mode, const char* prompt = nullptr) {
    answer_[0] = 0;
    if (ended_) return answer_;
    // A negative result is the end of input. Any line that was read counts as an answer, even an
    // empty one: pressing Enter at the user name accepts the default shown there.
    if (v3ReadLine(answer_, sizeof answer_, mode, prompt) < 0) {
      ended_ = true;
      v3Printf("\nEnd of input: the remaining settings keep their current values.\n");
    } else {
      MarkDefaultsAnswered();
    }
    return answer_;
  }
  char* answer() { return answer_; }

  // A free-text question: a non-empty answer is stored.
  void AskText(const char* section, const char* key, const char* firstForm, const char* secondForm) {
    // Without this check the question would still be printed after input has ended.
    if (ended_) return;
    const char* current = Get(section, key);
    if (current != nullptr) {
      v3Printf(secondForm, v3VisibleText(current).c_str());
    } else {
      v3Printf(firstForm);
    }
    // An empty answer keeps the stored value; a missing key stays missing.
    if (Read(kReadLineEcho)[0] != 0) Set(section, key, answer_);
  }

  // A yes/no question; asked again until the answer matches. The matched word is stored; at the end
  // of input nothing changes. fallback stands in for a missing value.
  void AskYesNo(const char* section, const char* key, const char* firstForm, const char* secondForm,
                const char* fallback = nullptr) {
    while (!ended_) {
      const char* current = Get(section, key);
      if (current != nullptr) {
        v3Printf(secondForm, v3VisibleText(current).c_str());
      } else {
        v3Printf(firstForm);
        current = fallback;
      }
      Read(kReadLineEcho);
      // Leaves before AskChoice, which would take the empty answer for consent to the current
      // value and store it.
      if (ended_) return;
      // With neither a stored value nor a fallback, an empty answer matches nothing and the
      // question is repeated. With fallback "no", Enter stores "no".
      if (AskChoice(current, answer_, "yes", "no", "end") == 1) {
        Set(section, key, answer_);
        return;
      }
    }
  }

 private:
  ConfigStore* store_;
  char answer_[kAnswerSize] = {};
  bool ended_ = false;
};

// Reverse of ClientTypeCode, for showing the stored number; a number other than 1 or 2 reads as
// no-pref.
const char* ClientTypeWord(int32_t code) {
  switch (code) {
    case 1:
      return "qwk";
    case 2:
      return "zeb";
    default:
      return "no-pref";
  }
}

// Expects a word already reduced by AskChoice. Comparing 4 characters includes the terminating
// zero, so only the exact word matches; anything else, no-pref included, gives 0.
int32_t ClientTypeCode(const char* word) {
  if (v3StrNCmp(word, "qwk", 4) == 0) return 1;
  if (v3StrNCmp(word, "zeb", 4) == 0) return 2;
  return 0;
}

// When input ends at the first question, these saves still write the unanswered defaults;
// ForgetUnansweredDefaults takes them out of the file at the end of the dialogue.
void AskIdentity(Dialog& d) {
  d.AskText("settings", "username", "User Name? ", "User name [%.63s]? ");
  // Saved at once, so that a dialogue stopped at the next question keeps the name it was given.
  d.Save();
  d.AskText("settings", "team", "Team Number? ", "Team Number[%.63s]? ");
  d.Save();
}

void AskProxyCredentials(Dialog& d) {
  d.AskYesNo("http", "usepasswd", "Use username & password with proxy (yes/no)? ",
             "Use username & password with proxy [%.63s]? ");
  const char* usePassword = d.Get("http", "usepasswd");
  if (usePassword == nullptr || usePassword[0] != 'y' || d.ended()) return;
  // Looked up before the question, because AskText may store a name and the two cases could then
  // no longer be told apart.
  bool hadName = d.Get("http", "proxy_name") != nullptr;
  d.AskText("http", "proxy_name", "Proxy Username? ", "Proxy Username [%.63s]? ");
  if (d.ended()) return;
  // No name was typed and none was stored, so there is no password to ask for. An empty answer
  // with a stored name keeps that name and goes on to the password.
  if (d.answer()[0] == 0 && !hadName) {
    d.Set("http", "proxy_passwd", "");
    return;
  }
  // The password is never shown: no current value in the question, no echo of the answer (the echo
  // is off before the question appears).
  d.Read(kReadLineNoEcho, "Proxy Password? ");
  // Unlike AskText, this stores an empty answer too: Enter clears the stored password, and
  // LoadProxy then uses neither name nor password. At the end of input the old password stays.
  if (!d.ended()) d.Set("http", "proxy_passwd", d.answer());
  // The next read only zeroes the first character, so the password would otherwise remain in the
  // buffer.
  v3Wipe(d.answer(), kAnswerSize);
}

// The proxy questions follow only when the system's settings are declined, and host, port and
// credentials only when a proxy is wanted. After the end of input the stored values still choose
// the branches, but the questions return at once and the save is still made.
void AskNetwork(Dialog& d) {
  d.AskYesNo("settings", "asknet", "Ask before fetching/sending work (yes/no)? ",
             "Ask before fetching/sending work [%.5s] (yes/no)? ");
  d.AskYesNo("http", "usereg", "Use Internet Explorer Settings (yes/no)? ",
             "Use Internet Explorer Settings [%.63s] (yes/no)? ");
  const char* useRegistry = d.Get("http", "usereg");
  if (useRegistry != nullptr && v3StrNCmp(useRegistry, "yes", 4) == 0) {
    Settings().useSystemInternetSettings = 1;
  } else {
    Settings().useSystemInternetSettings = 0;
    d.AskYesNo("http", "active", "Use proxy (yes/no)? ", "Use proxy [%.63s] (yes/no)? ");
    if (SettingBeginsWith(d.Get("http", "active"), "yes")) {
      d.AskText("http", "host", "Proxy Name? ", "Proxy Name [%.63s]? ");
      d.AskText("http", "port", "Proxy Port? ", "Proxy Port [%.63s]? ");
      AskProxyCredentials(d);
    }
  }
  d.Save();
}

// false when the user declines (or input has ended).
bool AskAdvancedGate(Dialog& d) {
  while (!d.ended()) {
    v3Printf("Change advanced options [no] (yes/no)? ");
    d.Read(kReadLineEcho);
    if (d.ended()) return false;
    // Passing "no" as the current value makes Enter decline. An answer that matches neither word
    // repeats the question.
    if (AskChoice("no", d.answer(), "yes", "no", "end") == 1) return v3StrNCmp(d.answer(), "yes", 4) == 0;
  }
  return false;
}

void AskClientType(Dialog& d) {
  bool repeated = false;
  while (!d.ended()) {
    const char* stored = d.Get("clienttype", "type");
    if (stored == nullptr && !repeated) {
      v3Printf("Core Type [no-pref] (no-pref/qwk/zeb)? ");
    } else {
      // repeated is tested first: stored can be null here only after a failed answer, and then it
      // is not read.
      v3Printf("Client Type [%.63s] (no-pref/qwk/zeb)? ",
               repeated ? "no-pref" : ClientTypeWord(SettingDecimal(stored)));
    }
    d.Read(kReadLineEcho);
    // Covers Enter and the end of input alike; the stored type is left as it is.
    if (d.answer()[0] == 0) return;
    // "n" or "no-pref" selects no-pref, but "no" does not: it is longer than one letter and
    // shorter than the word, so the question comes again.
    if (AskChoice(nullptr, d.answer(), "no-pref", "qwk", "zeb", "end") == 1) {
      char code[8];
      // The file holds the number, not the word: "zeb" is stored as "2", which LoadClientSettings
      // reads into clientType.
      v3Format(code, sizeof code, "%i", ClientTypeCode(d.answer()));
      d.Set("clienttype", "type", code);
      return;
    }
    repeated = true;
  }
}

void AskPriority(Dialog& d) {
  while (!d.ended()) {
    const char* stored = d.Get("core", "priority");
    if (stored == nullptr) {
      v3Printf("Core Priority [idle] (idle/low)? ");
    } else {
      // Any stored number other than 0 is shown as low, although the dialogue itself stores only 0
      // or 96.
      v3Printf("Core Priority [%.63s] (idle/low)? ", SettingDecimal(stored) != 0 ? "low" : "idle");
    }
    d.Read(kReadLineEcho);
    if (d.answer()[0] == 0) return;
    if (AskChoice(nullptr, d.answer(), "idle", "low", "end") == 1) {
      d.Set("core", "priority", v3StrNCmp(d.answer(), "low", 4) == 0 ? "96" : "0");
      return;
    }
  }
}

// A number question: a non-empty answer whose leading number lies outside low..high is stored as
// fallback, any other as typed.
void AskNumber(Dialog& d, const char* section, const char* key, const char* firstForm, const char* secondForm,
               int32_t low, int32_t high, const char* fallback, uint32_t formArgument) {
  if (d.ended()) return;
  const char* stored = d.Get(section, key);
  if (stored != nullptr) {
    // client.cfg may have been written by another process: its values are shown, never obeyed.
    const std::string shown = v3VisibleText(stored);
    // formArgument fills the %u in the question's text. 0 means that the text has none, so the
    // arguments must match the form the caller passed.
    if (formArgument != 0) {
      v3Printf(secondForm, formArgument, shown.c_str());
    } else {
      v3Printf(secondForm, shown.c_str());
    }
  } else if (formArgument != 0) {
    v3Printf(firstForm, formArgument);
  } else {
    v3Printf(firstForm);
  }
  const char* answer = d.Read(kReadLineEcho);
  if (answer[0] == 0) return;
  int32_t value = SettingDecimal(answer);
  // An answer outside the range is not moved to the nearest bound. For the CPU usage, 3 and 150
  // both store "100", while 80 is stored as typed.
  d.Set(section, key, value < low || value > high ? fallback : answer);
}

// Reached only when the gate was answered with yes. The answers are saved together at the end, not
// after each question as in AskIdentity.
void AskAdvanced(Dialog& d) {
  AskClientType(d);
  AskPriority(d);
  AskNumber(d, "core", "cpuusage", "CPU usage requested (5-100)? ", "CPU usage requested [%.63s]? ",
            kMinCpuUsage, kMaxCpuUsage, "100", 0);
  d.AskYesNo("core", "disableassembly", "Disable highly optimized assembly code [no] (no/yes)? ",
             "Disable highly optimized assembly code [%.5s] (no/yes)? ", "no");
  d.AskYesNo(
      "core", "ignoredeadlines",
      "Ignore deadline information (mainly useful if\n system clock frequently has errors)? [no] (no/yes)? ",
      "Ignore deadline information (mainly useful if\n system clock frequently has errors)? [%.5s] "
      "(no/yes)? ",
      "no");
  AskNumber(d, "settings", "machineid", "Machine ID (1-%u) [1]? ", "Machine ID (1-%u) [%.63s]? ", 1,
            static_cast<int32_t>(kMaxMachineId), "1", kMaxMachineId);
  d.Save();
}

}  // namespace

int AskChoice(const char* current, char* answer, ...) {
  if (answer == nullptr) return 0;
  // The current value is taken without being compared with the choices, cut to 63 characters so
  // that the terminating zero fits.
  if (current != nullptr && answer[0] == 0) {
    uint64_t length = v3StrLen(current);
    if (length >= kAnswerSize) length = kAnswerSize - 1;
    v3MemCopy(answer, current, length);
    answer[length] = 0;
    return 1;
  }
  va_list choices;
  va_start(choices, answer);
  int result = 0;
  for (const char* choice = va_arg(choices, const char*);
       choice != nullptr && v3StrNCmp(choice, "end", 4) != 0; choice = va_arg(choices, const char*)) {
    // Only the answer is lowered, so the choice words must begin with a lower-case letter. The
    // first match wins: "Y" and "YES please" both become "yes", and of two words with the same
    // first letter a single letter selects the earlier.
    bool single = answer[0] != 0 && answer[1] == 0 && Lower(answer[0]) == choice[0];
    if (single || BeginsWithWord(answer, choice)) {
      v3StrCopy(answer, choice, kAnswerSize);
      result = 1;
      break;
    }
  }
  va_end(choices);
  return result;
}

int RunConfigDialog(StatusPageWriter writeStatusPage) {
  v3ConfigLoad(&ClientConfig(), kClientConfigFileName);
  Dialog d;
  AskIdentity(d);
  AskNetwork(d);
  if (AskAdvancedGate(d)) AskAdvanced(d);
  srand(static_cast<unsigned>(Settings().userId & 0xFFFFFFFFu));
  // Defaults nobody answered are no configuration: the next start asks again.
  if (d.ended()) ForgetUnansweredDefaults();
  // Comes after the unanswered defaults have been dropped, so that the store and the status page
  // reflect the file as finally saved.
  v3ConfigLoad(&ClientConfig(), kClientConfigFileName);
  if (writeStatusPage != nullptr) writeStatusPage();
  return d.ended() ? kConfigDialogInputEnded : kConfigDialogDone;
}

int RunConfiguration(UserIdSource source, StatusPageWriter writeStatusPage, HostResolver resolver) {
  for (;;) {
    LogMessage("Configuring Quillwork...\n\n");
    int dialog = RunConfigDialog(writeStatusPage);
    const int loaded = LoadClientSettings(source, resolver);
    // Tested before the end of input, so a dialogue that was cut short still succeeds when the
    // stored settings load. With a source given, a missing user ID counts as failure and the
    // questions start again.
    if (loaded == 0 || (source == nullptr && loaded == kSettingsNoUserId)) return 0;
    if (dialog == kConfigDialogInputEnded) {
      LogMessage(
          "No usable configuration and no more input to ask for one. Fix client.cfg or run %.30s -config "
          "on a console.\n",
          SettingsProgramName());
      return -1;
    }
  }
}
