/*
 * Tests how a new core gets from a server to an executable file. The tests go from the inside out:
 * first how location, core number and flags become host, path and bundle name, then how UnzipCore
 * verifies and unpacks a local bundle, and last the whole DownloadCore call against a reference
 * server. A rule checked throughout is that a failure leaves the old core as it was, or no core if
 * there was none. Log messages are checked as well, since they tell a failed download from a
 * failed verification or unpacking.
 */
#include "core/core_download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/encoder.h"
#include "core/checksum_file.h"
#include "core/core_fixture.h"
#include "core/core_unpack.h"
#include "core/hash.h"
#include "core/trusted_key.h"
#include "net/reference_server.h"
#include "support/file_size_limit.h"

namespace {

using coretest::LogCapture;
using qwktest::ReadBytes;
using qwktest::TempDir;
using qwktest::WriteBytes;

struct TargetCase {
  uint32_t core;
  std::string location;
  uint8_t flags;
  std::string host;
  std::string path;
  std::string bundle;
};

TEST(CoreDownloadTargetTest, HostPathAndBundleName) {
  // Host and path are stored at limited length: 140 characters are cut to 128, and a long path is
  // cut to 299.
  const std::string longHost(140, 'h');
  const std::string longPath = "host/" + std::string(400, 'p');
  // The first slash ends the host. Flag 0x10 means that the location names a file: the path is cut
  // at its first "Core_" and the bundle name takes its place, so /a/Core_x/b/Core_y.qwk becomes
  // /a/Core_a0.qwk. With no "Core_" in it the name is appended without a slash. 0x0F lacks that
  // bit, so its location counts as a directory. Core numbers are lower-case hex without padding.
  // In the last case the cut removes the bundle name from the path, while bundleName stays whole.
  const TargetCase cases[] = {
      {0xa0, "host/dir/Win32/x86", 0, "host", "/dir/Win32/x86/Core_a0.qwk", "Core_a0.qwk"},
      {0xa0, "host/dir/Core_old.qwk", 0x10, "host", "/dir/Core_a0.qwk", "Core_a0.qwk"},
      {0xa0, "host/dir/Core_", 0x10, "host", "/dir/Core_a0.qwk", "Core_a0.qwk"},
      {0xa0, "host/a/Core_x/b/Core_y.qwk", 0x10, "host", "/a/Core_a0.qwk", "Core_a0.qwk"},
      {0xa0, "host/dir/current.bin", 0x10, "host", "/dir/current.binCore_a0.qwk", "Core_a0.qwk"},
      {0xa0, "host/dir/Core_old.qwk", 0x0F, "host", "/dir/Core_old.qwk/Core_a0.qwk", "Core_a0.qwk"},
      {0x1, "127.0.0.1:8080/cores", 0, "127.0.0.1:8080", "/cores/Core_1.qwk", "Core_1.qwk"},
      {0xffffffff, "h/x", 0, "h", "/x/Core_ffffffff.qwk", "Core_ffffffff.qwk"},
      {0xa0, "hostonly", 0, "hostonly", "/Core_a0.qwk", "Core_a0.qwk"},
      {0xa0, "", 0, "", "/Core_a0.qwk", "Core_a0.qwk"},
      {0xa0, longHost + "/d", 0, std::string(128, 'h'), "/d/Core_a0.qwk", "Core_a0.qwk"},
      {0xa0, longPath, 0, "host", ("/" + std::string(400, 'p') + "/Core_a0.qwk").substr(0, 299),
       "Core_a0.qwk"},
  };
  for (const TargetCase& c : cases) {
    CoreDownloadTarget t{};
    CoreDownloadTargetFor(&t, c.core, c.location.c_str(), c.flags);
    EXPECT_EQ(t.host, c.host) << c.location;
    EXPECT_EQ(t.path, c.path) << c.location;
    EXPECT_EQ(t.bundleName, c.bundle) << c.location;
  }
}

std::vector<uint8_t> Bzip2(const std::vector<uint8_t>& data) {
  ByteBuffer out{};
  EXPECT_EQ(v3EncodeBlock(&out, kBzip2Method, kEncode, 9, data.data(), data.size()), 0);
  // The bytes are copied out first because they belong to the buffer, which is released on the
  // next line.
  std::vector<uint8_t> z(v3BufferBytes(&out), v3BufferBytes(&out) + v3BufferLength(&out));
  v3BufferFree(&out);
  return z;
}

// A missing file counts as not executable, since stat fails for it.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

const char kCore[] = "QwkCore_a0.exe";
// Stands in as the core from before; a test finds these bytes again when nothing was replaced.
const std::vector<uint8_t> kOldCore = {'o', 'l', 'd', ' ', 'c', 'o', 'r', 'e'};

class UnzipCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // UnzipCore verifies signed bundles with the built-in key, while the fixture signs with the
    // development key. In a build that trusts another key each good bundle would be refused.
    if (!TrustedKeyIsDevelopment())
      GTEST_SKIP() << "signed-bundle tests need the development key as trusted key";
  }
  TempDir dir_{TempDir::kEnter};
};

