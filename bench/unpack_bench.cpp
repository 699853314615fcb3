// Verify + unpack of a signed 40 MiB core: the client's UnzipCore against OpenSSL's MD5 and SHA-1
// over the signed payload followed by libbz2 decompressing it into a file, both in this process, runs
// interleaved, every run writing a new core file. The core is this program's own executable, repeated
// to 40 MiB, signed with the development key. Prints a row for scripts/bench.sh (see bench_timing.h).
// Not a test: it asserts nothing and its figures depend on the machine.
//
//   qwk-bench-unpack [runs]

#include <bzlib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "bench_timing.h"
#include "bundle/bundle_sign.h"
#include "core/core_bundle.h"
#include "core/core_unpack.h"
#include "core/rsa_key.h"

namespace {

constexpr size_t kCoreSize = 40u << 20;  // 40 MiB
constexpr int kDefaultRuns = 9;
// The anchor reads and writes in pieces of this size, as the client does.
constexpr size_t kPiece = 131072;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// MD5 and SHA-1 of the payload, then the payload decompressed into out.
bool Anchor(const std::string& bundle, const std::string& out) {
  FILE* in = std::fopen(bundle.c_str(), "rb");
  if (in == nullptr) return false;
  uint8_t header[kBundleHeaderSize];
  uint64_t length = 0;
  bool ok = std::fread(header, 1, sizeof header, in) == sizeof header;
  if (ok) v3Load64BE(&length, header + kBundleOffsetPayloadLength);
  std::vector<uint8_t> piece(kPiece);
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
  ok = ok && EVP_DigestInit_ex(md5, EVP_md5(), nullptr) == 1 &&
       EVP_DigestInit_ex(sha1, EVP_sha1(), nullptr) == 1;
  for (uint64_t left = length; ok && left > 0;) {
    size_t n = std::fread(piece.data(), 1, left < kPiece ? left : kPiece, in);
    ok = n > 0 && EVP_DigestUpdate(md5, piece.data(), n) == 1 && EVP_DigestUpdate(sha1, piece.data(), n) == 1;
    left -= n;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(md5, digest, &size) == 1 && EVP_DigestFinal_ex(sha1, digest, &size) == 1;
  EVP_MD_CTX_free(md5);
  EVP_MD_CTX_free(sha1);

  FILE* core = ok ? std::fopen(out.c_str(), "wb") : nullptr;
  bz_stream stream{};
  ok = core != nullptr && std::fseek(in, kBundleHeaderSize, SEEK_SET) == 0 &&
       BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
  std::vector<uint8_t> output(kPiece);
  int rc = BZ_OK;
  for (uint64_t left = length; ok && rc != BZ_STREAM_END;) {
    if (stream.avail_in == 0 && left > 0) {
      size_t n = std::fread(piece.data(), 1, left < kPiece ? left : kPiece, in);
      left -= n;
      stream.next_in = reinterpret_cast<char*>(piece.data());
      stream.avail_in = static_cast<unsigned int>(n);
    }
    stream.next_out = reinterpret_cast<char*>(output.data());
    stream.avail_out = kPiece;
    rc = BZ2_bzDecompress(&stream);
    size_t produced = kPiece - stream.avail_out;
    ok = (rc == BZ_OK || rc == BZ_STREAM_END) && std::fwrite(output.data(), 1, produced, core) == produced;
  }
  BZ2_bzDecompressEnd(&stream);
  if (core != nullptr && std::fclose(core) != 0) ok = false;
  std::fclose(in);
  return ok && rc == BZ_STREAM_END;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
  if (runs < 1) {
    std::fprintf(stderr, "usage: %s [runs]\n", argv[0]);
    return 2;
  }
  const std::string source = QWK_SOURCE_DIR;
  std::vector<uint8_t> program = ReadAll("/proc/self/exe");
  if (program.empty()) return 1;
  std::vector<uint8_t> core;
  core.reserve(kCoreSize);
  while (core.size() < kCoreSize) {
    core.insert(core.end(), program.begin(),
                program.begin() + std::min(program.size(), kCoreSize - core.size()));
  }
  std::vector<uint8_t> blob = ReadAll(source + "/keys/development_private.blob");
  const std::string passPhrase = FirstLine(source + "/keys/development_private.passphrase");
  v3Key key{};
  uint64_t consumed = 0;
  if (v3KeyLoad(&key, &consumed, blob.data(), blob.size(), passPhrase.c_str()) != 0) {
    std::fprintf(stderr, "cannot load the development key\n");
    return 1;
  }
  bundle::SignOptions options;
  options.signedAt = 833587200;  // 2026-06-01, inside the development key's window
  std::vector<uint8_t> signedBundle;
  std::string error;
  bool made = bundle::BundleExecutable(key, core, options, &signedBundle, &error);
  v3KeyFree(&key);
  if (!made) {
    std::fprintf(stderr, "cannot sign the core: %s\n", error.c_str());
    return 1;
  }

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qwk-bench-unpack-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  {
    std::ofstream outBundle("Core_a0.qwk", std::ios::binary);
    outBundle.write(reinterpret_cast<const char*>(signedBundle.data()),
                    static_cast<std::streamsize>(signedBundle.size()));
  }
  const char* coreFile = "QwkCore_a0.exe";
  auto whole = [&] { return std::filesystem::file_size(coreFile) == kCoreSize; };
  auto project = [&] {
    std::filesystem::remove(coreFile);
    return UnzipCore("Core_a0.qwk", coreFile, kUnzipSigned) == 0 && whole();
  };
  auto anchor = [&] {
    std::filesystem::remove(coreFile);
    return Anchor("Core_a0.qwk", coreFile) && whole();
  };
  BenchSamples projectTimes, anchorTimes;
  bool ok = BenchInterleaved(runs, project, anchor, &projectTimes, &anchorTimes);
  if (ok) {
    BenchPrintRow("verify + unpack 40 MiB core", "time", kCoreSize, projectTimes, anchorTimes, "<=1.05");
  } else {
    std::fprintf(stderr, "verify + unpack failed\n");
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
