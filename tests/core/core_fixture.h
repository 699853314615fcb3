#pragma once

// Shared by the core tests: the committed keys, the log of a test, and bundle making.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bundle/bundle_sign.h"
#include "core/rsa_key.h"
#include "log/log.h"
#include "support/test_files.h"

namespace coretest {

inline std::string SourceDir() {
  const char* source = std::getenv("QWK_SOURCE_DIR");
  if (source != nullptr) return source;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// The test programs and the tools share one output directory, so without QWK_BIN_DIR the test
// program's own directory serves.
inline std::string BinDir() {
  const char* bin = std::getenv("QWK_BIN_DIR");
  if (bin != nullptr) return bin;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "" : self.parent_path().string();
}

inline std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Paths of the committed key pairs.
inline std::string DevPrivate() { return SourceDir() + "/keys/development_private.blob"; }
inline std::string DevPublic() { return SourceDir() + "/keys/development_public.blob"; }
inline std::string DevPassPhrase() { return FirstLine(SourceDir() + "/keys/development_private.passphrase"); }
inline std::string OtherPrivate() { return SourceDir() + "/tests/core/data/other_private.blob"; }
inline std::string OtherPublic() { return SourceDir() + "/tests/core/data/other_public.blob"; }
inline std::string OtherPassPhrase() {
  return FirstLine(SourceDir() + "/tests/core/data/other_private.passphrase");
}

// Loads a committed private key; the caller frees it.
inline void LoadPrivate(v3Key* key, const std::string& path, const std::string& passPhrase) {
  std::vector<uint8_t> blob = qwktest::ReadBytes(path);
  uint64_t consumed = 0;
  ASSERT_EQ(v3KeyLoad(key, &consumed, blob.data(), blob.size(), passPhrase.c_str()), 0) << path;
}

// A signing time inside the committed keys' window (2026-01-01 to 2046-01-01): 2026-06-01.
inline constexpr int64_t kSignedInWindow = 833587200;

// Opens the log in the current directory for the test's life; Text() is what was written so far.
class LogCapture {
 public:
  LogCapture() {
    std::remove(kLogFileName);
    LogOpen();
  }
  ~LogCapture() { LogClose(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() const { return qwktest::ReadFileText(kLogFileName); }
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
};

// Signs payload with a committed private key into a bundle.
inline std::vector<uint8_t> SignedBundle(const std::vector<uint8_t>& payload, bool compress,
                                         int64_t signedAt = kSignedInWindow, uint8_t purpose = kPurposeCore,
                                         const std::string& keyPath = DevPrivate(),
                                         const std::string& passPhrase = DevPassPhrase()) {
  v3Key key{};
  LoadPrivate(&key, keyPath, passPhrase);
  bundle::SignOptions options;
  options.signedAt = signedAt;
  options.purpose = purpose;
  std::vector<uint8_t> out;
  std::string error;
  bool ok = compress ? bundle::BundleExecutable(key, payload, options, &out, &error)
                     : bundle::BundlePayload(key, payload, options, &out, &error);
  EXPECT_TRUE(ok) << error;
  v3KeyFree(&key);
  return out;
}

// A stand-in executable of the given size with varied bytes.
inline std::vector<uint8_t> FakeExecutable(size_t size) {
  std::vector<uint8_t> exe(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    exe[i] = static_cast<uint8_t>(i % 7 == 0 ? x >> 24 : i & 0x3F);
  }
  return exe;
}

}  // namespace coretest