TEST_F(UnzipCoreTest, SignedBundleUnpacksIntoAnExecutableCore) {
  LogCapture log;
  // 300000 bytes are two full pieces of 131072 and a rest of 37856, so both the repeated write and
  // the short last one are used.
  std::vector<uint8_t> exe = coretest::FakeExecutable(300000);  // several 128 KiB pieces
  WriteBytes("Core_a0.qwk", coretest::SignedBundle(exe, true));
  // With a core already in place the unpacking has to replace it, not just create a file.
  WriteBytes(kCore, kOldCore);
  ASSERT_EQ(UnzipCore("Core_a0.qwk", kCore, kUnzipSigned), 0);
  EXPECT_EQ(ReadBytes(kCore), exe);
  EXPECT_TRUE(IsExecutable(kCore));
  EXPECT_TRUE(log.Contains("Verifying core Core_a0.qwk..."));
  EXPECT_TRUE(log.Contains("Signature is VALID"));
  EXPECT_TRUE(log.Contains("Trying to unzip core QwkCore_a0.exe"));
  EXPECT_TRUE(log.Contains("Decompressed QwkCore_a0.exe (300000 bytes) successfully")) << log.Text();
}

TEST_F(UnzipCoreTest, FailedVerificationLeavesTheCoreUntouched) {
  LogCapture log;
  std::vector<uint8_t> bundle = coretest::SignedBundle(coretest::FakeExecutable(2000), true);
  // Byte 8 of the payload changes, so the signature no longer fits.
  bundle[520] ^= 1;
  WriteBytes("Core_a0.qwk", bundle);
  WriteBytes(kCore, kOldCore);
  EXPECT_EQ(UnzipCore("Core_a0.qwk", kCore, kUnzipSigned), -1);
  EXPECT_EQ(ReadBytes(kCore), kOldCore);
  EXPECT_TRUE(log.Contains("Failed to verify core"));
  // Shows the order of steps: unpacking is not even begun once verification has failed.
  EXPECT_FALSE(log.Contains("Trying to unzip core"));
}

// Lists the current directory without going into subdirectories. A set makes two listings
// comparable whatever order the file system returns.
std::set<std::string> DirectoryNames() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

TEST_F(UnzipCoreTest, AFailedUnpackLeavesTheOldCoreOrNoneAndNothingPartial) {
  // The signature covers these 5000 bytes properly, so verification passes and the failure comes
  // from the unpacking.
  const std::vector<uint8_t> notBzip2 = coretest::SignedBundle(std::vector<uint8_t>(5000, 'x'), false);
  const std::vector<uint8_t> large = coretest::SignedBundle(coretest::FakeExecutable(1800000), true);
  struct Case {
    const char* what;
    const std::vector<uint8_t>& bundle;
    rlim_t sizeLimit;  // 0: none
    const char* message;
  };
  // The limit of 512 KiB is exactly four pieces of 131072 bytes. Four writes succeed and the fifth
  // fails, when a partial output already exists; the 1800000 bytes would need 14 writes.
  const Case cases[] = {
      {"payload not bzip2", notBzip2, 0, "UnzipCore: Couldn't v3Decompress"},
      {"write beyond the file size limit", large, 512 * 1024, "Error writing 131072 bytes to output file"},
  };
  for (const Case& c : cases) {
    for (bool hadCore : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (hadCore ? ", old core" : ", no core"));
      std::filesystem::remove(kCore);
      WriteBytes("Core_a0.qwk", c.bundle);
      if (hadCore) {
        WriteBytes(kCore, kOldCore);
        // Sets a known mode, so that the check below also notices an old core whose bytes were
        // kept but whose permissions were changed.
        std::filesystem::permissions(kCore, std::filesystem::perms::owner_all);
      }
      LogCapture log;
      // Taken once bundle and old core are in place, so a temporary file left behind shows up as
      // an extra name.
      const std::set<std::string> before = DirectoryNames();
      {
        // The limit lives only in this inner block. It must be gone before the next round writes
        // its own files, which may be larger.
        std::unique_ptr<qwktest::FileSizeLimit> limit;
        if (c.sizeLimit != 0) limit = std::make_unique<qwktest::FileSizeLimit>(c.sizeLimit);
        EXPECT_EQ(UnzipCore("Core_a0.qwk", kCore, kUnzipSigned), -1);
      }
      EXPECT_TRUE(log.Contains(c.message)) << log.Text();
      EXPECT_EQ(DirectoryNames(), before);
      if (hadCore) {
        EXPECT_EQ(ReadBytes(kCore), kOldCore);
        EXPECT_EQ(std::filesystem::status(kCore).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
      } else {
        EXPECT_FALSE(std::filesystem::exists(kCore));
      }
    }
  }
}

