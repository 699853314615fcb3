/*
 * Exercises the v3File calls on real files in a scratch directory, checking return codes and the
 * bytes left on disk. A v3File starts zeroed, which means closed; a successful open, apart from a
 * probe, fills it, and a close makes it usable again. To see what a file holds at the moment it is
 * cut, the program supplies its own ftruncate, which records the content while cutWatch::armed is
 * set and then makes the real call. Tests clear the record first and arm it just around the call
 * they watch.
 */
#include "base/file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

// The cut of a truncation is watched: while armed, every ftruncate first records the bytes the file
// holds at that moment, read through a second descriptor, then does the real cut. This shows that
// the zero overwrite has reached the file before its content is discarded.
namespace cutWatch {
bool armed = false;
// One entry for each cut made while armed, in order; an entry is empty if the file was empty or
// could not be read.
std::vector<std::string> seen;
}  // namespace cutWatch

extern "C" int ftruncate(int fd, off_t length) noexcept {
  using Real = int (*)(int, off_t);
  // A definition in the program is found before the C library's, so calls by the code under test
  // land here. RTLD_NEXT looks up the one that comes after, the library's own; calling ftruncate
  // by name would recurse without end.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ftruncate"));
  if (cutWatch::armed) {
    // Opening through /proc gives a new open file with its own offset and read access. Reading
    // through fd itself would move the position of the caller's file, and would fail on a
    // write-only one.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int other = ::open(path.c_str(), O_RDONLY);
    std::string bytes;
    if (other >= 0) {
      char buf[4096];
      ssize_t got;
      while ((got = ::read(other, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(got));
      ::close(other);
    }
    cutWatch::seen.push_back(bytes);
  }
  return real(fd, length);
}

namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

class FileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // An ASSERT can leave a test while the watch is armed, and the flag would then carry over to the
  // next test.
  void TearDown() override { cutWatch::armed = false; }
  std::string at(const std::string& name) const { return dir_ / name; }
  TempDir dir_;
};

// An empty string counts as zeroed too, so the tests of the truncating open and of delete also
// compare the size.
bool allZero(const std::string& s) {
  for (char c : s) {
    if (c != 0) return false;
  }
  return true;
}

TEST_F(FileTest, OpenRefusesBadArgumentsWithTheirCodes) {
  WriteFileText(at("x"), "data");
  struct Case {
    uint32_t flags;
    uint32_t lock;
    int expected;
  };
  const Case cases[] = {
      {128, 0, kFileErrMode},                        // beyond the known flags
      {0xFF, 0, kFileErrMode},                       //
      {kFileRead, 4, kFileErrMode},                  // lock mode beyond 3
      {kFileWrite, kFileLockShared, kFileErrMode},   // shared lock with write
      {kFileWrite, 3, kFileErrMode},                 // shared bit is set in 3
      {kFileTruncate, 0, kFileErrMode},              // truncate without write
      {kFileRead | kFileTruncate, 0, kFileErrMode},  //
      {0, 0, kFileErrMode},                          // no access at all
      {kFileCreate, 0, kFileErrMode},                //
      {kFileRead, kFileLockShared, kFileOk},         // shared lock for reading is fine
      {kFileWrite, kFileLockExclusive, kFileOk},     //
      {kFileAppend, kFileLockShared, kFileOk},       // the shared check looks at the write flag only
  };
  for (const Case& c : cases) {
    // Zeroed for each case, because an object that is already open would be refused for that
    // reason.
    v3File f{};
    EXPECT_EQ(v3FileOpen(&f, at("x").c_str(), c.flags, c.lock), c.expected)
        << "flags " << c.flags << " lock " << c.lock;
    EXPECT_EQ(f.open, c.expected == kFileOk ? 1u : 0u);
    if (f.open) {
      EXPECT_EQ(v3FileClose(&f), kFileOk);
    }
  }
  // The refused truncate rows must fail before the file is touched, and the accepted rows do not
  // ask for truncation.
  EXPECT_EQ(ReadFileText(at("x")), "data");
}

TEST_F(FileTest, OpenReportsSystemConditions) {
  std::filesystem::create_directory(at("sub"));
  WriteFileText(at("plain"), "p");
  struct Case {
    std::string path;
    uint32_t flags;
    int expected;
  };
  const Case cases[] = {
      {at("missing"), kFileRead, kFileErrNotFound},
      {at("missing"), kFileWrite, kFileErrNotFound},  // no create flag
      {at("nodir/file"), kFileWrite | kFileCreate, kFileErrNotFound},
      {at("sub"), kFileWrite, kFileErrSystem},         // a directory cannot be written
      {at("plain/below"), kFileRead, kFileErrSystem},  // a file is no directory
      {at("missing"), kFileProbe, kFileErrNotFound},
      {at("plain"), kFileProbe, kFileOk},
      {at("sub"), kFileProbe, kFileOk},
      {at("plain/below"), kFileProbe, kFileErrSystem},
  };
  for (const Case& c : cases) {
    v3File f{};
    EXPECT_EQ(v3FileOpen(&f, c.path.c_str(), c.flags, 0), c.expected) << c.path << " flags " << c.flags;
    // A probe only reports whether the path is there, so even its success leaves the object
    // closed. That is why no row here needs a close.
    EXPECT_EQ(f.open, 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(at("missing")));
}

TEST_F(FileTest, NullArgumentsGiveCodesNotFaults) {
  v3File f{};
  uint64_t n = 99;
  char buf[4];
  // The code depends on which argument is null: a missing object gives kFileErrNotFound here, a
  // missing path kFileErrPath. Read and write use kFileErrArgument for both the object and the
  // count.
  EXPECT_EQ(v3FileOpen(nullptr, at("x").c_str(), kFileRead, 0), kFileErrNotFound);
  EXPECT_EQ(v3FileOpen(&f, nullptr, kFileRead, 0), kFileErrPath);
  EXPECT_EQ(v3FileRead(buf, &n, nullptr, 4), kFileErrArgument);
  EXPECT_EQ(n, 0u) << "the out count is cleared first";
  EXPECT_EQ(v3FileRead(buf, nullptr, &f, 4), kFileErrArgument);
  EXPECT_EQ(v3FileWrite(nullptr, &n, buf, 4), kFileErrArgument);
  EXPECT_EQ(v3FileWrite(&f, nullptr, buf, 4), kFileErrArgument);
  EXPECT_EQ(v3FileSeek(nullptr, 0), kFileErrNotFound);
  EXPECT_EQ(v3FileGetSize(nullptr, &f), kFileErrNotFound);
  EXPECT_EQ(v3FileGetSize(&n, nullptr), kFileErrNotFound);
  EXPECT_EQ(v3FileClose(nullptr), kFileErrNotFound);
  EXPECT_EQ(v3FileDelete(nullptr), kFileErrPath);
  v3FileInfo info;
  EXPECT_EQ(v3FileGetInfo(nullptr, at("x").c_str()), kFileErrSystem);
  EXPECT_EQ(v3FileGetInfo(&info, nullptr), kFileErrSystem);
  EXPECT_EQ(v3FileWipe(nullptr, 0), kFileErrNotFound);
  EXPECT_EQ(v3FileTruncate(nullptr, 0), kFileErrNotFound);
  EXPECT_EQ(v3PathNormalize(nullptr, "a"), -1);
}

TEST_F(FileTest, OperationsOnAClosedObjectGiveNotOpen) {
  v3File f{};
  uint64_t n = 0;
  char buf[4] = {};
  EXPECT_EQ(v3FileRead(buf, &n, &f, 4), kFileErrNotOpen);
  EXPECT_EQ(v3FileWrite(&f, &n, buf, 4), kFileErrNotOpen);
  EXPECT_EQ(v3FileSeek(&f, 0), kFileErrNotOpen);
  EXPECT_EQ(v3FileGetSize(&n, &f), kFileErrNotOpen);
  EXPECT_EQ(v3FileClose(&f), kFileErrNotOpen);
  EXPECT_EQ(v3FileWipe(&f, 0), kFileErrNotOpen);
  EXPECT_EQ(v3FileTruncate(&f, 0), kFileErrNotOpen);
}

TEST_F(FileTest, SecondOpenNeedsAClose) {
  std::string path = at("twice");
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileReplace, kFileLockExclusive), kFileOk);
  EXPECT_EQ(f.lock, kFileLockExclusive);
  // Opening again would overwrite the handle and lose the first file. The refusal leaves the
  // object as it was, so the close that follows still succeeds.
  EXPECT_EQ(v3FileOpen(&f, path.c_str(), kFileRead, 0), kFileErrNotOpen);
  ASSERT_EQ(v3FileClose(&f), kFileOk);
  EXPECT_EQ(f.lock, 0u);
  EXPECT_EQ(v3FileClose(&f), kFileErrNotOpen);
  EXPECT_EQ(v3FileOpen(&f, path.c_str(), kFileRead, 0), kFileOk);
  EXPECT_EQ(v3FileClose(&f), kFileOk);
}

