/*
 * Turns state entries into the text of the state file and back, with the same key and value checks
 * in both directions. Encoding leaves out an entry the checks refuse, while decoding stops at the
 * first bad line and says why. The decoder also refuses a repeated key and an overlong text, so
 * whoever encodes must keep the keys distinct and the whole within the limit.
 */
#include "steer/state_file.h"

namespace {

bool keyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; }

// Printable ASCII or any byte of a multi-byte character; never a control character.
bool valueChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the lower bound without
  // this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != 0x7F;
}

}  // namespace

bool StateKeyValid(std::string_view key) {
  if (key.empty() || key.size() > kStateKeyMaxBytes) return false;
  for (const char c : key) {
    if (!keyChar(c)) return false;
  }
  return true;
}

bool StateValueValid(std::string_view value) {
  if (value.size() > kStateValueMaxBytes) return false;
  for (const char c : value) {
    if (!valueChar(c)) return false;
  }
  return true;
}

std::string EncodeStateFile(const StateEntries& entries) {
  std::string text = std::string(kStateFileHeader) + "\n";
  for (const auto& [key, value] : entries) {
    if (StateKeyValid(key) && StateValueValid(value)) text += key + "=" + value + "\n";
  }
  return text;
}

bool DecodeStateFile(std::string_view text, StateEntries* entries, std::string* why) {
  entries->clear();
  if (text.size() > kStateFileMaxBytes) {
    *why = "longer than " + std::to_string(kStateFileMaxBytes) + " bytes";
    return false;
  }
  size_t start = 0;
  size_t lineNumber = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // The last line needs its '\n' too, so a text cut off inside a value is refused instead of
    // being read as a shorter value.
    if (end == std::string_view::npos) {
      *why = "line " + std::to_string(lineNumber + 1) + " has no line end";
      return false;
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (lineNumber == 1) {
      if (line != kStateFileHeader) {
        *why = "it does not begin with \"" + std::string(kStateFileHeader) + "\"";
        return false;
      }
      continue;
    }
    // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c". Without one, key is
    // the whole line and the test below refuses it.
    const size_t equals = line.find('=');
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? "" : line.substr(equals + 1);
    if (equals == std::string_view::npos || !StateKeyValid(key) || !StateValueValid(value) ||
        StateFind(*entries, key) != nullptr) {
      *why = "line " + std::to_string(lineNumber) + " is not a key=value entry of its own";
      return false;
    }
    entries->emplace_back(key, value);
  }
  if (lineNumber == 0) {
    *why = "it is empty";
    return false;
  }
  return true;
}

const std::string* StateFind(const StateEntries& entries, std::string_view key) {
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}
