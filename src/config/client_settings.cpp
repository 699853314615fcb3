/*
 * Turns client.cfg into the fields of Settings() and writes back keys that start-up finds missing.
 * Access to the file goes through one shared store, ClientConfig(), and a changed key reaches the
 * disk with a separate save. LoadClientSettings fills the fields in a fixed order: connection
 * consent, core options, proxy, user ID, machine ID. The atomic gDefaultsUnanswered links three
 * functions: WriteDefaultSettings raises it, MarkDefaultsAnswered lowers it when the dialogue
 * reads an answer, and ForgetUnansweredDefaults acts only while it is up.
 */
#include "config/client_settings.h"

#include <atomic>
#include <cstdlib>

#include "base/format.h"
#include "base/memory.h"
#include "base/parse.h"
#include "base/platform/net_socket.h"
#include "base/strings.h"
#include "base/visible_text.h"
#include "config/config_store.h"
#include "config/confinement_settings.h"
#include "config/registry.h"
#include "config/settings_text.h"
#include "log/log.h"

namespace {

// Characters of the file's and the registry's user names compared for the partner edition's
// warning.
constexpr uint64_t kUserNameCompareLength = 250;
// Size of the text buffers numbers are formatted into.
constexpr uint64_t kNumberTextSize = 100;

ConfigStore* Store() { return &ClientConfig(); }

// Set while client.cfg holds a user name and team that WriteDefaultSettings chose and no answer of
// the dialogue has confirmed.
std::atomic<bool> gDefaultsUnanswered{false};

const char* Get(const char* section, const char* key) { return v3ConfigGet(Store(), section, key); }

// The result of the save is not reported: a key that did not reach the file is found missing and
// added again at the next start.
void SetAndSave(const char* section, const char* key, const char* value) {
  v3ConfigSet(Store(), section, key, value);
  v3ConfigSave(Store(), kClientConfigFileName);
}

bool SaysYesFirstLetter(const char* value) {
  return value != nullptr && (value[0] == 'Y' || value[0] == 'y');
}

// Copies a proxy credential when it fits; a longer one leaves the field as it was.
void CopyCredential(char* field, const char* value) {
  // Strictly less, because the field must also hold the terminating zero.
  if (v3StrLen(value) < kProxyCredentialSize) v3StrCopy(field, value, kProxyCredentialSize);
}

void ClearCredentials(ClientSettings& s) {
  v3Wipe(s.proxyUser, sizeof s.proxyUser);
  v3Wipe(s.proxyPassword, sizeof s.proxyPassword);
}

// The resolver used when the caller passes none. The network layer has to be started before the
// lookup; a failure of either gives -1, which LoadProxy turns into a direct connection.
int DefaultResolver(const char* host, uint32_t* address) {
  if (v3NetStartup() != 0) return -1;
  return v3NetResolve(address, 1, host) == 1 ? 0 : -1;
}

// Fills the proxy fields; false when a proxy is enabled without host or port.
bool LoadProxy(ClientSettings& s, HostResolver resolver) {
  const char* host = Get("http", "host");
  if (host == nullptr) {
    LogLevel(3, "Bad proxy settings. Use %.30s -config to reconfigure\n", SettingsProgramName());
    return false;
  }
  uint32_t address = 0;
  // A failed lookup does not fail the load: address 0 stands for no proxy, and the port and
  // credentials are still read.
  if (resolver(host, &address) != 0) {
    LogLevel(3, "Failed to resolve hostname for proxy. Will connect directly.\n");
    address = 0;
  }
  s.proxyAddress = address;
  LogLevel(3, "- Proxy: %s", host);
  // The host was logged without a line end; the port, or the complaint about a missing one,
  // completes that line.
  const char* portText = Get("http", "port");
  if (portText == nullptr) {
    LogLevel(3, "+ Bad proxy settings. Please reconfigure\n");
    s.proxyPort = 0;
    return false;
  }
  uint32_t port = 0;
  // Only a missing port key fails the load. Text that does not parse gives port 0 and loading goes
  // on.
  if (v3Parse(&port, 4, 0, nullptr, portText, 10) != 0) port = 0;
  s.proxyPort = static_cast<uint16_t>(port & 0xFFFF);
  LogLevel(3, ":%u\n", static_cast<unsigned>(s.proxyPort));

  const char* usePassword = Get("http", "usepasswd");
  if (usePassword == nullptr) SetAndSave("http", "usepasswd", "no");
  if (!SettingBeginsWith(usePassword, "yes")) {
    ClearCredentials(s);
    return true;
  }
  const char* name = Get("http", "proxy_name");
  if (name == nullptr || name[0] == 0) return true;
  CopyCredential(s.proxyUser, name);
  const char* password = Get("http", "proxy_passwd");
  // A name without a password is not kept: both fields are wiped, so that half a pair is never
  // used.
  if (password == nullptr || password[0] == 0) {
    ClearCredentials(s);
    return true;
  }
  CopyCredential(s.proxyPassword, password);
  LogLevel(3, "- Proxy password enabled\n");
  return true;
}

// Builds one log line in pieces: the name first, then the team or a bare line end. Name and team
// come from a file anyone may have edited, so they pass through v3VisibleText before they are
// logged.
void LogUserName() {
  const char* userName = Get("settings", "username");
  if (userName == nullptr) return;
  LogLevel(3, "- User name: %s", v3VisibleText(userName).c_str());
  // The partner edition only warns when the two names differ; the name in client.cfg stays in
  // force.
  if (Settings().clientSubtype == kSubtypePartner) {
    char registryName[kRegistryNameSize] = {};
    int32_t team = 0;
    if (ReadRegistryUserName(registryName, &team) == 0 &&
        v3StrNCmp(userName, registryName, kUserNameCompareLength) != 0) {
      LogLevel(3, "\nWarning: Username from client.cfg didn't match registry (%s vs %s)\n",
               v3VisibleText(userName).c_str(), v3VisibleText(registryName).c_str());
    }
  }
  const char* team = Get("settings", "team");
  if (team != nullptr) {
    LogLevel(3, " (Team %s)\n", v3VisibleText(team).c_str());
  } else {
    LogLevel(3, "\n");
  }
}

// The stored user ID, else a new one from source (stored for the next start). false when none can
// be had.
bool LoadOrObtainUserId(ClientSettings& s, UserIdSource source) {
  uint64_t id = 0;
  // A stored ID of 0 counts as missing, like one that cannot be loaded.
  if (LoadUserId(&id) == 0 && id != 0) {
    s.userId = id;
    char text[kNumberTextSize];
    v3Format(text, sizeof text, "%Y", id);
    LogLevel(3, "- User ID = %s\n", text);
    return true;
  }
  LogLevel(3, "- User ID not found locally\n");
  if (source == nullptr) return false;
  LogLevel(3, "+ Requesting User ID from server\n");
  char text[kUserIdTextSize] = {};
  int rc = source(text);
  // Ends the text whatever source wrote, before it is parsed and logged.
  text[kUserIdTextSize - 1] = 0;
  // A reply that is not a usable hexadecimal ID is no ID: keeping 0 would credit work to nobody.
  if (rc == 0 && (v3Parse(&id, 8, 0, nullptr, text, 16) != 0 || id == 0)) rc = -1;
  if (rc != 0) {
    LogLevel(4, "- Fatal: Could not get new user ID\n");
    return false;
  }
  LogLevel(4, "- Received User ID = %s\n", text);
  s.userId = id;
  // A failed save is only a warning: this run works with the new ID, but the next start finds none
  // stored and has to ask again.
  if (SaveUserId(id) != 0) LogLevel(3, "- Warning: Could not save user ID\n");
  return true;
}

// Keeps machineId within 1..kMaxMachineId. A missing key, unreadable text, 0 or a larger number
// all become 1, which is also written back, so the file and the field agree afterwards.
void LoadMachineId(ClientSettings& s) {
  const char* text = Get("settings", "machineid");
  uint32_t id = 0;
  if (text == nullptr || v3Parse(&id, 4, 0, nullptr, text, 16) != 0 || id == 0 || id > kMaxMachineId) {
    id = 1;
    char number[kNumberTextSize];
    v3Format(number, sizeof number, "%u", id);
    SetAndSave("settings", "machineid", number);
  }
  s.machineId = id;
  LogLevel(3, "- Machine ID: %u\n", static_cast<unsigned>(id));
  LogLevel(3, "\n");
}

}  // namespace