TEST_F(FileTest, WriteReadSeekAndSizeRoundTrip) {
  std::string path = at("rw");
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileReplace | kFileRead, 0), kFileOk);
  EXPECT_STREQ(f.name, path.c_str());
  uint64_t n = 0;
  ASSERT_EQ(v3FileWrite(&f, &n, "hello\nworld\r\n", 13), kFileOk);
  EXPECT_EQ(n, 13u);
  uint64_t size = 0;
  ASSERT_EQ(v3FileGetSize(&size, &f), kFileOk);
  EXPECT_EQ(size, 13u);
  // The first line takes 6 bytes, so the read begins at the w and gets the remaining 13 - 6 = 7 of
  // the 32 bytes asked for.
  ASSERT_EQ(v3FileSeek(&f, 6), kFileOk);
  EXPECT_EQ(f.position, 6u);
  char buf[32] = {};
  ASSERT_EQ(v3FileRead(buf, &n, &f, sizeof buf), kFileOk);
  EXPECT_EQ(n, 7u) << "a short read is success";
  EXPECT_EQ(std::string(buf, 7), "world\r\n") << "binary: no newline translation";
  ASSERT_EQ(v3FileRead(buf, &n, &f, sizeof buf), kFileOk);
  EXPECT_EQ(n, 0u) << "end of file";
  // The limit must be checked before any transfer: buf has only 32 bytes, so a request for 2^31
  // must not begin.
  EXPECT_EQ(v3FileRead(buf, &n, &f, 1ULL << 31), kFileErrCount);
  EXPECT_EQ(v3FileWrite(&f, &n, buf, 1ULL << 31), kFileErrCount);
  EXPECT_EQ(v3FileSeek(&f, 1ULL << 31), kFileErrCount);
  EXPECT_EQ(v3FileRead(nullptr, &n, &f, 4), kFileErrArgument);
  EXPECT_EQ(v3FileClose(&f), kFileOk);
  EXPECT_EQ(ReadFileText(path), "hello\nworld\r\n");
}

