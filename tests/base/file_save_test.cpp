/*
 * Checks that a replacing save leaves the complete old or the complete new content, and that
 * failures come back as a code with a matching text. Most cases install a FaultFileBackend through
 * ScopedFileBackend, prepare files in it, make a step fail, call the save functions and then ask
 * for the current content, the content after a power cut, the names left or the log of steps.
 * Pipes, sockets and hard links need the real file system and a scratch directory. The backend
 * must be installed before the call under test, since the functions take no backend argument.
 */
#include "base/file_save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fault_file_backend.h"
#include "base/file_backend.h"
#include "support/power_cut.h"
#include "support/special_files.h"
#include "support/test_files.h"

namespace {

using Op = FaultFileBackend::Op;

const std::string kPath = "dir/queue.dat";

int Save(const std::string& content) {
  return v3FileSave(kPath.c_str(), content.data(), content.size(), nullptr);
}

TEST(FileSavePowerCut, EveryCutLeavesTheOldOrTheNewFile) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"same length", std::string(7056, 'o'), std::string(7056, 'n')},
      {"shorter", std::string(300, 'o'), std::string(120, 'n')},
      {"longer", std::string(120, 'o'), std::string(70000, 'n')},
  };
  for (const Case& c : cases) {
    qwktest::PowerCutSweep sweep =
        qwktest::SweepPowerCuts(kPath, c.before, c.after, [&] { return Save(c.after); });
    EXPECT_TRUE(sweep.finished) << c.name;
    // A sweep that tried no cuts would find no faults and pass, so a least number of cut points is
    // demanded.
    EXPECT_GE(sweep.cutPoints, 8) << c.name;
    for (const std::string& fault : sweep.faults) ADD_FAILURE() << c.name << ": " << fault;
  }
}

TEST(FileSave, FailuresKeepTheOldFileAndNameTheirReason) {
  struct Case {
    Op op;
    SysResult condition;
    int code;
    const char* text;
  };
  // The code follows from the system's condition and not from the step: no space gives the same
  // code whether opening, writing or flushing hits it. A later step leaves more to undo, because
  // the temporary file then already exists.
  const Case cases[] = {
      {Op::kOpenFresh, SysResult::kNoSpace, kFileErrNoSpace, "disk full"},
      {Op::kWrite, SysResult::kNoSpace, kFileErrNoSpace, "disk full"},
      {Op::kSync, SysResult::kNoSpace, kFileErrNoSpace, "disk full"},
      {Op::kOpenFresh, SysResult::kReadOnlyFs, kFileErrReadOnlyFs, "read-only file system"},
      {Op::kRename, SysResult::kAccessDenied, kFileErrAccessDenied, "permission denied"},
      {Op::kRename, SysResult::kIsDirectory, kFileErrIsDirectory, "a directory is in the way"},
      {Op::kSync, SysResult::kIoError, kFileErrIo, "input/output error"},
  };
  for (const Case& c : cases) {
    FaultFileBackend backend;
    backend.PutDurable(kPath, "old");
    // Declared after the backend, so it is destroyed first and the backend is still alive for as
    // long as it is installed.
    ScopedFileBackend scoped(&backend);
    backend.Fail(c.op, c.condition);
    const int code = Save("new content");
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_STREQ(v3FileErrorText(code), c.text);
    EXPECT_EQ(backend.Current(kPath), "old") << c.text;
    // Exactly one name may remain: a failure at the flush or the rename comes after the temporary
    // file was made, so the save has to remove it again.
    EXPECT_EQ(backend.Names(), std::vector<std::string>{kPath}) << c.text << ": temporary file left";
  }
}

TEST(FileSave, ADirectoryWhereTheFileShouldBeStaysAndIsNamedAsTheReason) {
  FaultFileBackend backend;
  backend.PutDirectory(kPath);
  ScopedFileBackend scoped(&backend);
  const int code = Save("new content");
  EXPECT_EQ(code, kFileErrIsDirectory);
  EXPECT_STREQ(v3FileErrorText(code), "a directory is in the way");
  EXPECT_EQ(backend.Names(), std::vector<std::string>{kPath}) << "temporary file left";
  EXPECT_EQ(backend.Current(kPath), std::nullopt) << "the directory was replaced by a file";
}

