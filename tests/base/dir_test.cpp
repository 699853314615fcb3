/*
 * Tests v3DirOpen in its probe, list and create modes, and v3DirClose, on real directories under a
 * temporary one. The test program supplies its own mkdir, which passes each call on to the real
 * one and notes the path while armed. Creation tests can therefore check the exact system calls as
 * well as the resulting directories. The fixture empties the notes before each test and disarms
 * the recorder afterwards.
 */
#include "base/dir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

// Every directory creation is recorded while armed, so the tests can see the order of the levels.
namespace mkdirWatch {
bool armed = false;
std::vector<std::string> calls;
}  // namespace mkdirWatch

// A definition in the executable takes precedence over the C library's, so calls from the code
// under test land here. The signature has to match the system header's declaration.
extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  using Real = int (*)(const char*, mode_t);
  // RTLD_NEXT looks past this definition to the next mkdir in the search order; a plain call by
  // name would come back here without end. Being static, the lookup runs once.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mkdir"));
  if (mkdirWatch::armed) mkdirWatch::calls.push_back(path);
  return real(path, mode);
}

namespace {

using qwktest::TempDir;
using qwktest::WriteFileText;

class DirTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    mkdirWatch::calls.clear();
  }
  // Disarms here as well because a failed ASSERT leaves a test before its own disarming line, and
  // the next test would then start out recording.
  void TearDown() override { mkdirWatch::armed = false; }
  std::string at(const std::string& name) const { return dir_ / name; }
  TempDir dir_;
};

TEST_F(DirTest, ProbeAndListReportTheirCodes) {
  std::filesystem::create_directory(at("work"));
  WriteFileText(at("work/wudata_00.dat"), "x");
  WriteFileText(at("file"), "x");
  struct Case {
    std::string path;
    int expected;
  };
  const Case cases[] = {
      {at("work"), kFileOk},
      {at("work/"), kFileOk},
      {at("missing"), kFileErrSystem},  // a missing directory is a plain failure
      {at("file"), kFileErrNotFound},   // not a directory
      {at("missing/below"), kFileErrSystem},
      {"", kFileErrSystem},
  };
  // Probe and list must agree on the code for every path; they differ in that a successful listing
  // stays open and has to be closed.
  for (const Case& c : cases) {
    v3Dir d{};
    EXPECT_EQ(v3DirOpen(&d, c.path.c_str(), kDirProbe), c.expected) << c.path;
    EXPECT_EQ(d.open, 0u) << "a probe never stays open";
    v3Dir l{};
    EXPECT_EQ(v3DirOpen(&l, c.path.c_str(), kDirList), c.expected) << c.path;
    EXPECT_EQ(l.open, c.expected == kFileOk ? 1u : 0u);
    // A failed open leaves nothing to close, so closing then reports kFileErrNotOpen.
    EXPECT_EQ(v3DirClose(&l), c.expected == kFileOk ? kFileOk : kFileErrNotOpen);
  }
}

TEST_F(DirTest, ListingStaysOpenWithItsFirstEntry) {
  v3Dir d{};
  // A leftover count shows that opening resets the field instead of adding to it.
  d.entries = 77;
  ASSERT_EQ(v3DirOpen(&d, dir_.path().c_str(), kDirList), kFileOk);
  EXPECT_EQ(d.open, 1u);
  EXPECT_EQ(d.entries, 0u);
  EXPECT_STREQ(d.name, dir_.path().c_str());
  // On POSIX systems these are "." and "..".
  EXPECT_NE(d.firstEntry[0], 0) << "an empty directory still lists its own entries";
  // An object with an open listing refuses a second open in either mode, so the first handle is
  // not lost; closing it makes the object usable again.
  EXPECT_EQ(v3DirOpen(&d, dir_.path().c_str(), kDirProbe), kDirErrOpen);
  EXPECT_EQ(v3DirOpen(&d, dir_.path().c_str(), kDirList), kDirErrOpen);
  EXPECT_EQ(v3DirClose(&d), kFileOk);
  EXPECT_EQ(d.open, 0u);
  EXPECT_EQ(v3DirClose(&d), kFileErrNotOpen);
  EXPECT_EQ(v3DirClose(nullptr), kFileErrNotFound);
  EXPECT_EQ(v3DirOpen(&d, dir_.path().c_str(), kDirProbe), kFileOk) << "a closed listing can be reused";
}

