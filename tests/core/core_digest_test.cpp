/*
 * Tests the digest file kept beside a core: a check gives "absent" before anything is recorded,
 * "matches" right after recording, and "differs" once either file has changed. The file holds the
 * SHA-1 and the length of the core as one line of text.
 */
#include "core/core_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_files.h"

namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

TEST(CoreDigest, OnlyTheRecordedCoreMatches) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  const char* core = "QwkCore_a0.exe";
  WriteFileText(core, "the verified core");
  EXPECT_EQ(CoreDigestCheck(core), CoreDigestVerdict::kAbsent) << "a core from before digests";
  ASSERT_EQ(CoreDigestRecord(core), 0);
  EXPECT_EQ(CoreDigestPath(core), "QwkCore_a0.exe.digest");
  // SHA-1 of the 17 bytes, as sha1sum gives it.
  EXPECT_EQ(ReadFileText(CoreDigestPath(core)), "sha1 624a30b460475ae068026f3c75c97843d05a2cb4 17\n");
  EXPECT_EQ(CoreDigestCheck(core), CoreDigestVerdict::kMatches);

  struct Change {
    const char* what;
    const char* core;    // the core's new content, or null to remove it
    const char* digest;  // the digest file's new content, or null to keep it
  };
  const Change changes[] = {
      {"one byte of the core", "the verified corE", nullptr},
      {"a byte appended", "the verified core!", nullptr},
      {"the core removed", nullptr, nullptr},
      {"a garbled digest", "the verified core", "sha1 nonsense\n"},
      {"an empty digest", "the verified core", ""},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // Core and digest are rebuilt in each round, so a case sees its own change and nothing of the
    // previous one.
    WriteFileText(core, "the verified core");
    ASSERT_EQ(CoreDigestRecord(core), 0);
    if (change.core != nullptr) {
      WriteFileText(core, change.core);
    } else {
      std::filesystem::remove(core);
    }
    // Must come after CoreDigestRecord, which would otherwise replace the damaged text with a good
    // digest.
    if (change.digest != nullptr) WriteFileText(CoreDigestPath(core), change.digest);
    EXPECT_EQ(CoreDigestCheck(core), CoreDigestVerdict::kDiffers);
  }
}

}  // namespace