TEST_F(UnzipCoreTest, MissingBundleIsReported) {
  LogCapture log;
  // In this mode no verification runs first, so the message comes from the attempt to open the
  // bundle for unpacking.
  EXPECT_EQ(UnzipCore("Core_a0.qwk", kCore, kUnzipUnverified), -1);
  EXPECT_TRUE(log.Contains("- Couldn't open file Core_a0.qwk"));
  EXPECT_FALSE(std::filesystem::exists(kCore));
}

// Checksummed bundles: payload, then the keyed checksum of the payload and four unexamined bytes.
class ChecksummedBundleTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Checksummed(const std::vector<uint8_t>& payload) {
    // ChecksumFile reads from a file, so the payload has to be written out before it can be
    // summed.
    WriteBytes("payload.bin", payload);
    uint8_t sum[kHashResultSize];
    uint32_t count = 0;
    EXPECT_EQ(ChecksumFile(sum, "payload.bin", 0, &count), 0);
    std::vector<uint8_t> bundle = payload;
    // The trailer is 36 bytes long: 32 of checksum and 4 that are not examined.
    bundle.insert(bundle.end(), sum, sum + 32);
    bundle.insert(bundle.end(), {1, 2, 3, 4});
    return bundle;
  }
  TempDir dir_{TempDir::kEnter};
};

TEST_F(ChecksummedBundleTest, GoodTrailerUnpacksDamagedOneIsRefused) {
  std::vector<uint8_t> exe = coretest::FakeExecutable(20000);
  std::vector<uint8_t> bundle = Checksummed(Bzip2(exe));
  WriteBytes("Core_a0.qwk", bundle);
  EXPECT_EQ(VerifyCoreChecksum("Core_a0.qwk"), 0);
  ASSERT_EQ(UnzipCore("Core_a0.qwk", kCore, kUnzipChecksummed), 0);
  EXPECT_EQ(ReadBytes(kCore), exe);
  // The offsets hit the first payload byte, the middle, and the first and last byte of the
  // checksum, which runs from size - 36 to size - 5.
  for (size_t at : {size_t{0}, bundle.size() / 2, bundle.size() - 36, bundle.size() - 5}) {
    LogCapture log;
    std::vector<uint8_t> bad = bundle;
    bad[at] ^= 0x04;
    WriteBytes("Core_a0.qwk", bad);
    // The good unpacking above, and each round, must be followed by a fresh old core, or the check
    // for an untouched file would compare with the wrong bytes.
    WriteBytes(kCore, kOldCore);
    EXPECT_EQ(UnzipCore("Core_a0.qwk", kCore, kUnzipChecksummed), -1) << at;
    EXPECT_TRUE(log.Contains("Failed to verify core checksum")) << at;
    EXPECT_EQ(ReadBytes(kCore), kOldCore);
  }
  // The last four bytes are not examined.
  bundle.back() ^= 0xFF;
  WriteBytes("Core_a0.qwk", bundle);
  EXPECT_EQ(VerifyCoreChecksum("Core_a0.qwk"), 0);
  WriteBytes("Core_a0.qwk", {});
  EXPECT_EQ(VerifyCoreChecksum("Core_a0.qwk"), -1);
  EXPECT_EQ(VerifyCoreChecksum("missing.qwk"), -1);
}

