#pragma once

// Loading the settings from client.cfg, the defaults of a new client and the completed-units count.

#include <cstdint>

#include "config/settings.h"

// Obtains a new user ID from the project's servers and writes it as upper-case hexadecimal text,
// zero-terminated, into text (kUserIdTextSize bytes). 0 on success, -1 on failure. Start-up passes
// the network's ObtainUserID.
using UserIdSource = int (*)(char* text);

// Resolves a host name to an IPv4 address (first octet most significant). 0 or -1.
using HostResolver = int (*)(const char* host, uint32_t* address);

// What LoadClientSettings gives when everything loaded but the user ID: none is stored and none
// could be obtained.
inline constexpr int kSettingsNoUserId = -2;

// Loads client.cfg into ClientConfig() and fills Settings(); a missing user ID is asked of source
// and stored (a null source asks nobody: the ID is then simply missing). Keys that the loader needs
// and that are missing are added and saved on the way, as at every start. A null resolver uses the
// system's name lookup. 0; -1 when client.cfg cannot be loaded or a proxy is enabled without host or
// port; kSettingsNoUserId when no user ID is stored and none can be obtained.
int LoadClientSettings(UserIdSource source, HostResolver resolver = nullptr);

// Writes the default settings into client.cfg (keeping a user name already there, else taking the
// one the registry store names, else Anonymous); the result of the save.
int WriteDefaultSettings();

// Counts one completed unit in [settings] local and saves client.cfg. Called after the server has
// acknowledged a unit that counts.
void CountCompletedUnit();