TEST_F(FileTest, TransferFailuresMapToTheirCodes) {
  std::string path = at("ro");
  WriteFileText(path, "abc");
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileRead, 0), kFileOk);
  uint64_t n = 5;
  EXPECT_EQ(v3FileWrite(&f, &n, "x", 1), kFileErrNotFound) << "write on a read-only object";
  EXPECT_EQ(n, 0u);
  v3FileClose(&f);
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileAppend, 0), kFileOk);
  char buf[4];
  EXPECT_EQ(v3FileRead(buf, &n, &f, 3), kFileErrNotFound) << "append alone opens write-only";
  v3FileClose(&f);
}

TEST_F(FileTest, AppendWritesAtTheEndAndRefusesSeek) {
  std::string path = at("log");
  WriteFileText(path, "first;");
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileAppend, 0), kFileOk);
  // The size is known right after opening, here the 6 bytes of the old content. Seeking is
  // refused, since appended data goes to the end whatever the position.
  EXPECT_EQ(f.size, 6u);
  EXPECT_EQ(v3FileSeek(&f, 0), kFileErrSystem);
  uint64_t n = 0;
  ASSERT_EQ(v3FileWrite(&f, &n, "second;", 7), kFileOk);
  v3FileClose(&f);
  EXPECT_EQ(ReadFileText(path), "first;second;");
}