TEST_F(ChecksummedBundleTest, UnverifiedModeUnpacksAPlainStream) {
  std::vector<uint8_t> exe = coretest::FakeExecutable(1000);
  // A bare bzip2 stream has neither header nor trailer, and this mode takes it from its first
  // byte.
  WriteBytes("plain.bz2", Bzip2(exe));
  ASSERT_EQ(UnzipCore("plain.bz2", kCore, kUnzipUnverified), 0);
  EXPECT_EQ(ReadBytes(kCore), exe);
}

// The whole flow against the reference server, which serves the bundles by GET.
class DownloadCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TrustedKeyIsDevelopment()) GTEST_SKIP() << "download tests need the development key as trusted key";
    // The server gets a subdirectory, apart from the test's own directory, where the downloaded
    // bundle and the core appear.
    std::filesystem::create_directories(dir_.path() + "/server");
    server_ = std::make_unique<qwktest::ReferenceServer>(dir_.path() + "/server");
    ASSERT_TRUE(server_->running());
    // The port is known only once the server runs, so the location is put together last.
    location_ = "127.0.0.1:" + std::to_string(server_->primary()) + "/cores";
  }
  void Serve(const std::vector<uint8_t>& bundle, const std::string& name = "Core_a0.qwk") {
    WriteBytes(server_->coreDir() + "/" + name, bundle);
  }
  int Download() { return DownloadCore(0xa0, kCore, location_.c_str(), 0); }

  // Declared before server_ and so destroyed after it: the server ends while its directory still
  // exists.
  TempDir dir_{TempDir::kEnter};
  std::unique_ptr<qwktest::ReferenceServer> server_;
  std::string location_;
};

TEST_F(DownloadCoreTest, GoodBundleBecomesTheCoreAndIsDeleted) {
  LogCapture log;
  std::vector<uint8_t> exe = coretest::FakeExecutable(150000);
  Serve(coretest::SignedBundle(exe, true));
  WriteBytes(kCore, kOldCore);
  ASSERT_EQ(Download(), 0);
  EXPECT_EQ(ReadBytes(kCore), exe);
  EXPECT_TRUE(IsExecutable(kCore));
  // The bundle is only a step on the way and must be gone after success.
  EXPECT_FALSE(std::filesystem::exists("Core_a0.qwk"));
  EXPECT_TRUE(log.Contains("+ Downloading new core: QwkCore_a0.exe"));
  EXPECT_TRUE(log.Contains("+ Core successfully engaged"));
  std::vector<std::string> gets = server_->Journal("file");
  // Exactly one request, so a good bundle is not fetched twice.
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_NE(gets[0].find("/cores/Core_a0.qwk"), std::string::npos) << gets[0];
}

TEST_F(DownloadCoreTest, NamedFileLocationIsReplaced) {
  Serve(coretest::SignedBundle(coretest::FakeExecutable(100), true));
  // Only Core_a0.qwk exists on the server. The download works because flag 0x10 swaps the last
  // name; a request for Core_old.qwk would find nothing.
  std::string named = location_ + "/Core_old.qwk";
  ASSERT_EQ(DownloadCore(0xa0, kCore, named.c_str(), 0x10), 0);
  EXPECT_EQ(ReadBytes(kCore), coretest::FakeExecutable(100));
}

struct BadBundle {
  const char* what;
  std::vector<uint8_t> bytes;
};

TEST_F(DownloadCoreTest, ForgedOrDamagedBundlesAreRefusedAndTheCoreKept) {
  std::vector<uint8_t> exe = coretest::FakeExecutable(4000);
  std::vector<uint8_t> good = coretest::SignedBundle(exe, true);
  std::vector<uint8_t> payloadFlip = good;
  payloadFlip[512 + 40] ^= 0x08;
  std::vector<uint8_t> signatureFlip = good;
  // The signature number takes up the last 128 bytes of the bundle, so 50 from the end lies inside
  // it.
  signatureFlip[good.size() - 50] ^= 0x01;
  std::vector<uint8_t> truncated(good.begin(), good.end() - 10);
  // Each of these is served and downloaded without trouble, even the empty one, so the refusal
  // must come from the extraction step. The expired case is signed one second after the key's last
  // moment, 2046-01-01.
  const BadBundle cases[] = {
      {"flipped payload byte", payloadFlip},
      {"flipped signature byte", signatureFlip},
      {"signed with another key",
       coretest::SignedBundle(exe, true, coretest::kSignedInWindow, kPurposeCore, coretest::OtherPrivate(),
                              coretest::OtherPassPhrase())},
      {"signed after the key expired", coretest::SignedBundle(exe, true, 1451692800 + 1)},
      {"truncated", truncated},
      {"empty", {}},
  };
  for (const BadBundle& b : cases) {
    LogCapture log;
    Serve(b.bytes);
    WriteBytes(kCore, kOldCore);
    EXPECT_EQ(Download(), -1) << b.what;
    EXPECT_EQ(ReadBytes(kCore), kOldCore) << b.what;
    EXPECT_TRUE(log.Contains("+ Error: Could not extract core")) << b.what << "\n" << log.Text();
  }
}

