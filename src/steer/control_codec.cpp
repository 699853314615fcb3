/*
 * Translates control requests and replies between structs and single lines of text. A request line
 * is cut into words, checked, and handed to the same word parser that serves words already split,
 * so both routes accept the same options. Decoding compares words with the names that encoding
 * writes, which keeps the two directions in step. The word parser and both decoders explain a
 * refusal through why.
 */
#include "steer/control_codec.h"

#include <vector>

namespace {

// The parser tries only the verbs listed here, so a new verb needs an entry in this table as well
// as a case in ControlVerbName; without the entry its word is refused as unknown.
constexpr ControlVerb kVerbs[] = {ControlVerb::kPause,    ControlVerb::kResume, ControlVerb::kFinish,
                                  ControlVerb::kStop,     ControlVerb::kSend,   ControlVerb::kStatus,
                                  ControlVerb::kSchedule, ControlVerb::kReload};
// The same holds for replies: DecodeControlReply recognises only the statuses in this table.
constexpr ControlStatus kStatuses[] = {ControlStatus::kOk, ControlStatus::kRefused, ControlStatus::kError};

constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kSecondsPerHour = 3600;
constexpr uint64_t kSecondsPerDay = 86400;
// Digits a duration's number may have: more could not stay under the bound anyway.
constexpr size_t kDurationDigitsMax = 7;

// Removes one line feed at most; a second one stays and makes a request fail the check for plain
// words.
std::string_view withoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// Picks the largest of hour, minute and second that divides the value evenly, so nothing is
// rounded away: 7200 gives "2h", 5400 gives "90m" and 3661 gives "3661s". Days are not used, so
// 86400 gives "24h".
std::string formatDuration(uint64_t seconds) {
  if (seconds % kSecondsPerHour == 0) return std::to_string(seconds / kSecondsPerHour) + "h";
  if (seconds % kSecondsPerMinute == 0) return std::to_string(seconds / kSecondsPerMinute) + "m";
  return std::to_string(seconds) + "s";
}

}  // namespace

const char* ControlVerbName(ControlVerb verb) {
  switch (verb) {
    case ControlVerb::kPause:
      return "pause";
    case ControlVerb::kResume:
      return "resume";
    case ControlVerb::kFinish:
      return "finish";
    case ControlVerb::kStop:
      return "stop";
    case ControlVerb::kSend:
      return "send";
    case ControlVerb::kStatus:
      return "status";
    case ControlVerb::kSchedule:
      return "schedule";
    case ControlVerb::kReload:
      return "reload";
  }
  // Reached only by a value that is none of the enumerators.
  return "status";
}

bool ParseControlDuration(std::string_view text, uint64_t* seconds) {
  uint64_t total = 0;
  size_t i = 0;
  if (text.empty()) return false;
  // Each round takes one number and its unit letter: "1h30m" adds 3600 and then 1800, giving 5400.
  // Units may come in any order and may repeat.
  while (i < text.size()) {
    uint64_t number = 0;
    size_t digits = 0;
    // Stopping after seven digits keeps number at 9999999 or less, so even multiplied by a day's
    // seconds it stays far from overflow. An eighth digit is then read as the unit and refused,
    // also when the number has leading zeros.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < kDurationDigitsMax) {
      number = number * 10 + static_cast<uint64_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    // Refuses a unit without a number, and a number without a unit such as "90".
    if (digits == 0 || i >= text.size()) return false;
    switch (text[i]) {
      case 's':
        total += number;
        break;
      case 'm':
        total += number * kSecondsPerMinute;
        break;
      case 'h':
        total += number * kSecondsPerHour;
        break;
      case 'd':
        total += number * kSecondsPerDay;
        break;
      default:
        return false;
    }
    ++i;
    // Checking in each round keeps the sum small however many parts the text has.
    if (total > kResumeForMaxSeconds) return false;
  }
  // Zero is refused because forSeconds uses 0 to say that no duration was given.
  if (total == 0) return false;
  *seconds = total;
  return true;
}