TEST_F(FileTest, CreatedFilesAreOwnerOnly) {
  std::string path = at("secret.cfg");
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileReplace, 0), kFileOk);
  v3FileClose(&f);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type and keeps the nine permission bits; group and others must have
  // none of them.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, DescriptorsAreNotInheritedByChildren) {
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, at("held").c_str(), kFileReplace, 0), kFileOk);
  int flags = ::fcntl(static_cast<int>(f.handle), F_GETFD);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
  v3FileClose(&f);
}

TEST_F(FileTest, PathLengthLimits) {
  // The scratch directory plus one name of exactly the wanted total length.
  auto pathOfLength = [&](size_t total) {
    std::string base = dir_.path() + "/";
    // The padding fills the gap, so a base of 20 characters gets 235 for a total of 255. The base
    // must be shorter than the total, as the subtraction is unsigned.
    return base + std::string(total - base.size(), 'n');
  };
  std::string p255 = pathOfLength(255);
  std::string p256 = pathOfLength(256);
  ASSERT_EQ(p255.size(), 255u);
  v3File f{};
  // 255 characters is the longest accepted path and 256 the shortest refused. Open, info and
  // delete must agree on this, or a file could be created that cannot be deleted again.
  EXPECT_EQ(v3FileOpen(&f, p256.c_str(), kFileReplace, 0), kFileErrPath);
  ASSERT_EQ(v3FileOpen(&f, p255.c_str(), kFileReplace, 0), kFileOk);
  v3FileClose(&f);
  EXPECT_TRUE(std::filesystem::exists(p255));
  v3FileInfo info;
  EXPECT_EQ(v3FileGetInfo(&info, p256.c_str()), kFileErrPath);
  EXPECT_EQ(v3FileGetInfo(&info, p255.c_str()), kFileOk);
  EXPECT_EQ(v3FileDelete(p256.c_str()), kFileErrPath);
  EXPECT_EQ(v3FileDelete(p255.c_str()), kFileOk);
  EXPECT_FALSE(std::filesystem::exists(p255));
  std::string huge(100000, 'h');
  EXPECT_EQ(v3FileOpen(&f, huge.c_str(), kFileRead, 0), kFileErrPath);
}

TEST(PathNormalize, MarkerAndLengthRules) {
  struct Case {
    std::string in;
    int expected;
    std::string out;
  };
  // A marker is dropped from the result but still counts toward the limit: a bar and 254 letters
  // are 255 and give 254, while a bar and 255 letters are 256 and are refused, though the result
  // alone would fit.
  const Case cases[] = {
      {"work/wudata_01.dat", 0, "work/wudata_01.dat"},
      {"base|/work|/x", 0, "base/work/x"},
      {std::string(255, 'a'), 0, std::string(255, 'a')},
      {std::string(256, 'a'), -1, ""},
      {"|" + std::string(254, 'b'), 0, std::string(254, 'b')},
      {"|" + std::string(255, 'b'), -1, ""},  // with a marker the whole path counts
      {std::string(255, 'c') + "|", -1, ""},  // a marker past 255 characters: copied whole, too long
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    char out[kPathBufferSize];
    std::strcpy(out, "unchanged");
    EXPECT_EQ(v3PathNormalize(out, c.in.c_str()), c.expected) << c.in.size();
    EXPECT_EQ(std::string(out), c.expected == 0 ? c.out : "unchanged") << c.in.size();
  }
}