int LoadClientSettings(UserIdSource source, HostResolver resolver) {
  ClientSettings& s = Settings();
  if (resolver == nullptr) resolver = DefaultResolver;
  // Emptying the store first keeps keys of an earlier load from outliving the file. Up to the two
  // returns below, no field of Settings() has been touched.
  v3ConfigClear(Store());
  if (v3ConfigLoad(Store(), kClientConfigFileName) != 0) return -1;
  // A first-run dialogue that was stopped before its first answer: start-up asks again.
  if (SettingBeginsWith(Get("settings", kUnansweredKey), "yes")) return -1;

  // connectionConfirmed starts as the opposite of askBeforeConnecting: with asking switched off,
  // consent counts as given from the start.
  if (SettingBeginsWith(Get("settings", "asknet"), "yes")) {
    s.askBeforeConnecting = 1;
    s.connectionConfirmed = 0;
    LogLevel(3, "- Ask before connecting: Yes\n");
  } else {
    s.askBeforeConnecting = 0;
    s.connectionConfirmed = 1;
    LogLevel(3, "- Ask before connecting: No\n");
  }

  const char* value = Get("core", "priority");
  s.corePriority = value != nullptr ? SettingDecimal(value) : 0;
  value = Get("core", "cpuusage");
  s.cpuUsage = value != nullptr ? SettingDecimal(value) : 100;
  // The file stores the negative and the field the positive, so the value is inverted: "yes" gives
  // 0, while "no" or a missing key gives 1. The deadline option below works the same way.
  s.useAssembly = SaysYesFirstLetter(Get("core", "disableassembly")) ? 0 : 1;
  s.honourDeadlines = SaysYesFirstLetter(Get("core", "ignoredeadlines")) ? 0 : 1;
  value = Get("clienttype", "type");
  s.clientType = static_cast<uint16_t>(value != nullptr ? SettingDecimal(value) : 0);
  LoadConfinementSettings(Store());

  const char* useRegistry = Get("http", "usereg");
  if (useRegistry == nullptr) SetAndSave("http", "usereg", "no");
  // With the system's settings in use, the [http] proxy keys are not looked at, so an incomplete
  // proxy there cannot fail the load.
  if (SettingBeginsWith(useRegistry, "yes")) {
    s.useSystemInternetSettings = 1;
    LogLevel(3, "- Use IE connection settings: Yes\n");
  } else {
    s.useSystemInternetSettings = 0;
    s.proxyAddress = 0;
    s.proxyPort = 0;
    const char* active = Get("http", "active");
    if (active == nullptr) {
      SetAndSave("http", "active", "no");
    } else if (SettingBeginsWith(active, "yes") && !LoadProxy(s, resolver)) {
      return -1;
    }
  }

  LogUserName();
  // Comes after the proxy and consent fields, so they are in place when source goes to the
  // network. On failure the machine ID is not loaded and the random generator is not seeded.
  if (!LoadOrObtainUserId(s, source)) return kSettingsNoUserId;
  LoadMachineId(s);
  srand(static_cast<unsigned>(s.userId & 0xFFFFFFFFu));
  return 0;
}

