#include "bundle/key_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/test_util.h"

namespace {

using qwktest::ReadBytes;

std::string DataFile(const std::string& name) { return coretest::SourceDir() + "/tests/core/data/" + name; }

std::string Text(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

bool Parse(const std::string& pemPath, bundle::RsaNumbers* numbers, std::string* error) {
  std::vector<uint8_t> der;
  return bundle::PemToDer(Text(pemPath), &der, error) && bundle::ParsePrivateKeyDer(der, numbers, error);
}

TEST(KeyImportTest, Pkcs1AndPkcs8GiveTheSameKey) {
  bundle::RsaNumbers one, eight;
  std::string error;
  ASSERT_TRUE(Parse(DataFile("pkcs1_768.pem"), &one, &error)) << error;
  ASSERT_TRUE(Parse(DataFile("pkcs8_768.pem"), &eight, &error)) << error;
  EXPECT_EQ(one.n, eight.n);
  EXPECT_EQ(one.d, eight.d);
  EXPECT_EQ(one.qinv, eight.qinv);
  // The modulus as openssl printed it when the test key was made.
  std::string printed = coretest::FirstLine(DataFile("pkcs8_768.modulus"));
  std::string hex = ToHex(eight.n);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ("Modulus=" + hex, printed);
  EXPECT_EQ(ToHex(eight.e), "010001");

  bundle::KeyIdentity identity;
  identity.created = 100;
  identity.expires = 200;
  identity.name = "test";
  v3Key key{};
  ASSERT_TRUE(bundle::MakePrivateKey(eight, identity, &key, &error)) << error;
  EXPECT_EQ(key.bits, 768u);
  EXPECT_NE(key.id, 0u);
  std::vector<uint8_t> blob(PrivateKeyBlobSize(768));
  ASSERT_EQ(v3KeyWritePrivate(blob.data(), blob.size(), &key, "pw"), 0);
  v3Key back{};
  uint64_t consumed = 0;
  ASSERT_EQ(v3KeyLoad(&back, &consumed, blob.data(), blob.size(), "pw"), 0);
  EXPECT_EQ(back.created, 100);
  EXPECT_EQ(back.expires, 200);
  EXPECT_EQ(back.id, key.id);
  for (int i = 0; i < kKeyNumbers; ++i) EXPECT_EQ(BigIntCompare(&back.numbers[i], &key.numbers[i]), 0) << i;
  v3KeyFree(&back);
  v3KeyFree(&key);
}

TEST(KeyImportTest, UnsuitableKeysAreRefused) {
  bundle::RsaNumbers numbers;
  std::string error;
  ASSERT_TRUE(Parse(DataFile("exponent3_768.pem"), &numbers, &error)) << error;
  v3Key key{};
  EXPECT_FALSE(bundle::MakePrivateKey(numbers, {}, &key, &error));
  EXPECT_EQ(error, "the public exponent is not 65537");

  EXPECT_FALSE(Parse(DataFile("enciphered_768.pem"), &numbers, &error));
  EXPECT_NE(error.find("enciphered"), std::string::npos) << error;
  std::vector<uint8_t> der;
  EXPECT_FALSE(bundle::PemToDer("no key here", &der, &error));
  EXPECT_FALSE(bundle::PemToDer("-----BEGIN PRIVATE KEY-----\nAAAA\n", &der, &error));

  // Numbers that do not belong together.
  bundle::RsaNumbers good;
  ASSERT_TRUE(Parse(DataFile("pkcs8_768.pem"), &good, &error)) << error;
  for (std::vector<uint8_t> bundle::RsaNumbers::*field :
       {&bundle::RsaNumbers::d, &bundle::RsaNumbers::dp, &bundle::RsaNumbers::dq, &bundle::RsaNumbers::qinv,
        &bundle::RsaNumbers::n}) {
    numbers = good;
    (numbers.*field).back() ^= 0x02;
    EXPECT_FALSE(bundle::MakePrivateKey(numbers, {}, &key, &error));
    EXPECT_EQ(error, "the key's numbers do not form a working RSA pair");
  }
}

TEST(KeyImportTest, CutOrDamagedDerNeverReadsOutOfBounds) {
  std::vector<uint8_t> der;
  std::string error;
  ASSERT_TRUE(bundle::PemToDer(Text(DataFile("pkcs8_768.pem")), &der, &error));
  bundle::RsaNumbers numbers;
  for (size_t length = 0; length < der.size(); ++length) {
    std::vector<uint8_t> cut(der.begin(), der.begin() + static_cast<long>(length));
    EXPECT_FALSE(bundle::ParsePrivateKeyDer(cut, &numbers, &error)) << length;
  }
  // Every byte changed: parsing may succeed or fail, but stays inside the input (checked under the
  // address sanitizer).
  for (size_t i = 0; i < der.size(); ++i) {
    std::vector<uint8_t> bad = der;
    bad[i] ^= 0xFF;
    bundle::RsaNumbers parsed;
    bundle::ParsePrivateKeyDer(bad, &parsed, &error);
  }
}

class BundleToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = coretest::BinDir() + "/qwk-bundle";
    if (coretest::BinDir().empty() || !std::filesystem::exists(tool_)) GTEST_SKIP() << "qwk-bundle not built";
  }
  int Run(const std::string& arguments) {
    std::string command = "'" + tool_ + "' " + arguments + " </dev/null >tool-output.txt 2>&1";
    int status = std::system(command.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
  }
  qwktest::TempDir dir_{qwktest::TempDir::kEnter};
  std::string tool_;
};

TEST_F(BundleToolTest, ImportReproducesTheCommittedDevelopmentBlobs) {
  std::string keys = coretest::SourceDir() + "/keys/";
  ASSERT_EQ(Run("import --pem " + keys + "development_private.pem --public pub.blob --private priv.blob" +
                " --passphrase-file " + keys + "development_private.passphrase --name 'QWK development'" +
                " --created 1767225600 --expires 2398377600"),
            0)
      << coretest::FirstLine("tool-output.txt");
  EXPECT_EQ(ReadBytes("pub.blob"), ReadBytes(coretest::DevPublic()));
  EXPECT_EQ(ReadBytes("priv.blob"), ReadBytes(coretest::DevPrivate()));
  // The private blob is readable by its owner only.
  EXPECT_EQ(std::filesystem::status("priv.blob").permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
}

TEST_F(BundleToolTest, SignAndVerify) {
  qwktest::WriteBytes("core.exe", coretest::FakeExecutable(5000));
  ASSERT_EQ(Run("sign --key " + coretest::DevPrivate() + " --core core.exe --out Core_a0.qwk"), 0)
      << coretest::FirstLine("tool-output.txt");
  EXPECT_EQ(Run("verify --key " + coretest::DevPublic() + " --bundle Core_a0.qwk"), 0);
  EXPECT_EQ(Run("verify --key " + coretest::OtherPublic() + " --bundle Core_a0.qwk"), 1);
  std::vector<uint8_t> bundle = ReadBytes("Core_a0.qwk");
  bundle[600] ^= 1;
  qwktest::WriteBytes("Core_a0.qwk", bundle);
  EXPECT_EQ(Run("verify --key " + coretest::DevPublic() + " --bundle Core_a0.qwk"), 1);
  // A wrong pass phrase, a missing key, a public key: no bundle is written.
  qwktest::WriteBytes("wrong.txt", {'n', 'o', '\n'});
  EXPECT_EQ(Run("sign --key " + coretest::DevPrivate() +
                " --passphrase-file wrong.txt --core core.exe --out x.qwk"),
            1);
  EXPECT_NE(coretest::FirstLine("tool-output.txt").find("wrong pass phrase"), std::string::npos);
  EXPECT_EQ(Run("sign --key missing.blob --core core.exe --out x.qwk"), 1);
  EXPECT_EQ(
      Run("sign --key " + coretest::DevPublic() + " --passphrase-file wrong.txt --core core.exe --out x.qwk"),
      1);
  EXPECT_FALSE(std::filesystem::exists("x.qwk"));
  EXPECT_EQ(Run("sign --key"), 2);
  EXPECT_EQ(Run("frobnicate"), 2);
}

}  // namespace