TEST_F(DownloadCoreTest, ALocationWithControlCharactersIsNeverRequested) {
  Serve(coretest::SignedBundle(coretest::FakeExecutable(100), true));
  // The verbosity is global to the process, so it is set back after the loop; otherwise the tests
  // that follow would log at this level.
  LogSetVerbosity(9);  // the level at which the location would be logged
  // A line break would end the request line and begin a header of its own, a tab has no place in a
  // path, and an escape sequence would act on a terminal showing the log.
  for (const char* tail : {"\r\nX-Injected: yes", "/x\ty", "\x1b[2J"}) {
    LogCapture log;
    std::string location = location_ + tail;
    EXPECT_EQ(DownloadCore(0xa0, kCore, location.c_str(), 0), -1);
    EXPECT_TRUE(log.Contains("- Error: Core location holds a control character; nothing sent")) << log.Text();
    EXPECT_TRUE(log.Contains("+ Error: Could not download core"));
    // The message may say that a character was found but must not repeat the location itself.
    EXPECT_EQ(log.Text().find(tail), std::string::npos) << "written into the log as it stands";
  }
  LogSetVerbosity(kVerbosityDefault);
  // The good bundle is on the server, so an empty journal proves that no request was sent at all,
  // not that one failed.
  EXPECT_TRUE(server_->Journal("file").empty());
  EXPECT_FALSE(std::filesystem::exists(kCore));
}

TEST_F(DownloadCoreTest, MissingBundleIsADownloadFailure) {
  LogCapture log;
  WriteBytes(kCore, kOldCore);
  EXPECT_EQ(Download(), -1);
  // Nothing was served, so the download itself fails and the unpacking that could touch the core
  // is never reached.
  EXPECT_EQ(ReadBytes(kCore), kOldCore);
  EXPECT_TRUE(log.Contains("+ Error: Could not download core")) << log.Text();
}

// The sample core signed by the bundle tool, as a project would publish it.
TEST_F(DownloadCoreTest, SampleCoreSignedByTheToolRuns) {
  std::string bin = coretest::BinDir();
  std::string tool = bin + "/qwk-bundle";
  std::string sample = bin + "/qwk-samplecore";
  if (bin.empty() || !std::filesystem::exists(tool) || !std::filesystem::exists(sample)) {
    GTEST_SKIP() << "qwk-bundle or qwk-samplecore not built";
  }
  std::string out = server_->coreDir() + "/Core_a0.qwk";
  // The single quotes keep paths with spaces in one piece. Input comes from /dev/null, so a prompt
  // would meet the end of input instead of waiting, and all output goes to a file whose first line
  // explains a failure.
  std::string command = "'" + tool + "' sign --key '" + coretest::DevPrivate() + "' --core '" + sample +
                        "' --out '" + out + "' </dev/null >tool-output.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << coretest::FirstLine("tool-output.txt");
  ASSERT_EQ(Download(), 0);
  // The signed and unpacked core must equal the sample byte for byte before it makes sense to
  // start it.
  EXPECT_EQ(ReadBytes(kCore), ReadBytes(sample));
  EXPECT_TRUE(IsExecutable(kCore));
  // It starts: an unknown option makes the sample core print its usage and end.
  std::string run =
      std::string("./") + kCore + " -cleanup -dir work/ -suffix 00 </dev/null >core-output.txt 2>&1";
  // The core's own exit code is left open. Only -1, when no process could be started, and the
  // shell's codes 126 and 127 count as failures.
  int status = std::system(run.c_str());
  EXPECT_NE(status, -1);
  EXPECT_NE(WEXITSTATUS(status), 126) << "not executable";
  EXPECT_NE(WEXITSTATUS(status), 127) << "not found";
}

}  // namespace
