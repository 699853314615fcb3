// qwk-bundle: imports RSA keys made by `openssl genrsa` into the project's key blobs and signs core
// bundles with the private blob.
//
//   qwk-bundle import --pem KEY.pem --public PUB.blob --private PRIV.blob [--passphrase-file FILE]
//                     [--name TEXT] [--created UNIX] [--expires UNIX] [--id HEX]
//   qwk-bundle sign --key PRIV.blob [--passphrase-file FILE] --core EXECUTABLE --out Core_<n>.qwk
//                   [--signed-at UNIX]
//   qwk-bundle verify --key PUB.blob --bundle Core_<n>.qwk
//
// The pass phrase (its first line) enciphers the private part of the private blob. Without
// --passphrase-file, the file beside the key named like it with ".passphrase" for ".blob" is used.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/memory.h"
#include "base/v3_time.h"
#include "bundle/bundle_sign.h"
#include "bundle/key_import.h"
#include "core/core_bundle.h"
#include "core/rsa_key.h"
#include "log/log.h"

namespace {

// Default validity of an imported key: ten years of 365.25 days.
constexpr int64_t kDefaultValiditySeconds = 10LL * 36525 * 864;

int Usage() {
  std::fprintf(
      stderr,
      "usage: qwk-bundle import --pem KEY.pem --public PUB.blob --private PRIV.blob [--passphrase-file F]\n"
      "                         [--name TEXT] [--created UNIX] [--expires UNIX] [--id HEX]\n"
      "       qwk-bundle sign --key PRIV.blob [--passphrase-file F] --core EXE --out Core_N.qwk\n"
      "                       [--signed-at UNIX]\n"
      "       qwk-bundle verify --key PUB.blob --bundle Core_N.qwk\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "qwk-bundle: %s\n", message.c_str());
  return 1;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Written through the file layer, so the file is created readable by its owner only.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  v3File f{};
  if (v3FileOpen(&f, path.c_str(), kFileReplace, kFileLockNone) != 0) return false;
  uint64_t written = 0;
  bool ok = v3FileWrite(&f, &written, data.data(), data.size()) == 0 && written == data.size();
  return v3FileClose(&f) == 0 && ok;
}

bool ReadPassPhrase(const std::map<std::string, std::string>& args, const std::string& keyPath,
                    std::string* out) {
  std::string path;
  auto given = args.find("passphrase-file");
  if (given != args.end()) {
    path = given->second;
  } else {
    path = keyPath;
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".blob") == 0) path.resize(path.size() - 5);
    path += ".passphrase";
  }
  std::ifstream in(path);
  if (!in || !std::getline(in, *out) || out->empty()) return false;
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

bool ParseInt(const std::string& text, int base, int64_t* out) {
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, base);
  if (text.empty() || *end != '\0') return false;
  *out = v;
  return true;
}

int64_t NowV3Seconds() { return v3TimeSeconds(v3SystemTimeNow()); }

int Import(const std::map<std::string, std::string>& args) {
  for (const char* k : {"pem", "public", "private"}) {
    if (args.count(k) == 0) return Usage();
  }
  std::vector<uint8_t> pemBytes;
  if (!ReadAll(args.at("pem"), &pemBytes)) return Fail("cannot read " + args.at("pem"));
  std::string pem(pemBytes.begin(), pemBytes.end());
  v3Wipe(pemBytes.data(), pemBytes.size());
  std::string error;
  std::vector<uint8_t> der;
  bundle::RsaNumbers numbers;
  bool parsed = bundle::PemToDer(pem, &der, &error) && bundle::ParsePrivateKeyDer(der, &numbers, &error);
  v3Wipe(pem.data(), pem.size());
  v3Wipe(der.data(), der.size());
  if (!parsed) return Fail(error);
  bundle::KeyIdentity identity;
  identity.created = NowV3Seconds();
  int64_t value = 0;
  if (args.count("created") != 0) {
    if (!ParseInt(args.at("created"), 10, &value)) return Fail("--created takes Unix seconds");
    identity.created = value - kUnixEpochOffset;
  }
  identity.expires = identity.created + kDefaultValiditySeconds;
  if (args.count("expires") != 0) {
    if (!ParseInt(args.at("expires"), 10, &value)) return Fail("--expires takes Unix seconds");
    identity.expires = value - kUnixEpochOffset;
  }
  if (identity.expires < identity.created) return Fail("the key would expire before it was created");
  if (args.count("id") != 0) {
    if (!ParseInt(args.at("id"), 16, &value) || value == 0)
      return Fail("--id takes a non-zero hexadecimal number");
    identity.id = static_cast<uint64_t>(value);
  }
  identity.name = args.count("name") != 0 ? args.at("name") : "qwk-bundle";
  if (identity.name.size() > kKeyNameSize) return Fail("--name holds at most 16 characters");
  std::string passPhrase;
  if (!ReadPassPhrase(args, args.at("private"), &passPhrase))
    return Fail("no pass phrase (--passphrase-file)");
  v3Key key{};
  if (!bundle::MakePrivateKey(numbers, identity, &key, &error)) return Fail(error);
  std::vector<uint8_t> pub(PublicKeyBlobSize(key.bits));
  std::vector<uint8_t> priv(PrivateKeyBlobSize(key.bits));
  bool ok = v3KeyWritePublic(pub.data(), pub.size(), &key) == 0 &&
            v3KeyWritePrivate(priv.data(), priv.size(), &key, passPhrase.c_str()) == 0;
  uint32_t bits = key.bits;
  v3KeyFree(&key);
  v3Wipe(passPhrase.data(), passPhrase.size());
  if (!ok) return Fail("cannot write the key blobs");
  if (!WriteAll(args.at("public"), pub)) return Fail("cannot write " + args.at("public"));
  if (!WriteAll(args.at("private"), priv)) return Fail("cannot write " + args.at("private"));
  std::printf("imported a %u-bit key: public %s (%zu bytes), private %s (%zu bytes)\n", bits,
              args.at("public").c_str(), pub.size(), args.at("private").c_str(), priv.size());
  return 0;
}

