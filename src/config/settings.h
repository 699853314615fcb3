#pragma once

// The client's working settings: those read from client.cfg by LoadClientSettings and those set
// from the command line. One process-wide instance, filled on the start-up thread before any other
// thread starts and read by everyone afterwards; only connectionConfirmed and unitsCompleted change
// later.

#include <cstdint>

// Longest proxy user name or password kept, terminator included; longer values are not copied.
inline constexpr uint32_t kProxyCredentialSize = 64;
// Size of the buffer a user-ID source writes its text into (terminator included).
inline constexpr uint32_t kUserIdTextSize = 100;
// Highest machine ID: several clients of one user on one computer.
inline constexpr uint32_t kMaxMachineId = 4;

// Client subtypes (editions).
inline constexpr uint32_t kSubtypeConsole = 2;
inline constexpr uint32_t kSubtypeScreensaver = 3;
inline constexpr uint32_t kSubtypePartner = 5;

struct ClientSettings {
  // From client.cfg.
  uint32_t askBeforeConnecting;          // [settings] asknet begins with "yes"
  uint32_t connectionConfirmed;          // opposite of askBeforeConnecting at load; the network changes it
  int32_t corePriority;                  // [core] priority (0 idle, 96 low)
  int32_t cpuUsage;                      // [core] cpuusage, 100 when missing
  uint32_t useAssembly;                  // 0 when [core] disableassembly says yes
  uint32_t honourDeadlines;              // 0 when [core] ignoredeadlines says yes
  uint16_t clientType;                   // [clienttype] type: 0 no preference, 1 qwk, 2 zeb
  uint32_t useSystemInternetSettings;    // [http] usereg begins with "yes"
  uint32_t proxyAddress;                 // IPv4 of [http] host, first octet most significant; 0 = none
  uint16_t proxyPort;                    // [http] port, low 16 bits
  char proxyUser[kProxyCredentialSize];  // [http] proxy_name when usepasswd says yes
  char proxyPassword[kProxyCredentialSize];  // [http] proxy_passwd; never logged or shown
  uint64_t userId;                           // from the registry store, else from the user-ID source
  uint32_t machineId;                        // [settings] machineid, 1 to kMaxMachineId
  uint32_t unitsCompleted;                   // [settings] local, read at the first count

  // From the command line (all start cleared).
  bool localConfig;         // -local: no registry work directory
  bool pauseAfterUnit;      // -pause
  bool forceAsm;            // -forceasm
  bool advMethods;          // -advmethods
  bool betaTeam;            // -betateam
  bool internal;            // -internal
  bool serviceMode;         // -service
  uint32_t clientSubtype;   // kSubtype*; start-up sets kSubtypeConsole
  const char* programName;  // name shown in messages ("%.30s"); null reads as "qwk3"
};

// The process-wide settings (zero-filled at start).
ClientSettings& Settings();

// The program name for messages: Settings().programName, or "qwk3" when none was recorded.
const char* SettingsProgramName();