TEST(FileSave, APipeOrASocketWhereTheFileShouldBeStaysAndIsNamedAsTheReason) {
  // A pipe with a reader would take the save's data; one without would hold an open for writing.
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  const struct {
    const char* name;
    void (*make)(const std::string&);
    mode_t kind;
    bool withReader;
  } cases[] = {
      {"pipe-with-reader", qwktest::MakeFifo, S_IFIFO, true},
      {"pipe-without-reader", qwktest::MakeFifo, S_IFIFO, false},
      {"socket", qwktest::MakeSocketFile, S_IFSOCK, false},
  };
  const std::string data = "new content";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(c.name);
    // O_NONBLOCK lets the reader open at once, where a plain open would wait for a writer.
    const int reader = c.withReader ? open(c.name, O_RDONLY | O_NONBLOCK) : -1;
    EXPECT_EQ(v3FileReplace(c.name, data.data(), data.size()), kFileErrNotRegular);
    EXPECT_EQ(v3FileSave(c.name, data.data(), data.size(), nullptr), kFileErrNotRegular);
    EXPECT_EQ(qwktest::KindAt(c.name), c.kind) << "the special file was replaced";
    if (reader >= 0) {
      char byte = 0;
      // With nothing written, read gives 0 when no writer is left or -1 when one still holds the
      // pipe; a 1 would be a byte of the save's data.
      EXPECT_LE(read(reader, &byte, 1), 0) << "the save wrote into the pipe";
      close(reader);
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(".")) left.push_back(entry.path().filename());
  // Each case leaves its one special file, three in all; a fourth entry would be a temporary file.
  EXPECT_EQ(left.size(), std::size(cases)) << "a temporary file was left";
  EXPECT_STREQ(v3FileErrorText(kFileErrNotRegular), "something other than a regular file is in the way");
}

TEST(FileSave, WhatStandsInTheWayIsNamed) {
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  qwktest::MakeFifo("pipe");
  qwktest::MakeSocketFile("socket");
  std::filesystem::create_directory("directory");
  qwktest::WriteFileText("file", "x");
  // The link must be described by what it leads to, so the check has to follow links.
  std::filesystem::create_symlink("pipe", "link-to-pipe");
  const struct {
    const char* path;
    const char* reason;  // null: nothing in the way
  } cases[] = {{"pipe", "a named pipe is in the way"},
               {"socket", "a socket is in the way"},
               {"directory", "a directory is in the way"},
               {"/dev/null", "a device is in the way"},
               {"link-to-pipe", "a named pipe is in the way"},
               {"file", nullptr},
               {"missing", nullptr}};
  for (const auto& c : cases) {
    const char* reason = v3PathInTheWay(c.path);
    // Null is turned into a text on both sides, since a null pointer cannot be compared as a
    // string. A regular file and a missing one both count as nothing in the way.
    EXPECT_EQ(reason == nullptr ? std::string("(none)") : reason, c.reason == nullptr ? "(none)" : c.reason)
        << c.path;
  }
}

TEST(FileSave, WithoutPermissionToCreateFilesTheFileIsOverwrittenInPlace) {
  struct Case {
    std::string before;
    std::string after;
  };
  // The second pair shrinks the file, so without the cut the end of the longer old text would stay
  // behind the new one. The log expected below is the same for both pairs, so the cut is made even
  // at equal length.
  const Case cases[] = {{std::string(7056, 'o'), std::string(7056, 'n')},
                        {"[settings]\nusername=someone-longer\n\n", "[settings]\nusername=x\n\n"}};
  for (const Case& c : cases) {
    FaultFileBackend backend;
    backend.PutDurable(kPath, c.before);
    ScopedFileBackend scoped(&backend);
    backend.Fail(Op::kOpenFresh, SysResult::kAccessDenied);
    SaveMethod method = SaveMethod::kReplaced;
    ASSERT_EQ(v3FileSave(kPath.c_str(), c.after.data(), c.after.size(), &method), 0);
    EXPECT_EQ(method, SaveMethod::kInPlace);
    EXPECT_EQ(backend.Current(kPath), c.after);
    EXPECT_EQ(backend.AfterPowerCut(kPath), c.after) << "not flushed";
    // The data goes over the old bytes first, the cut comes after it: no zero pass, no emptying.
    const std::vector<Op> expected = {Op::kOpenFresh, Op::kOpenExisting, Op::kStatus, Op::kSeek,
                                      Op::kWrite,     Op::kCut,          Op::kSync,   Op::kClose};
    // The first entry is the refused temporary file. The status is taken before anything is
    // written, which is the last moment to turn back with the old content intact.
    EXPECT_EQ(backend.Log(), expected);
  }
}

