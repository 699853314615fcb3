/*
 * Checks the process-wide table behind the published state file. Each publish merges its entries
 * into that table and rewrites the file, so callers can add their own keys without knowing the
 * others. Withdrawing removes the file and empties the table. Since the table outlives a single
 * test, a test that publishes has to withdraw before it ends.
 */
#include "steer/state_publisher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_files.h"

namespace {

TEST(StatePublisher, KeepsOneTableThatEveryPieceAddsTo) {
  // StatePublish takes no path, so the test works inside a temporary directory and finds the file
  // there.
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(StatePublish({{"steer.state", "running"}}), 0);
  ASSERT_EQ(StatePublish({{"later.samples", "1,2"}, {"steer.state", "paused"}}), 0);

  StateEntries entries;
  std::string why;
  ASSERT_TRUE(DecodeStateFile(qwktest::ReadFileText(dir / kStateFileName), &entries, &why)) << why;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"pid", std::to_string(getpid())}));
  EXPECT_EQ(entries[1].first, "updated");
  // A known key keeps its place and takes the new value, although the second publish named it
  // after later.samples.
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"steer.state", "paused"}));
  EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"later.samples", "1,2"}));
  // Owner read and write and nothing for others, that is 0600.
  EXPECT_EQ(std::filesystem::status(dir / kStateFileName).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // An empty value takes the key out; withdrawing removes the file and forgets the table.
  ASSERT_EQ(StatePublish({{"later.samples", ""}}), 0);
  ASSERT_TRUE(DecodeStateFile(qwktest::ReadFileText(dir / kStateFileName), &entries, &why)) << why;
  EXPECT_EQ(StateFind(entries, "later.samples"), nullptr);
  StateWithdraw();
  EXPECT_FALSE(std::filesystem::exists(dir / kStateFileName));
  ASSERT_EQ(StatePublish({{"other.key", "x"}}), 0);
  ASSERT_TRUE(DecodeStateFile(qwktest::ReadFileText(dir / kStateFileName), &entries, &why)) << why;
  // The three are pid, updated and other.key; the earlier steer.state must not return with the new
  // publish.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(StateFind(entries, "steer.state"), nullptr);
  StateWithdraw();
}

}  // namespace

namespace {

TEST(StatePublisher, NeverRemovesAFileItDidNotWrite) {
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  qwktest::WriteFileText(dir / kStateFileName, "qwk3-state 1\npid=1\nsteer.state=running\n");
  // Nothing is published in this test, so the file belongs to another writer and has to survive
  // unchanged.
  StateWithdraw();
  EXPECT_EQ(qwktest::ReadFileText(dir / kStateFileName), "qwk3-state 1\npid=1\nsteer.state=running\n");
}

}  // namespace
