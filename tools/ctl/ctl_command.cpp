/*
 * Turns the words of a qwk-ctl command line into one control request, passes it to a running
 * client, and turns the reply into text and an exit status. RunCtlCommand splits off the options
 * and the directory, has the codec check and encode the request, and hands the line to the
 * exchange function it was given. CtlSocketExchange is the exchange that uses the directory's
 * control socket. Output is gathered in two strings, so nothing here prints.
 */
#include "tools/ctl/ctl_command.h"

#include <cstdio>

#include "base/platform/control_socket.h"
#include "base/platform/dir_facts.h"
#include "base/platform/file_replace.h"
#include "status/client_version.h"

namespace {

// Goes to out for --help and to err after a usage error. The requests are listed by hand: a new
// verb needs a line here and an entry in isRequestWord.
constexpr const char* kUsage =
    "Usage: qwk-ctl [--json] [DIRECTORY] REQUEST\n"
    "Steers the Quillwork client running in DIRECTORY (default: the current one).\n"
    "Requests:\n"
    "  pause [--persist]  freeze the core now; fetch and start nothing (--persist: also after a restart)\n"
    "  resume [--for D]   go on computing (--for 2h: also against the schedule, for that long)\n"
    "  finish             finish the current unit, return it, then end the client\n"
    "  stop               end the client now; the core writes its checkpoint\n"
    "  send               return finished units now\n"
    "  status             what the client is doing\n"
    "  schedule           the schedule policies in force and what they decide now\n"
    "  reload             read the [schedule] section of client.cfg again\n"
    "Options:\n"
    "  --json     print the reply as one JSON object\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 done, 1 refused or no client running, 2 bad usage.\n";

// A client answers within its steering loop's wait; more than that means it is stuck.
constexpr uint64_t kReplyWaitMs = 15000;
// The request goes out at once into an empty socket buffer.
constexpr uint64_t kRequestWriteMs = 2000;

// The first word that passes this test ends the options and the directory. A directory named like
// a request must therefore be written with a path, as in ./status.
bool isRequestWord(const std::string& word) {
  for (const ControlVerb verb :
       {ControlVerb::kPause, ControlVerb::kResume, ControlVerb::kFinish, ControlVerb::kStop,
        ControlVerb::kSend, ControlVerb::kStatus, ControlVerb::kSchedule, ControlVerb::kReload}) {
    if (word == ControlVerbName(verb)) return true;
  }
  return false;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters and the terminating zero need seven bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

bool CtlSocketExchange(const std::string& dir, const std::string& request, std::string* reply,
                       std::string* why) {
  // This moves the whole process and is not undone: a second call with a relative dir would start
  // from the first one. The socket is then reached by its bare name.
  if (v3SetCurrentDir(dir.c_str()) != 0) {
    std::string absolute;
    // A directory that is there but cannot be entered refuses this user.
    *why = SysAbsolutePath(dir.c_str(), &absolute) == SysResult::kOk
               ? "permission denied: this user may not steer the client in " + dir
               : "no directory " + dir;
    return false;
  }
  int64_t connection = -1;
  const SysResult connected = SysControlConnect(kControlSocketName, &connection);
  // The failures are told apart only for the message; each one returns false, which RunCtlCommand
  // turns into kCtlExitRefused.
  if (connected == SysResult::kNotFound) {
    *why = "no control socket in " + dir;
    return false;
  }
  if (connected == SysResult::kBadHandle) {
    *why = "no client is running in " + dir;
    return false;
  }
  if (connected == SysResult::kAccessDenied) {
    *why = "permission denied: this user may not steer the client in " + dir;
    return false;
  }
  if (connected != SysResult::kOk) {
    *why = "the control socket in " + dir + " could not be reached";
    return false;
  }
  // The reply is awaited only when the request was written. The two limits add up, so a stuck
  // client holds the tool for about 2 + 15 = 17 seconds.
  bool ok = SysControlWrite(connection, request, kRequestWriteMs) == SysResult::kOk;
  if (ok)
    ok = SysControlReadLine(connection, kControlReplyMaxBytes, kReplyWaitMs, reply) == SysLineRead::kLine;
  // Closed before the result is looked at, so that a failed exchange releases the connection too.
  SysControlClose(connection);
  if (!ok) *why = "the client in " + dir + " did not answer";
  return ok;
}

// Text is appended to *out and *err, so both must be valid strings, and what they already hold
// stays in front.
int RunCtlCommand(const std::vector<std::string>& words, CtlExchange exchange, std::string* out,
                  std::string* err) {
  bool json = false;
  std::string dir = ".";
  std::vector<std::string> requestWords;
  for (const std::string& word : words) {
    // After the request word everything belongs to the request: --json is an option in "--json
    // status", but in "status --json" it goes to the codec as a request word.
    if (!requestWords.empty()) {
      requestWords.push_back(word);
    } else if (word == "--json") {
      json = true;
    } else if (word == "--help" || word == "-h") {
      *out += kUsage;
      return kCtlExitOk;
    } else if (word == "--version") {
      *out += std::string("qwk-ctl ") + kClientVersionText + "\n";
      return kCtlExitOk;
    } else if (isRequestWord(word)) {
      requestWords.push_back(word);
    } else if (dir == "." && !word.empty() && word[0] != '-') {
      // Taken only while dir is still the default, so in "/a /b status" the word /b is reported as
      // unexpected.
      dir = word;
    } else {
      *err += "qwk-ctl: unexpected " + word + "\n" + kUsage;
      return kCtlExitUsage;
    }
  }
  ControlRequest request;
  std::string why;
  // The loop above knows only the verbs; the words after a verb, and a command line without any
  // verb, are judged here.
  if (!ParseControlWords(requestWords.data(), requestWords.size(), &request, &why)) {
    *err += "qwk-ctl: " + why + "\n" + kUsage;
    return kCtlExitUsage;
  }
  std::string line;
  if (!exchange(dir, EncodeControlRequest(request), &line, &why)) {
    // With --json a script still gets an object on out, while the same reason goes to err as a
    // sentence.
    if (json) {
      *out += "{\"directory\":" + jsonString(dir) + ",\"request\":\"" + ControlVerbName(request.verb) +
              "\",\"status\":\"unreachable\",\"reply\":" + jsonString(why) + "}\n";
    }
    *err += "qwk-ctl: " + why + "\n";
    return kCtlExitRefused;
  }
  ControlReply reply;
  if (!DecodeControlReply(line, &reply, &why)) {
    *err += "qwk-ctl: the client in " + dir + " gave no reply this tool understands\n";
    return kCtlExitRefused;
  }
  // Such a reply is put into the output as it stands, without quotes. Only its first character is
  // looked at, so the client must send a complete JSON object. A refusal is quoted even if it
  // begins with a brace.
  const bool object = !reply.text.empty() && reply.text.front() == '{' && reply.status == ControlStatus::kOk;
  if (json) {
    *out += "{\"directory\":" + jsonString(dir) + ",\"request\":\"" + ControlVerbName(request.verb) +
            "\",\"status\":\"" + ControlStatusName(reply.status) +
            "\",\"reply\":" + (object ? reply.text : jsonString(reply.text)) + "}\n";
  } else if (reply.status == ControlStatus::kOk) {
    *out += reply.text + "\n";
  } else {
    *err += std::string("qwk-ctl: ") + ControlStatusName(reply.status) + ": " + reply.text + "\n";
  }
  // The status follows the client's answer and not the form of output: with --json a refusal is
  // printed on out, yet the exit status is still 1.
  return reply.status == ControlStatus::kOk ? kCtlExitOk : kCtlExitRefused;
}
