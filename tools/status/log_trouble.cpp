#include "tools/status/log_trouble.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/trusted_key.h"

namespace {

// Lower-case words and phrases that only trouble lines of the client and its cores contain.
constexpr std::array<std::string_view, 8> kTroubleMarkers = {
    "error", "warning", "fatal", "fail", "could not", "couldn't", "unable", "giving up",
};

// Messages of a normal run that happen to contain such words: the first start's queue creation and
// the note of a development build. Each is matched whole, after the line's time stamp.
constexpr std::string_view withoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}
constexpr std::array<std::string_view, 2> kNormalMessages = {
    "Could not open work queue, generating new queue...",
    withoutLineEnd(kDevelopmentKeyLogLine),
};
// "[hh:mm:ss] ", which begins every log line.
constexpr size_t kTimeStampLength = 11;

bool isNormalMessage(std::string_view line) {
  if (line.size() < kTimeStampLength || line[0] != '[' || line[kTimeStampLength - 2] != ']') return false;
  const std::string_view message = line.substr(kTimeStampLength);
  return std::find(kNormalMessages.begin(), kNormalMessages.end(), message) != kNormalMessages.end();
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

bool IsTroubleLine(std::string_view line) {
  if (isNormalMessage(line)) return false;
  const std::string lower = lowerCase(line);
  return std::any_of(kTroubleMarkers.begin(), kTroubleMarkers.end(),
                     [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

std::vector<std::string> RecentTrouble(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  const size_t first = lines.size() > kTroubleLinesExamined ? lines.size() - kTroubleLinesExamined : 0;
  std::vector<std::string> trouble;
  for (size_t i = first; i < lines.size(); ++i) {
    if (IsTroubleLine(lines[i])) trouble.emplace_back(lines[i]);
  }
  return trouble;
}
