// Verify and unpack of a signed 40 MiB core: UnzipCore (signature check, then the payload
// decompressed into memory and written to the core file) against the same work done with OpenSSL's
// MD5 and SHA-1 over the payload and libbz2 decompressing it into a file, runs interleaved. The
// anchor leaves out the one RSA operation of the signature check. Prints a row for scripts/bench.sh
// (see bench_timing.h). Not a test: it asserts nothing and its figures depend on the machine.
//
//   qwk-bench-unpack SOURCE_DIR   (the checkout, for the development signing key)

#include <bzlib.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "bundle/bundle_sign.h"
#include "core/core_bundle.h"
#include "core/core_unpack.h"
#include "core/rsa_key.h"

namespace {

constexpr size_t kCoreSize = 40u << 20;  // 40 MiB
constexpr int kRuns = 5;
constexpr size_t kPiece = 128u << 10;  // reads of the bundle, as the client makes them
// Seconds from 1970 to 2000, where the signature's time stamps start.
constexpr int64_t kEpochOffset = 946684800;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Compresses about as well as an executable does (roughly 3:1): runs of a few dozen recurring
// "instructions" mixed with pseudo-random bytes.
std::vector<uint8_t> CoreLikeBytes() {
  std::vector<uint8_t> core(kCoreSize);
  uint32_t x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  for (size_t i = 0; i < core.size();) {
    uint32_t r = next();
    size_t run = 4 + r % 12;
    for (size_t k = 0; k < run && i < core.size(); ++k, ++i) {
      core[i] = (r >> 28) < 11 ? static_cast<uint8_t>((r >> 8) % 48 + k) : static_cast<uint8_t>(next());
    }
  }
  return core;
}

uint64_t HeaderField(const std::vector<uint8_t>& bundle, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | bundle[at + i];
  return v;
}

// The anchor: MD5 and SHA-1 of the payload read in pieces, then the payload decompressed by libbz2
// into memory and written to a new file.
bool AnchorUnpack(const std::string& bundlePath, const std::string& corePath, uint64_t payloadLength) {
  std::vector<uint8_t> piece(kPiece);
  FILE* in = std::fopen(bundlePath.c_str(), "rb");
  if (in == nullptr) return false;
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
  bool ok =
      EVP_DigestInit_ex(md5, EVP_md5(), nullptr) == 1 && EVP_DigestInit_ex(sha1, EVP_sha1(), nullptr) == 1;
  ok = ok && std::fseek(in, kBundleHeaderSize, SEEK_SET) == 0;
  for (uint64_t left = payloadLength; ok && left > 0;) {
    size_t n = std::fread(piece.data(), 1, std::min<uint64_t>(left, piece.size()), in);
    ok = n > 0 && EVP_DigestUpdate(md5, piece.data(), n) == 1 && EVP_DigestUpdate(sha1, piece.data(), n) == 1;
    left -= n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  ok = ok && EVP_DigestFinal_ex(md5, digest, nullptr) == 1 && EVP_DigestFinal_ex(sha1, digest, nullptr) == 1;
  EVP_MD_CTX_free(md5);
  EVP_MD_CTX_free(sha1);

  bz_stream bz{};
  ok = ok && std::fseek(in, kBundleHeaderSize, SEEK_SET) == 0 && BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK;
  std::vector<char> out(1u << 20);
  size_t produced = 0;
  int rc = BZ_OK;
  while (ok && rc == BZ_OK) {
    size_t n = std::fread(piece.data(), 1, piece.size(), in);
    if (n == 0) break;
    bz.next_in = reinterpret_cast<char*>(piece.data());
    bz.avail_in = static_cast<unsigned>(n);
    while (rc == BZ_OK && bz.avail_in > 0) {
      if (produced == out.size()) out.resize(out.size() * 2);
      bz.next_out = out.data() + produced;
      bz.avail_out = static_cast<unsigned>(out.size() - produced);
      rc = BZ2_bzDecompress(&bz);
      produced = out.size() - bz.avail_out;
    }
  }
  BZ2_bzDecompressEnd(&bz);
  std::fclose(in);
  if (!ok || rc != BZ_STREAM_END || produced != kCoreSize) return false;
  int fd = ::open(corePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (fd < 0) return false;
  ok = ::write(fd, out.data(), produced) == static_cast<ssize_t>(produced);
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qwk-bench-unpack SOURCE_DIR\n");
    return 2;
  }
  std::string source = argv[1];
  std::string dir = std::filesystem::temp_directory_path() / ("qwk-bench-unpack-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string bundlePath = dir + "/Core.qwk";
  std::string corePath = dir + "/core.exe";
  std::string anchorPath = dir + "/anchor.exe";

  std::vector<uint8_t> blob = ReadFile(source + "/keys/development_private.blob");
  std::string passPhrase = FirstLine(source + "/keys/development_private.passphrase");
  v3Key key{};
  uint64_t consumed = 0;
  if (blob.empty() || v3KeyLoad(&key, &consumed, blob.data(), blob.size(), passPhrase.c_str()) != 0) {
    std::fprintf(stderr, "qwk-bench-unpack: cannot load the development key under %s\n", source.c_str());
    return 1;
  }
  bundle::SignOptions options;
  options.signedAt = static_cast<int64_t>(std::time(nullptr)) - kEpochOffset;
  std::vector<uint8_t> bundle;
  std::string error;
  bool signedOk = bundle::BundleExecutable(key, CoreLikeBytes(), options, &bundle, &error);
  v3KeyFree(&key);
  if (!signedOk) {
    std::fprintf(stderr, "qwk-bench-unpack: %s\n", error.c_str());
    return 1;
  }
  std::ofstream(bundlePath, std::ios::binary)
      .write(reinterpret_cast<const char*>(bundle.data()), static_cast<std::streamsize>(bundle.size()));
  const uint64_t payloadLength = HeaderField(bundle, 16);

  BenchSamples project, anchor;
  bool ok = BenchInterleaved(
      kRuns,
      [&] {
        return UnzipCore(bundlePath.c_str(), corePath.c_str(), kUnzipSigned) == 0 &&
               std::filesystem::file_size(corePath) == kCoreSize;
      },
      [&] { return AnchorUnpack(bundlePath, anchorPath, payloadLength); }, &project, &anchor);
  ok = ok && ReadFile(corePath) == ReadFile(anchorPath);
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "qwk-bench-unpack: an unpack failed or the two cores differ\n");
    return 1;
  }
  std::string path =
      "verify + unpack, signed 40 MiB core (" + std::to_string(bundle.size() >> 20) + " MiB bundle)";
  BenchPrintRow(path.c_str(), "time", kCoreSize, project, anchor, "<=1.05");
  return 0;
}
