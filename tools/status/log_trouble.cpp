/*
 * Splits the log text into line views and copies out those among the last few that IsTroubleLine
 * picks.
 */
#include "tools/status/log_trouble.h"

#include "log/line_priority.h"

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
  // 250 lines give 50, so indexes 50 to 249 are examined; the test keeps the unsigned subtraction
  // from wrapping with fewer than 200.
  const size_t first = lines.size() > kTroubleLinesExamined ? lines.size() - kTroubleLinesExamined : 0;
  std::vector<std::string> trouble;
  for (size_t i = first; i < lines.size(); ++i) {
    if (IsTroubleLine(lines[i])) trouble.emplace_back(lines[i]);
  }
  return trouble;
}
