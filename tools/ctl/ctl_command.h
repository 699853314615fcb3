#pragma once

// The qwk-ctl command line: the client directory, the request, and how the reply is shown.

#include <string>
#include <vector>

#include "steer/control_codec.h"

// Exit statuses of qwk-ctl.
inline constexpr int kCtlExitOk = 0;       // the client did what was asked
inline constexpr int kCtlExitRefused = 1;  // the client refused, or no client runs there
inline constexpr int kCtlExitUsage = 2;    // the command line was not understood

// Sends one request line to the client in dir and gives back its reply line. false (and *why, a
// sentence naming dir) when no client could be asked.
using CtlExchange = bool (*)(const std::string& dir, const std::string& request, std::string* reply,
                             std::string* why);

// The exchange over the directory's control socket: it enters dir first, since a socket's path
// may hold only a little over a hundred bytes.
bool CtlSocketExchange(const std::string& dir, const std::string& request, std::string* reply,
                       std::string* why);

// Runs qwk-ctl with the words after the program's name; what it prints goes to out, errors to err.
// The exit status.
int RunCtlCommand(const std::vector<std::string>& words, CtlExchange exchange, std::string* out,
                  std::string* err);