TEST(FileSave, InPlaceFallbackOnlyForLackOfPermissionAndOnlyIntoAFileOfItsOwn) {
  {
    // The atomic replacement never falls back.
    FaultFileBackend backend;
    backend.PutDurable(kPath, "old");
    ScopedFileBackend scoped(&backend);
    backend.Fail(Op::kOpenFresh, SysResult::kAccessDenied);
    EXPECT_EQ(v3FileReplace(kPath.c_str(), "new", 3), kFileErrAccessDenied);
    EXPECT_EQ(backend.Current(kPath), "old");
  }
  {
    // A full disk is not lack of permission.
    FaultFileBackend backend;
    backend.PutDurable(kPath, "old");
    ScopedFileBackend scoped(&backend);
    backend.Fail(Op::kOpenFresh, SysResult::kNoSpace);
    EXPECT_EQ(Save("new"), kFileErrNoSpace);
    EXPECT_EQ(backend.Current(kPath), "old");
  }
  {
    // A missing file cannot be created where no file may be created.
    FaultFileBackend backend;
    ScopedFileBackend scoped(&backend);
    backend.Fail(Op::kOpenFresh, SysResult::kAccessDenied);
    // The reported reason is the refused creation, not the missing file that the in-place fallback
    // would meet.
    EXPECT_EQ(Save("new"), kFileErrAccessDenied);
    EXPECT_TRUE(backend.Names().empty());
  }
}

TEST(FileSave, InPlaceFallbackLeavesAFileWithAnotherLinkAlone) {
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  qwktest::WriteFileText(dir / "queue.dat", "old");
  // Both names now share one inode, so writing in place through one would change what the other
  // shows. The relative names work because kEnter makes the scratch directory current.
  ASSERT_EQ(::link("queue.dat", "other-name"), 0);
  // The real system under a backend that only refuses the temporary file.
  class NoNewFiles : public FileBackend {
   public:
    // Refusing here is what sends the save to its in-place fallback. The other calls go to the
    // real backend, because the test depends on a real hard link.
    SysResult OpenFresh(const char*, int64_t*) override { return SysResult::kAccessDenied; }
    SysResult OpenExisting(const char* p, int64_t* h) override {
      return RealFileBackend().OpenExisting(p, h);
    }
    SysResult Write(int64_t h, const void* d, uint64_t n, uint64_t* done) override {
      return RealFileBackend().Write(h, d, n, done);
    }
    SysResult Seek(int64_t h, uint64_t o) override { return RealFileBackend().Seek(h, o); }
    SysResult Cut(int64_t h, uint64_t n) override { return RealFileBackend().Cut(h, n); }
    SysResult Sync(int64_t h) override { return RealFileBackend().Sync(h); }
    SysResult Status(int64_t h, uint64_t* n, uint64_t* l, bool* r) override {
      return RealFileBackend().Status(h, n, l, r);
    }
    SysResult Close(int64_t h) override { return RealFileBackend().Close(h); }
    SysResult Rename(const char* f, const char* t, bool r) override {
      return RealFileBackend().Rename(f, t, r);
    }
    SysResult Remove(const char* p) override { return RealFileBackend().Remove(p); }
    SysResult SyncDir(const char* d) override { return RealFileBackend().SyncDir(d); }
  } noNewFiles;
  ScopedFileBackend scoped(&noNewFiles);
  EXPECT_EQ(v3FileSave("queue.dat", "new", 3, nullptr), kFileErrAccessDenied);
  EXPECT_EQ(qwktest::ReadFileText(dir / "other-name"), "old");
  // With the second name gone the same call succeeds in place, which shows that the link was the
  // only obstacle.
  ASSERT_EQ(::unlink("other-name"), 0);
  EXPECT_EQ(v3FileSave("queue.dat", "new", 3, nullptr), 0);
  EXPECT_EQ(qwktest::ReadFileText(dir / "queue.dat"), "new");
}

