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
// system's name lookup. 0; -1 when client.cfg cannot be loaded, when it is marked unanswered (kUnansweredKey)
// or a proxy is enabled without host or port; kSettingsNoUserId when no user ID is stored and none can be
// obtained.
int LoadClientSettings(UserIdSource source, HostResolver resolver = nullptr);

// Writes the default settings into client.cfg (keeping a user name already there, else taking the
// one the registry store names, else Anonymous); the result of the save. A user name and team it
// wrote itself stay unanswered defaults until the dialogue reads its first answer.
int WriteDefaultSettings();

// The dialogue has read an answer: the defaults WriteDefaultSettings wrote are now the user's.
void MarkDefaultsAnswered();

// The [settings] key that marks a client.cfg whose first-run dialogue ended before its first answer:
// with "yes" the settings do not load, so start-up asks again before anything goes over the network.
inline constexpr const char* kUnansweredKey = "unanswered";

// When the user name and team in client.cfg are still defaults nobody answered (the dialogue ended,
// or the client is being stopped, before its first answer), deletes them from the store, marks the
// file with kUnansweredKey and saves it, so that the next start asks again; otherwise changes
// nothing. The dialogue's first answer removes the mark. Safe to call from the
// thread that handles console events while the dialogue waits for input.
void ForgetUnansweredDefaults();

// Counts one completed unit in [settings] local and saves client.cfg. Called after the server has
// acknowledged a unit that counts.
void CountCompletedUnit();