TEST_F(FileTest, MarkerCharactersAreRemovedBeforeOpening) {
  // Both bars vanish and the slash stays: the path becomes the scratch directory, a slash and
  // unit.dat.
  std::string marked = dir_.path() + "|/un|it.dat";
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, marked.c_str(), kFileReplace, 0), kFileOk);
  EXPECT_STREQ(f.name, marked.c_str()) << "the name keeps the caller's path";
  v3FileClose(&f);
  EXPECT_TRUE(std::filesystem::exists(at("unit.dat")));
}

TEST_F(FileTest, TruncatingOpenZeroesTheContentBeforeCutting) {
  std::string path = at("queue.dat");
  const std::string old(10000, 'Q');  // more than one overwrite chunk
  WriteFileText(path, old);
  cutWatch::seen.clear();
  // Armed only after the setup has written the file, so that a cut made by the setup is not
  // recorded.
  cutWatch::armed = true;
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileReplace, kFileLockExclusive), kFileOk);
  cutWatch::armed = false;
  EXPECT_EQ(f.size, 0u);
  EXPECT_EQ(f.position, 0u);
  ASSERT_EQ(cutWatch::seen.size(), 1u);
  EXPECT_EQ(cutWatch::seen[0].size(), old.size()) << "zeros overwrite in place, nothing is appended";
  EXPECT_TRUE(allZero(cutWatch::seen[0])) << "the old bytes were still there when the file was cut";
  uint64_t n = 0;
  ASSERT_EQ(v3FileWrite(&f, &n, "new", 3), kFileOk);
  v3FileClose(&f);
  EXPECT_EQ(ReadFileText(path), "new");
}

TEST_F(FileTest, WipeAndTruncateWorkFromTheirOffset) {
  std::string path = at("part");
  WriteFileText(path, std::string(100, 'A'));
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileRead | kFileWrite, 0), kFileOk);
  ASSERT_EQ(v3FileWipe(&f, 60), kFileOk);
  std::string after = ReadFileText(path);
  ASSERT_EQ(after.size(), 100u);
  EXPECT_EQ(after.substr(0, 60), std::string(60, 'A'));
  EXPECT_TRUE(allZero(after.substr(60)));

  cutWatch::seen.clear();
  cutWatch::armed = true;
  ASSERT_EQ(v3FileTruncate(&f, 40), kFileOk);
  cutWatch::armed = false;
  ASSERT_EQ(cutWatch::seen.size(), 1u);
  // At the cut, bytes 60 to 99 are already zero from the wipe above, so bytes 40 to 59 are the
  // ones that show truncation zeroes what it discards.
  EXPECT_EQ(cutWatch::seen[0].substr(0, 40), std::string(40, 'A'));
  EXPECT_TRUE(allZero(cutWatch::seen[0].substr(40)));
  EXPECT_EQ(f.size, 40u);
  EXPECT_EQ(f.position, 40u);
  EXPECT_EQ(ReadFileText(path), std::string(40, 'A'));
  v3FileClose(&f);
}

TEST_F(FileTest, DeleteZeroesTheContentOnDiskThenRemoves) {
  std::string path = at("wuresults_03.dat");
  // 5004 bytes, none of them zero; the odd tail shows that the last, shorter stretch is
  // overwritten as well.
  const std::string old = std::string(5000, 'R') + "tail";
  WriteFileText(path, old);
  // A second descriptor on the same inode still sees its bytes after the name is gone.
  int held = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  EXPECT_EQ(v3FileDelete(path.c_str()), kFileOk);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::string remains;
  char buf[4096];
  ssize_t got;
  // pread takes its offset from what has been gathered so far, so the loop walks the file in steps
  // of up to 4096 bytes and stops at the end or at an error.
  while ((got = ::pread(held, buf, sizeof buf, static_cast<off_t>(remains.size()))) > 0) {
    remains.append(buf, static_cast<size_t>(got));
  }
  ::close(held);
  EXPECT_EQ(remains.size(), old.size());
  EXPECT_TRUE(allZero(remains));
}

