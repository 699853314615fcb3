#pragma once

// The control channel's requests and replies, as both ends read and write them: the running client
// and qwk-ctl. One request line per connection, one reply line back. Nothing in a request names a
// path, a command or a server; a request is a verb with at most a flag or a duration.
//
//   request: "pause\n", "pause --persist\n", "resume\n", "resume --for 2h\n", "finish\n", "stop\n",
//            "send\n", "status\n", "schedule\n", "reload\n"
//   reply:   "<word> <text>\n" with word "ok", "refused" (the client will not do it now) or "error"
//            (the request was not understood); status and schedule answer "ok" and one JSON object.

#include <cstdint>
#include <string>
#include <string_view>

// The socket, in the client's directory.
inline constexpr const char* kControlSocketName = "qwk3.sock";
// The longest request line, its line feed included: the longest valid one is a fraction of this.
inline constexpr size_t kControlRequestMaxBytes = 128;
// The longest reply line: a status object with the policies in force fits many times over.
inline constexpr size_t kControlReplyMaxBytes = 16384;
// The longest override a "resume --for" may ask: a week covers any holiday plan.
inline constexpr uint64_t kResumeForMaxSeconds = 7 * 86400;

enum class ControlVerb { kPause, kResume, kFinish, kStop, kSend, kStatus, kSchedule, kReload };

struct ControlRequest {
  ControlVerb verb = ControlVerb::kStatus;
  bool persist = false;     // pause --persist
  uint64_t forSeconds = 0;  // resume --for DURATION; 0 without
};

// The verb's word ("pause", ...).
const char* ControlVerbName(ControlVerb verb);

// Reads the words of a request (as qwk-ctl's command line gives them, or as the line holds them):
// a verb and its options. false (and *why) for anything else.
bool ParseControlWords(const std::string* words, size_t count, ControlRequest* request, std::string* why);

// The request line, line feed included.
std::string EncodeControlRequest(const ControlRequest& request);

// Reads one request line (with or without its line feed). false (and *why) for a line that is not
// exactly one known request.
bool DecodeControlRequest(std::string_view line, ControlRequest* request, std::string* why);

// A duration such as "90s", "45m", "2h", "1d" or "1h30m" in seconds; false for anything else or
// for more than kResumeForMaxSeconds.
bool ParseControlDuration(std::string_view text, uint64_t* seconds);

enum class ControlStatus { kOk, kRefused, kError };

struct ControlReply {
  ControlStatus status = ControlStatus::kOk;
  std::string text;  // one line: plain words, or a JSON object for status and schedule
};

// "ok", "refused", "error".
const char* ControlStatusName(ControlStatus status);

// The reply line, line feed included; line breaks inside text become blanks and a text too long
// for kControlReplyMaxBytes is cut.
std::string EncodeControlReply(const ControlReply& reply);

// Reads a reply line (with or without its line feed). false (and *why) for anything else.
bool DecodeControlReply(std::string_view line, ControlReply* reply, std::string* why);
