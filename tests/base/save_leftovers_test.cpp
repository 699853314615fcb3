/*
 * Plants temporary save files with different owners, process ids and places, runs the cleanup and
 * checks which ones are left. A name is the target path, a process id and ".tmp"; only files whose
 * process has ended may go. One test cleans up beside a single target, the other searches a
 * directory tree down to a fixed depth. The returned count is checked too, so a file removed by
 * mistake shows up twice.
 */
#include "base/save_leftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/thread.h"
#include "support/test_files.h"

namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

// No process can have this id: it lies beyond the largest the system hands out.
const std::string kGone = std::to_string(0x7FFFFF3A);

// Looks at the entry itself without following links, so a link counts as present even if its
// target is gone. A missing path gives false instead of an exception.
bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

TEST(SaveLeftovers, TheTemporaryNameCarriesTheProcessId) {
  EXPECT_EQ(v3SaveTempName("dir/queue.dat", 1234), "dir/queue.dat.1234.tmp");
}

TEST(SaveLeftovers, OnlyTheSavesOfEndedProcessesAreRemoved) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directory("sub");
  const std::string own = std::to_string(v3GetPid());
  // Two different ended ids show that the cleanup is not tied to one of them.
  const std::vector<std::string> stale = {"sub/queue.dat." + kGone + ".tmp", "sub/queue.dat.2147483447.tmp"};
  const std::vector<std::string> kept = {
      "sub/queue.dat." + own + ".tmp",        // a save in progress
      "sub/queue.dat.1.tmp",                  // process 1 always runs
      "sub/queue.dat.bak." + kGone + ".tmp",  // another file's save
      "sub/queue.dat." + kGone + ".tmp.old",
      "sub/queue.dat.tmp",
      "sub/queue.dat..tmp",
      "sub/queue.dat.0" + kGone + ".tmp",
      "sub/xqueue.dat." + kGone + ".tmp",
      "queue.dat." + kGone + ".tmp",  // another directory
  };
  for (const std::string& name : stale) WriteFileText(name, "half a save");
  for (const std::string& name : kept) WriteFileText(name, "keep");
  // A link of that name is not a save's file, and what it points to stays untouched.
  WriteFileText("target", "not ours to wipe");
  // The link's target is resolved from sub, where the link lies, hence the "../".
  std::filesystem::create_symlink("../target", "sub/queue.dat.2147483449.tmp");
  // Neither is a file of another user (only root can make one here).
  const bool asRoot = geteuid() == 0;
  const std::string foreign = "sub/queue.dat.2147483448.tmp";
  if (asRoot) {
    WriteFileText(foreign, "another user's");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }

  // The exact count also proves that the link and the other user's file were not counted.
  EXPECT_EQ(v3RemoveStaleSaveTemps("sub/queue.dat"), stale.size());
  for (const std::string& name : stale) EXPECT_FALSE(Exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Exists(name)) << name;
  EXPECT_TRUE(Exists("sub/queue.dat.2147483449.tmp"));
  EXPECT_EQ(ReadFileText("target"), "not ours to wipe");
  if (asRoot) {
    EXPECT_TRUE(Exists(foreign));
  }
}

TEST(SaveLeftovers, AStoreOfManyFilesIsSearchedDownToItsDepth) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  std::string deepest = "root";
  // The <= makes one level more than the search depth, so the file placed at the bottom is just
  // out of reach.
  for (uint32_t level = 0; level <= kSaveTempSearchDepth; ++level) deepest += "/k";
  std::filesystem::create_directories(deepest);
  const std::string stale = "root/k/k/UserID." + kGone + ".tmp";
  const std::string tooDeep = deepest + "/UserID." + kGone + ".tmp";
  const std::string live = "root/k/DirName." + std::to_string(v3GetPid()) + ".tmp";
  for (const std::string& name : {stale, tooDeep, live}) WriteFileText(name, "value");

  EXPECT_EQ(v3RemoveStaleSaveTempsBelow("root"), 1u);
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(tooDeep));
  EXPECT_TRUE(Exists(live));
}

}  // namespace