TEST_F(FileTest, DeleteOfMissingFileSucceedsAndOfADirectoryFails) {
  // What counts for delete is that the name is gone, so a file that was never there is a success,
  // even when its directory is missing.
  EXPECT_EQ(v3FileDelete(at("never-there").c_str()), kFileOk);
  EXPECT_EQ(v3FileDelete(at("gone/below").c_str()), kFileOk);
  std::filesystem::create_directory(at("adir"));
  EXPECT_EQ(v3FileDelete(at("adir").c_str()), kFileErrSystem);
  EXPECT_TRUE(std::filesystem::is_directory(at("adir")));
}

TEST_F(FileTest, DeleteNeverWipesThroughALink) {
  // A symbolic link is removed itself, a name of a file with another name is removed alone; what
  // the other names lead to keeps every byte.
  const std::string content = std::string(3000, 'K') + "kept";
  struct Case {
    const char* what;
    bool symbolic;
  };
  for (const Case c : {Case{"symbolic link", true}, Case{"second hard link", false}}) {
    const std::string other = at("other.txt");
    const std::string name = at("QWKlog-Prev.txt");
    std::filesystem::remove(name);
    WriteFileText(other, content);
    if (c.symbolic) {
      std::filesystem::create_symlink(other, name);
    } else {
      std::filesystem::create_hard_link(other, name);
    }
    EXPECT_EQ(v3FileDelete(name.c_str()), kFileOk) << c.what;
    // symlink_status looks at the link itself. A plain exists follows it and would report a
    // dangling link as gone while it is still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name))) << c.what;
    EXPECT_TRUE(ReadFileText(other) == content) << c.what << ": the other file was changed";
  }
  // A link that leads nowhere is removed too.
  std::filesystem::create_symlink(at("nowhere"), at("dangling"));
  EXPECT_EQ(v3FileDelete(at("dangling").c_str()), kFileOk);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(at("dangling"))));
}

TEST_F(FileTest, TruncatingOpenNeverGoesThroughASymbolicLink) {
  const std::string content = "someone else's file";
  WriteFileText(at("target"), content);
  std::filesystem::create_symlink(at("target"), at("QWKlog.txt"));
  v3File f{};
  // Truncating through the link would destroy the target's content, so the open is refused and the
  // object stays closed.
  EXPECT_EQ(v3FileOpen(&f, at("QWKlog.txt").c_str(), kFileReplace, kFileLockNone), kFileErrSystem);
  EXPECT_EQ(f.open, 0u);
  EXPECT_EQ(ReadFileText(at("target")), content);
  // Opens that keep the content still follow links.
  ASSERT_EQ(v3FileOpen(&f, at("QWKlog.txt").c_str(), kFileWrite | kFileAppend, kFileLockNone), kFileOk);
  v3FileClose(&f);
}

TEST_F(FileTest, TruncatingOpenWipesOnlyAFileWithOneName) {
  const std::string content(6000, 'H');
  WriteFileText(at("first"), content);
  std::filesystem::create_hard_link(at("first"), at("second"));
  cutWatch::seen.clear();
  cutWatch::armed = true;
  v3File f{};
  ASSERT_EQ(v3FileOpen(&f, at("second").c_str(), kFileReplace, kFileLockNone), kFileOk);
  cutWatch::armed = false;
  v3FileClose(&f);
  ASSERT_EQ(cutWatch::seen.size(), 1u);
  EXPECT_TRUE(cutWatch::seen[0] == content) << "the content of the other name was overwritten before the cut";
  // The cut itself still happens: both names share one content, so the first one is empty too.
  // Only the zero pass is left out.
  EXPECT_EQ(ReadFileText(at("first")), "");
}

