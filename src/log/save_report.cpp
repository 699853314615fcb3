/*
 * Keeps, per path, the code of the last failed save, so that repeated successes stay silent while
 * each failure and the first success after one are logged. LogSaveOutcome updates this record and
 * SaveFailureCode reads it, both under the one mutex of the shared state.
 */
#include "log/save_report.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "log/log.h"

namespace {

// Level of every line here: the default verbosity shows them.
constexpr uint32_t kSaveReportLevel = 3;

struct SaveReportState {
  std::mutex mutex;
  std::map<std::string, int> failing;   // paths whose last save failed, with its code
  std::set<std::string> inPlaceWarned;  // directories already named in the in-place warning
};

// Built on first use, which the language makes thread-safe, so callers need no set-up.
SaveReportState& state() {
  static SaveReportState s;
  return s;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "queue.dat" gives ".".
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void LogSaveOutcome(const char* path, int code, SaveMethod method) {
  if (path == nullptr) return;
  SaveReportState& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (code != kFileOk) {
    s.failing[path] = code;
    LogLevel(kSaveReportLevel, "- Could not save %s: %s\n", path, v3FileErrorText(code));
    return;
  }
  if (s.failing.erase(path) == 1) LogLevel(kSaveReportLevel, "+ Saved %s again\n", path);
  // The method is tested first, so a directory is recorded only once an in-place save has really
  // happened there.
  if (method == SaveMethod::kInPlace && s.inPlaceWarned.insert(directoryOf(path)).second) {
    LogLevel(kSaveReportLevel,
             "Warning: saves in %s are not crash-safe: no new file may be created there (permission "
             "denied), so %s and the other files there are overwritten in place\n",
             directoryOf(path).c_str(), path);
  }
}

int SaveFailureCode(const char* path) {
  if (path == nullptr) return 0;
  SaveReportState& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto it = s.failing.find(path);
  return it == s.failing.end() ? 0 : it->second;
}
