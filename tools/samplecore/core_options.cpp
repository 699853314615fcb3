/*
 * Turns the words the core was started with into a CoreOptions. The words are first cut into
 * tokens, which are then read from left to right, each value being checked as it is met. The
 * results gather in a local object that is copied out at the very end, so a failure leaves the
 * caller's options as they were.
 */
#include "samplecore/core_options.h"

#include <cstring>

#include "base/parse.h"

namespace samplecore {

namespace {

// Splits every word at blanks, tabs, carriage returns and line feeds; empty pieces are dropped.
std::vector<std::string> Tokens(const std::vector<std::string>& words) {
  // Pieces never join across words, and no value can hold a blank: "/a b" gives the two tokens /a
  // and b.
  std::vector<std::string> tokens;
  for (const std::string& word : words) {
    std::string piece;
    for (char c : word) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (!piece.empty()) tokens.push_back(piece);
        piece.clear();
      } else {
        piece.push_back(c);
      }
    }
    if (!piece.empty()) tokens.push_back(piece);
  }
  return tokens;
}

// The whole token must be the number.
template <typename T>
bool ParseNumber(const std::string& text, T* value, bool isSigned) {
  const char* end = nullptr;
  T parsed{};
  if (v3Parse(&parsed, sizeof parsed, isSigned ? 1 : 0, &end, text.c_str(), 10) != 0) return false;
  // Refuses a number with a tail, such as 12x; *value is then left alone.
  if (end != text.c_str() + text.size()) return false;
  *value = parsed;
  return true;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

int ParseCoreOptions(const std::vector<std::string>& words, CoreOptions* options, std::string* error) {
  std::vector<std::string> tokens = Tokens(words);
  CoreOptions o;
  bool haveDir = false, haveSuffix = false;
  // error may be null, in which case only the exit code tells of the failure.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return kExitBadArguments;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    bool hasValue = i + 1 < tokens.size();
    if (t == "-dir" || t == "-suffix" || t == "-priority" || t == "-cpu" || t == "-lifeline") {
      if (!hasValue) return fail("missing value after " + t);
      // Stepping i keeps the value from being read as an option. It is taken whatever it looks
      // like: after -dir, even -cleanup becomes the directory. Tokens drops empty pieces, so
      // v.back() below has a character to return.
      const std::string& v = tokens[++i];
      if (t == "-dir") {
        // The closing slash lets file names be appended directly: work becomes work/.
        o.dir = v.back() == '/' ? v : v + "/";
        haveDir = true;
      } else if (t == "-suffix") {
        // The suffix becomes part of file names: digits only, so it cannot leave the work directory.
        if (!AllDigits(v) || v.size() > kSuffixMaxLength) return fail("bad suffix " + v);
        o.suffix = v;
        haveSuffix = true;
      } else if (t == "-priority") {
        if (!ParseNumber(v, &o.priority, true)) return fail("bad priority " + v);
      } else if (t == "-cpu") {
        if (!ParseNumber(v, &o.cpu, false) || o.cpu < 1 || o.cpu > 100) return fail("bad cpu share " + v);
      } else {
        // 0 is refused because in CoreOptions it stands for no lifeline given.
        if (!ParseNumber(v, &o.lifeline, false) || o.lifeline == 0) return fail("bad lifeline " + v);
      }
    } else if (t == "-cleanup") {
      o.cleanup = true;
    } else if (t == "-noassembly") {
      o.noAssembly = true;
    } else if (t == "-notermcheck") {
      o.noTermCheck = true;
    } else if (t == "-service") {
      o.service = true;
    } else if (t == "-forceasm") {
      o.forceAsm = true;
    } else {
      return fail("unrecognised argument " + t);
    }
  }
  // Tested after the loop, so the order of the options does not matter. The others keep their
  // defaults when absent.
  if (!haveDir) return fail("-dir is missing");
  if (!haveSuffix) return fail("-suffix is missing");
  *options = o;
  return 0;
}

}  // namespace samplecore