bool LoadPrivateKey(const std::map<std::string, std::string>& args, v3Key* key, std::string* error) {
  std::vector<uint8_t> blob;
  if (!ReadAll(args.at("key"), &blob)) {
    *error = "cannot read " + args.at("key");
    return false;
  }
  std::string passPhrase;
  if (!ReadPassPhrase(args, args.at("key"), &passPhrase)) {
    *error = "no pass phrase (--passphrase-file)";
    return false;
  }
  uint64_t consumed = 0;
  int rc = v3KeyLoad(key, &consumed, blob.data(), blob.size(), passPhrase.c_str());
  v3Wipe(passPhrase.data(), passPhrase.size());
  v3Wipe(blob.data(), blob.size());
  if (rc != 0 || key->type != kKeyTypePrivate) {
    *error =
        rc == -5 ? "wrong pass phrase for " + args.at("key") : "not a private-key blob: " + args.at("key");
    v3KeyFree(key);
    return false;
  }
  return true;
}

int Sign(const std::map<std::string, std::string>& args) {
  for (const char* k : {"key", "core", "out"}) {
    if (args.count(k) == 0) return Usage();
  }
  std::string error;
  v3Key key{};
  if (!LoadPrivateKey(args, &key, &error)) return Fail(error);
  bundle::SignOptions options;
  options.signedAt = NowV3Seconds();
  int64_t value = 0;
  if (args.count("signed-at") != 0) {
    if (!ParseInt(args.at("signed-at"), 10, &value)) {
      v3KeyFree(&key);
      return Fail("--signed-at takes Unix seconds");
    }
    options.signedAt = value - kUnixEpochOffset;
  }
  if (options.signedAt < key.created || options.signedAt > key.expires) {
    std::fprintf(stderr, "qwk-bundle: warning: the signing time lies outside the key's validity window\n");
  }
  std::vector<uint8_t> executable;
  std::vector<uint8_t> out;
  bool ok = ReadAll(args.at("core"), &executable);
  if (!ok) error = "cannot read " + args.at("core");
  if (ok) ok = bundle::BundleExecutable(key, executable, options, &out, &error);
  v3KeyFree(&key);
  if (!ok) return Fail(error);
  if (!WriteAll(args.at("out"), out)) return Fail("cannot write " + args.at("out"));
  std::printf("signed %s into %s (%zu bytes)\n", args.at("core").c_str(), args.at("out").c_str(), out.size());
  return 0;
}

int Verify(const std::map<std::string, std::string>& args) {
  if (args.count("key") == 0 || args.count("bundle") == 0) return Usage();
  std::vector<uint8_t> blob;
  if (!ReadAll(args.at("key"), &blob)) return Fail("cannot read " + args.at("key"));
  LogSetConsoleEcho(true);
  return VerifyCoreBundleWithKey(args.at("bundle").c_str(), blob.data(), blob.size()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::map<std::string, std::string> args;
  for (int i = 2; i < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return Usage();
    args[name.substr(2)] = argv[i + 1];
  }
  if (command == "import") return Import(args);
  if (command == "sign") return Sign(args);
  if (command == "verify") return Verify(args);
  return Usage();
}
