// MD5 and SHA-1 of 64 MiB fed in 64 KiB and in 4 KiB pieces: the project's methods against OpenSSL's
// default EVP digests, in the same process, runs interleaved. Prints rows for scripts/bench.sh (see
// bench_timing.h). It reports which SHA-1 transform the project chose; run it with
// QWK_PORTABLE_DIGESTS=1 and OPENSSL_ia32cap=":~0x20000000" to compare both sides without the SHA
// instructions. Not a test: it asserts nothing and its figures depend on the machine.

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/hash.h"
#include "core/hash_sha1_transform.h"

namespace {

constexpr uint64_t kMessageSize = 64u << 20;  // 64 MiB
constexpr int kRuns = 9;

bool ProjectDigest(const v3HashMethod& method, const std::vector<uint8_t>& data, size_t piece, uint8_t* out) {
  v3Hash hash{};
  if (v3HashBegin(&hash, method) != 0) return false;
  for (size_t at = 0; at < data.size(); at += piece) {
    if (v3HashUpdate(&hash, data.data() + at, std::min(piece, data.size() - at)) != 0) return false;
  }
  return v3HashFinal(out, &hash) == 0;
}

bool AnchorDigest(const EVP_MD* md, const std::vector<uint8_t>& data, size_t piece, uint8_t* out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  for (size_t at = 0; ok && at < data.size(); at += piece) {
    ok = EVP_DigestUpdate(ctx, data.data() + at, std::min(piece, data.size() - at)) == 1;
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out, &length) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool sha1Only = argc > 1 && std::strcmp(argv[1], "--sha1-only") == 0;
  std::vector<uint8_t> data(kMessageSize);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint8_t& b : data) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  const bool instructions = Sha1InstructionsChosen();
  const bool anchorMasked = std::getenv("OPENSSL_ia32cap") != nullptr;
  std::string sha1Name = std::string("SHA-1 ") + (instructions ? "SHA instructions" : "portable") +
                         (anchorMasked ? " vs OpenSSL masked" : "");

  struct Case {
    std::string name;
    const v3HashMethod* method;
    const EVP_MD* md;
    size_t digestSize;
    const char* goal;
  };
  std::vector<Case> cases;
  if (!sha1Only) cases.push_back({"MD5", &v3HashMD5, EVP_md5(), 16, ">=0.90"});
  cases.push_back({sha1Name, &v3HashSHA1, EVP_sha1(), 20, ">=0.80"});

  int rc = 0;
  for (const Case& c : cases) {
    for (size_t piece : {size_t{64} << 10, size_t{4} << 10}) {
      uint8_t mine[kHashResultSize] = {};
      uint8_t theirs[EVP_MAX_MD_SIZE] = {};
      BenchSamples p, a;
      bool ok = BenchInterleaved(
          kRuns, [&] { return ProjectDigest(*c.method, data, piece, mine); },
          [&] { return AnchorDigest(c.md, data, piece, theirs); }, &p, &a);
      std::string path = c.name + ", 64 MiB in " + std::to_string(piece >> 10) + " KiB pieces";
      if (!ok || std::memcmp(mine, theirs, c.digestSize) != 0) {
        std::fprintf(stderr, "%s: the digests failed or differ\n", path.c_str());
        rc = 1;
        continue;
      }
      BenchPrintRow(path.c_str(), "throughput", kMessageSize, p, a, c.goal);
    }
  }
  return rc;
}