TEST_F(DirTest, BadArgumentsGiveTheirCodes) {
  v3Dir d{};
  EXPECT_EQ(v3DirOpen(nullptr, dir_.path().c_str(), kDirProbe), kFileErrNotFound);
  const uint32_t badModes[] = {0, 3, 5, 6, 7, 8, 16, 0x80000004u};
  for (uint32_t mode : badModes) {
    EXPECT_EQ(v3DirOpen(&d, dir_.path().c_str(), mode), kDirErrMode) << mode;
  }
  EXPECT_EQ(v3DirOpen(&d, nullptr, kDirProbe), kDirErrPath);
  EXPECT_EQ(v3DirOpen(&d, nullptr, kDirCreate), kDirErrPath);
  // The path fails for its length alone, in create mode too, so kDirErrPath comes back rather than
  // a system failure.
  std::string tooLong(256, 'd');
  EXPECT_EQ(v3DirOpen(&d, tooLong.c_str(), kDirProbe), kDirErrPath);
  EXPECT_EQ(v3DirOpen(&d, tooLong.c_str(), kDirCreate), kDirErrPath);
  // A probe or listing keeps room for the search pattern: 254 characters are too many for it.
  std::string p254 = dir_.path() + "/" + std::string(254 - dir_.path().size() - 1, 'e');
  // The filler is 254 less the temporary path and one separator, so the total is 254 wherever the
  // temporary directory lies.
  ASSERT_EQ(p254.size(), 254u);
  // The directory really exists, so the refusal can come only from the length; the same name one
  // character shorter passes below.
  std::filesystem::create_directory(p254);
  EXPECT_EQ(v3DirOpen(&d, p254.c_str(), kDirProbe), kDirErrPath);
  std::string p253 = p254.substr(0, 253);
  std::filesystem::create_directory(p253);
  EXPECT_EQ(v3DirOpen(&d, p253.c_str(), kDirProbe), kFileOk);
  EXPECT_EQ(d.open, 0u);
}

TEST_F(DirTest, CreateMakesMissingParentsLevelByLevelFromTheTop) {
  std::string top = at("a");
  mkdirWatch::armed = true;
  v3Dir d{};
  ASSERT_EQ(v3DirOpen(&d, (top + "/b/c/d").c_str(), kDirCreate), kFileOk);
  mkdirWatch::armed = false;
  EXPECT_TRUE(std::filesystem::is_directory(top + "/b/c/d"));
  // The deepest level is tried first; each missing parent sends the search up one level, then the
  // levels are made from the top down.
  const std::vector<std::string> expected = {top + "/b/c/d", top + "/b/c", top + "/b",    top,
                                             top + "/b",     top + "/b/c", top + "/b/c/d"};
  // Four missing levels take seven calls: four going up, of which the last one succeeds in making
  // "a", then three coming down.
  EXPECT_EQ(mkdirWatch::calls, expected);
  v3Dir again{};
  EXPECT_EQ(v3DirOpen(&again, (top + "/b/c/d").c_str(), kDirCreate), kDirErrCreate)
      << "an existing directory is a failure: callers probe first";
}

TEST_F(DirTest, CreateOfOneLevelAndTrailingSeparator) {
  v3Dir d{};
  mkdirWatch::armed = true;
  EXPECT_EQ(v3DirOpen(&d, at("work/").c_str(), kDirCreate), kFileOk);
  mkdirWatch::armed = false;
  // The trailing separator is cut before the call. Otherwise it could count as one more, empty
  // level and cause a second mkdir.
  EXPECT_EQ(mkdirWatch::calls, std::vector<std::string>{at("work")});
  EXPECT_TRUE(std::filesystem::is_directory(at("work")));
  v3Dir probe{};
  EXPECT_EQ(v3DirOpen(&probe, at("work").c_str(), kDirProbe), kFileOk);
}

TEST_F(DirTest, CreateNeverSearchesPastTheBaseMarker) {
  // The marker sits right after the base's separator: the base itself is never created.
  std::string base = at("base");
  v3Dir d{};
  // With the base missing, making x/y and then x fails, and the search stops at the marker instead
  // of going on to create the base.
  EXPECT_EQ(v3DirOpen(&d, (base + "/|x/y").c_str(), kDirCreate), kDirErrCreate);
  EXPECT_FALSE(std::filesystem::exists(base));
  std::filesystem::create_directory(base);
  mkdirWatch::armed = true;
  EXPECT_EQ(v3DirOpen(&d, (base + "/|x/y").c_str(), kDirCreate), kFileOk);
  mkdirWatch::armed = false;
  EXPECT_TRUE(std::filesystem::is_directory(base + "/x/y"));
  // Once the base exists, x/y fails for want of x, x is made, and x/y is tried again: three calls,
  // with '|' removed from each path.
  const std::vector<std::string> expected = {base + "/x/y", base + "/x", base + "/x/y"};
  EXPECT_EQ(mkdirWatch::calls, expected) << "the marker never reaches the system";
}

TEST_F(DirTest, CreateFailsWhenAFileIsInTheWay) {
  WriteFileText(at("blocker"), "x");
  v3Dir d{};
  // Going up a level cannot help here: the parent exists but is a file. The next two lines cover
  // the file's own path and an empty one.
  EXPECT_EQ(v3DirOpen(&d, at("blocker/sub").c_str(), kDirCreate), kDirErrCreate);
  EXPECT_EQ(v3DirOpen(&d, at("blocker").c_str(), kDirCreate), kDirErrCreate);
  EXPECT_EQ(v3DirOpen(&d, "", kDirCreate), kDirErrCreate);
}

TEST_F(DirTest, CreatedDirectoriesHonourTheUmask) {
  // The umask belongs to the whole process, so it is put back before any ASSERT could leave the
  // test early.
  mode_t old = ::umask(077);
  v3Dir d{};
  EXPECT_EQ(v3DirOpen(&d, at("private").c_str(), kDirCreate), kFileOk);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(at("private").c_str(), &st), 0);
  // 0777 masked with 077 leaves 0700. The owner's three bits also show that the creation asked for
  // full owner access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