TEST(FileFlush, AFileWrittenElsewhereReachesTheDeviceWithItsName) {
  // A file another process wrote (a core's results) is seen but not yet on the device.
  FaultFileBackend backend;
  ScopedFileBackend scoped(&backend);
  backend.PutVolatile("work/results", "finished");
  // Volatile content is visible but would be lost at a power cut; asserting that first makes the
  // check after the flush mean something.
  ASSERT_EQ(backend.AfterPowerCut("work/results"), std::nullopt);
  EXPECT_EQ(v3FileFlush("work/results"), 0);
  EXPECT_EQ(backend.AfterPowerCut("work/results"), "finished");
  EXPECT_EQ(v3FileFlush("work/missing"), kFileErrNotFound);
  backend.Fail(Op::kSync, SysResult::kIoError);
  backend.PutVolatile("work/other", "x");
  EXPECT_EQ(v3FileFlush("work/other"), kFileErrIo);
  EXPECT_EQ(backend.AfterPowerCut("work/other"), std::nullopt);
  // A name made in a directory is on the device once the directory is flushed.
  backend.ClearFaults();
  backend.PutVolatile("made", "");
  EXPECT_EQ(v3DirFlush("."), 0);
  // An empty file still differs from a missing one: AfterPowerCut gives an empty text for the
  // first and no value for the second.
  EXPECT_EQ(backend.AfterPowerCut("made"), "") << "the name is on the device";
}

TEST(FileSave, RenameKeepingNeverReplaces) {
  FaultFileBackend backend;
  backend.PutDurable("d/a", "first");
  backend.PutDurable("d/b", "second");
  ScopedFileBackend scoped(&backend);
  EXPECT_EQ(v3FileRenameKeeping("d/a", "d/b"), kFileErrExists);
  EXPECT_EQ(backend.Current("d/b"), "second");
  EXPECT_EQ(v3FileRenameKeeping("d/a", "d/c"), 0);
  EXPECT_EQ(backend.AfterPowerCut("d/c"), "first") << "the new name is flushed";
  EXPECT_FALSE(backend.Current("d/a"));
}

TEST(DirProbeSpace, WritesFlushesAndRemovesItsProbe) {
  // This is 2,097,664 bytes, not a multiple of 1 KiB, so a probe written in larger blocks has to
  // end with a shorter one.
  constexpr uint64_t kBytes = 2 * 1024 * 1024 + 512;
  {
    FaultFileBackend backend;
    ScopedFileBackend scoped(&backend);
    EXPECT_EQ(v3DirProbeSpace("work/", kBytes), 0);
    EXPECT_TRUE(backend.Names().empty());
    uint64_t writes = 0;
    for (Op op : backend.Log()) writes += op == Op::kWrite;
    EXPECT_GE(writes, 1u);
    EXPECT_EQ(backend.Log().back(), Op::kRemove);
  }
  const struct {
    Op op;
    SysResult condition;
    int code;
  } failures[] = {{Op::kOpenFresh, SysResult::kReadOnlyFs, kFileErrReadOnlyFs},
                  {Op::kOpenFresh, SysResult::kAccessDenied, kFileErrAccessDenied},
                  {Op::kWrite, SysResult::kNoSpace, kFileErrNoSpace},
                  {Op::kSync, SysResult::kNoSpace, kFileErrNoSpace}};
  for (const auto& f : failures) {
    FaultFileBackend backend;
    ScopedFileBackend scoped(&backend);
    backend.Fail(f.op, f.condition);
    // The directory is given here without the slash it has above; both forms are accepted. When
    // the write or the flush fails, the probe already exists and must still be removed.
    EXPECT_EQ(v3DirProbeSpace("work", kBytes), f.code);
    EXPECT_TRUE(backend.Names().empty()) << "probe file left behind";
  }
}

TEST(DirProbeSpace, RealDirectoryIsLeftAsItWas) {
  qwktest::TempDir dir;
  EXPECT_EQ(v3DirProbeSpace(dir.path().c_str(), 4096), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(v3DirProbeSpace((dir / "missing").c_str(), 4096), kFileErrNotFound);
}

}  // namespace
