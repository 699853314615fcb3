#include "log/line_priority.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {

// Lower-case words that only warnings contain; they are looked for first, since a warning often
// says what could not be done.
constexpr std::array<std::string_view, 1> kWarningMarkers = {"warning"};
// Lower-case words and phrases that only lines about errors and failures contain.
constexpr std::array<std::string_view, 7> kErrorMarkers = {
    "error", "fatal", "fail", "could not", "couldn't", "unable", "giving up",
};

constexpr std::string_view withoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}
// Messages of a normal run that happen to contain such words: the first start's queue creation and
// the note of a development build.
constexpr std::array<std::string_view, 2> kNormalMessages = {
    "Could not open work queue, generating new queue...",
    withoutLineEnd(kDevelopmentKeyLogLine),
};
// "[hh:mm:ss] ", which begins every log line.
constexpr size_t kTimeStampLength = 11;

std::string_view withoutStamp(std::string_view line) {
  if (line.size() < kTimeStampLength || line[0] != '[' || line[kTimeStampLength - 2] != ']') return line;
  return line.substr(kTimeStampLength);
}

bool isNormalMessage(std::string_view line) {
  const std::string_view message = withoutLineEnd(withoutStamp(line));
  return std::find(kNormalMessages.begin(), kNormalMessages.end(), message) != kNormalMessages.end();
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

template <size_t N>
bool containsAny(const std::string& lower, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

}  // namespace

LinePriority LinePriorityOf(std::string_view line) {
  if (isNormalMessage(line)) return LinePriority::kInfo;
  const std::string lower = lowerCase(line);
  if (containsAny(lower, kWarningMarkers)) return LinePriority::kWarning;
  if (containsAny(lower, kErrorMarkers)) return LinePriority::kError;
  return LinePriority::kInfo;
}

bool IsTroubleLine(std::string_view line) { return LinePriorityOf(line) != LinePriority::kInfo; }

const char* LogJournalPrefix(const char* line, size_t length) {
  switch (LinePriorityOf(std::string_view(line, length))) {
    case LinePriority::kError:
      return "<3>";
    case LinePriority::kWarning:
      return "<4>";
    case LinePriority::kInfo:
      break;
  }
  return "<6>";
}