int WriteDefaultSettings() {
  ConfigStore* store = Store();
  // A file that cannot be loaded is replaced by an empty store, and the defaults then make up a
  // new file.
  if (v3ConfigLoad(store, kClientConfigFileName) != 0) v3ConfigClear(store);
  if (v3ConfigGet(store, "settings", "username") == nullptr) {
    gDefaultsUnanswered = true;
    v3ConfigSet(store, "settings", "username", "Anonymous");
    v3ConfigSet(store, "settings", "team", "0");
    char name[kRegistryNameSize] = {};
    int32_t team = 0;
    // The registry's name and team replace the Anonymous and 0 just set. They too count as
    // unanswered until the dialogue reads an answer.
    if (ReadRegistryUserName(name, &team) == 0) {
      char teamText[kNumberTextSize];
      v3Format(teamText, sizeof teamText, "%i", team);
      v3ConfigSet(store, "settings", "username", name);
      v3ConfigSet(store, "settings", "team", teamText);
    }
  }
  // Unlike the user name, these keys are overwritten even when the file already had them. With
  // active at "no", the host and port below are only suggestions for the dialogue's questions.
  v3ConfigSet(store, "settings", "asknet", "no");
  v3ConfigSet(store, "http", "active", "no");
  v3ConfigSet(store, "http", "host", "localhost");
  v3ConfigSet(store, "http", "port", "8080");
  v3ConfigSet(store, "http", "usereg", "no");
  return v3ConfigSave(store, kClientConfigFileName);
}

// Called after every successful read of the dialogue, hence the check that the mark exists before
// it is deleted.
void MarkDefaultsAnswered() {
  gDefaultsUnanswered = false;
  // Saved with the dialogue's next save.
  if (Get("settings", kUnansweredKey) != nullptr) v3ConfigSet(Store(), "settings", kUnansweredKey, nullptr);
}

void ForgetUnansweredDefaults() {
  // The exchange tests and lowers the flag in one step, so when two threads arrive together only
  // one deletes and saves. Once an answer has been read the flag is down and nothing happens.
  if (!gDefaultsUnanswered.exchange(false)) return;
  v3ConfigSet(Store(), "settings", "username", nullptr);
  v3ConfigSet(Store(), "settings", "team", nullptr);
  // The mark makes LoadClientSettings return -1 at the next start; with the user name gone,
  // WriteDefaultSettings then sets defaults again and raises the flag again.
  v3ConfigSet(Store(), "settings", kUnansweredKey, "yes");
  v3ConfigSave(Store(), kClientConfigFileName);
}

void CountCompletedUnit() {
  ClientSettings& s = Settings();
  char number[kNumberTextSize];
  // 0 means that the count has not been taken from the file in this run. With local at "41", the
  // first call gives 42 and the next 43 without reading the file. Without the key, "1" is written
  // and the field stays 0, so the next call reads that 1 and gives 2.
  if (s.unitsCompleted == 0) {
    const char* local = Get("settings", "local");
    if (local == nullptr) {
      LogLevel(3, "+ Starting local stats count at 1\n");
      SetAndSave("settings", "local", "1");
      return;
    }
    s.unitsCompleted = static_cast<uint32_t>(SettingDecimal(local));
  }
  s.unitsCompleted += 1;
  LogLevel(3, "+ Number of Units Completed: %u\n", static_cast<unsigned>(s.unitsCompleted));
  v3Format(number, sizeof number, "%u", s.unitsCompleted);
  SetAndSave("settings", "local", number);
}