TEST_F(FileTest, DeleteOfAnEmptyFile) {
  WriteFileText(at("empty"), "");
  EXPECT_EQ(v3FileDelete(at("empty").c_str()), kFileOk);
  EXPECT_FALSE(std::filesystem::exists(at("empty")));
}

TEST_F(FileTest, GetInfoFillsTheRecord) {
  std::string path = at("info");
  WriteFileText(path, "12345");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  struct timespec times[2];
  // The v3 clock has its zero at Unix second 946684800, so this time becomes 61. The nanoseconds
  // are dropped and not rounded, or 61.999999999 would become 62.
  times[0].tv_sec = 946684800 + 61;  // access: one minute and a second after the epoch
  times[0].tv_nsec = 999999999;
  times[1].tv_sec = 946684800;  // modified: exactly at the epoch
  times[1].tv_nsec = 500000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  v3FileInfo info;
  // Filled with junk so that a field the call leaves unwritten cannot pass as zero.
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(v3FileGetInfo(&info, path.c_str()), kFileOk);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.kind, kFileKindRegular);
  EXPECT_EQ(info.permissions, kFilePermRead + kFilePermWrite);
  EXPECT_EQ(info.modified.hi, 0u);
  EXPECT_EQ(info.modified.lo, 0u) << "whole seconds only";
  EXPECT_EQ(info.accessed.hi, 61u);
  EXPECT_EQ(info.accessed.lo, 0u);

  ASSERT_EQ(::chmod(path.c_str(), 0500), 0);
  times[1].tv_sec = 946684800 - 1;  // before the epoch: negative seconds
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(v3FileGetInfo(&info, path.c_str()), kFileOk);
  EXPECT_EQ(info.permissions, kFilePermRead + kFilePermExec);
  // hi is compared as a signed number: one second before the zero it holds all one bits, which
  // reads as -1.
  EXPECT_EQ(static_cast<int64_t>(info.modified.hi), -1);

  ASSERT_EQ(v3FileGetInfo(&info, dir_.path().c_str()), kFileOk);
  EXPECT_EQ(info.kind, kFileKindDirectory);
  ASSERT_EQ(v3FileGetInfo(&info, "/dev/null"), kFileOk);
  EXPECT_EQ(info.kind, kFileKindCharDevice);
  EXPECT_EQ(v3FileGetInfo(&info, at("missing").c_str()), kFileErrNotFound);
  WriteFileText(at("plain"), "");
  // A missing last part is not found, but a path that leads through a regular file is a system
  // error, as in open.
  EXPECT_EQ(v3FileGetInfo(&info, at("plain/below").c_str()), kFileErrSystem);
}

TEST_F(FileTest, MakeExecutableAddsOwnerExecute) {
  std::string path = at("QwkCore_a4.exe");
  v3File f{};
  // A new file gets mode 0600, so execute is not there yet and the flag checked below must come
  // from v3FileMakeExecutable. Read and write have to survive the change.
  ASSERT_EQ(v3FileOpen(&f, path.c_str(), kFileReplace, 0), kFileOk);
  v3FileClose(&f);
  ASSERT_EQ(v3FileMakeExecutable(path.c_str()), kFileOk);
  v3FileInfo info;
  ASSERT_EQ(v3FileGetInfo(&info, path.c_str()), kFileOk);
  EXPECT_EQ(info.permissions, kFilePermRead + kFilePermWrite + kFilePermExec);
  EXPECT_EQ(v3FileMakeExecutable(at("missing").c_str()), kFileErrNotFound);
  EXPECT_EQ(v3FileMakeExecutable(nullptr), kFileErrSystem);
}

}  // namespace