// Matches the verb first and then accepts an option only with the exact number of words it needs.
// The request is reset at the start, but after a refusal it may already hold the verb, so its
// content counts only when the result is true.
bool ParseControlWords(const std::string* words, size_t count, ControlRequest* request, std::string* why) {
  *request = ControlRequest{};
  if (count == 0) {
    *why = "no request";
    return false;
  }
  bool known = false;
  for (const ControlVerb verb : kVerbs) {
    if (words[0] == ControlVerbName(verb)) {
      request->verb = verb;
      known = true;
    }
  }
  if (!known) {
    *why = "unknown request \"" + words[0] + "\"";
    return false;
  }
  if (count == 1) return true;
  if (request->verb == ControlVerb::kPause && count == 2 && words[1] == "--persist") {
    request->persist = true;
    return true;
  }
  if (request->verb == ControlVerb::kResume && count == 3 && words[1] == "--for") {
    if (ParseControlDuration(words[2], &request->forSeconds)) return true;
    *why = "\"" + words[2] + "\" is no duration of at most 7 days (such as 90m or 2h)";
    return false;
  }
  *why = std::string("\"") + ControlVerbName(request->verb) + "\" does not take \"" + words[1] + "\"";
  return false;
}

// An option is written only for the verb that takes it; a persist flag on any other verb is
// dropped.
std::string EncodeControlRequest(const ControlRequest& request) {
  std::string line = ControlVerbName(request.verb);
  if (request.verb == ControlVerb::kPause && request.persist) line += " --persist";
  if (request.verb == ControlVerb::kResume && request.forSeconds != 0)
    line += " --for " + formatDuration(request.forSeconds);
  return line + "\n";
}

bool DecodeControlRequest(std::string_view line, ControlRequest* request, std::string* why) {
  line = withoutLineEnd(line);
  // The limit includes the line feed, which is gone by now, so 127 characters are the most that
  // pass.
  if (line.size() >= kControlRequestMaxBytes) {
    *why = "request too long";
    return false;
  }
  if (line.empty()) {
    *why = "empty request";
    return false;
  }
  std::vector<std::string> words;
  size_t start = 0;
  // The comparison includes the end of the line, so "pause " yields "pause" and an empty word, and
  // the trailing blank is refused below.
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& word : words) {
    for (const char c : word) {
      // Beyond this check the words hold printable ASCII only, so the messages that quote a word
      // cannot carry control characters.
      if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
        *why = "request is not plain words";
        return false;
      }
    }
    if (word.empty()) {
      *why = "request is not single-spaced words";
      return false;
    }
  }
  return ParseControlWords(words.data(), words.size(), request, why);
}

const char* ControlStatusName(ControlStatus status) {
  switch (status) {
    case ControlStatus::kOk:
      return "ok";
    case ControlStatus::kRefused:
      return "refused";
    case ControlStatus::kError:
      return "error";
  }
  return "error";
}

std::string EncodeControlReply(const ControlReply& reply) {
  std::string line = std::string(ControlStatusName(reply.status)) + " ";
  // A line feed ends the reply, so none may remain inside the text.
  for (const char c : reply.text) line += (c == '\n' || c == '\r') ? ' ' : c;
  // Leaves one byte for the closing line feed: 16383 characters and the line feed make up the full
  // 16384.
  if (line.size() > kControlReplyMaxBytes - 1) line.resize(kControlReplyMaxBytes - 1);
  return line + "\n";
}

bool DecodeControlReply(std::string_view line, ControlReply* reply, std::string* why) {
  line = withoutLineEnd(line);
  if (line.size() >= kControlReplyMaxBytes) {
    *why = "reply too long";
    return false;
  }
  const size_t blank = line.find(' ');
  // Without a blank, substr takes the whole line, so a bare "ok" is a valid reply with an empty
  // text.
  const std::string_view word = line.substr(0, blank);
  for (const ControlStatus status : kStatuses) {
    if (word == ControlStatusName(status)) {
      reply->status = status;
      // Only the first blank separates; later ones belong to the text.
      reply->text = blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1));
      return true;
    }
  }
  *why = "the reply has no status word";
  return false;
}
