#pragma once

// File helpers shared by every test folder: a fresh temporary directory that removes itself with
// its content, whole-file reads and writes, and counting occurrences in a text.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace qwktest {

// A fresh directory under the system's temporary directory, removed with everything in it when the
// object goes. With kEnter it is also the current directory for the object's lifetime, and the
// previous current directory is restored afterwards. When it cannot be made or entered, the running
// test fails and ok() is false.
class TempDir {
 public:
  enum Mode { kStayOutside, kEnter };

  explicit TempDir(Mode mode = kStayOutside) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "qwk-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary directory from " << pattern;
      return;
    }
    path_ = pattern;
    if (mode == kEnter) {
      previous_ = std::filesystem::current_path(ec);
      if (!ec) std::filesystem::current_path(path_, ec);
      entered_ = !ec;
      if (!entered_) ADD_FAILURE() << "cannot enter " << path_ << ": " << ec.message();
    }
    ok_ = mode != kEnter || entered_;
  }
  ~TempDir() {
    std::error_code ignored;
    if (entered_) std::filesystem::current_path(previous_, ignored);
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // The path of an entry inside the directory.
  std::filesystem::path operator/(const std::string& name) const {
    return std::filesystem::path(path_) / name;
  }

 private:
  std::string path_;
  std::filesystem::path previous_;
  bool entered_ = false;
  bool ok_ = false;
};

// The whole content of a file, or "" when it cannot be read.
inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with text (creating the file).
inline void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The whole content of a file as bytes, or none when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with bytes (creating the file).
inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// How often needle occurs in hay, without overlaps.
inline size_t CountOf(const std::string& hay, const std::string& needle) {
  size_t count = 0;
  if (needle.empty()) return count;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace qwktest
