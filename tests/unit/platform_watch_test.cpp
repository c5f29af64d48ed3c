// Contract tests of the folder watch on a real temporary folder, for either back end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_watch.h"
#include "platform_scratch.h"

namespace {

// A wait that only a broken watch reaches.
constexpr int kHang = 60000;

// Writes with std::ofstream, outside the layer, so each change the watch sees comes from an
// ordinary file write.
void Write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Names are bare entry names: a file in "sub" is matched as "util.pbi", not by its path.
bool Named(const std::vector<platform::FolderChange>& changes, const std::u16string& name,
           bool isFolder) {
  for (const auto& change : changes)
    if (change.name == name && change.isFolder == isFolder) return true;
  return false;
}

class FolderWatchTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::filesystem::create_directories(dir.Native("sub"));
    std::filesystem::create_directories(dir.Native("_backups"));
    const std::u16string leftOut = dir / u"_backups";
    // The filter receives a folder's layer path and returns true to leave that folder out; here
    // only _backups is left out.
    watch = platform::StartFolderWatch(
        dir.root, [leftOut](const std::u16string& folder) { return folder == leftOut; });
    ASSERT_NE(watch, nullptr);
    // These tests expect the native watch and not the polling fallback.
    EXPECT_FALSE(platform::IsPollingFolderWatch(watch));
  }
  void TearDown() override { platform::StopFolderWatch(watch); }

  // Waits until changes that name each of `names` have come.
  bool WaitFor(const std::vector<std::u16string>& names, bool isFolder) {
    std::vector<platform::FolderChange> changes;
    // Each pass checks the changes held after one wait, so all names must appear together. Any
    // other outcome (time-out, interrupt, folder gone) ends the loop with false.
    while (platform::WaitForChange(watch, kHang, changes) == platform::WatchWait::Changed) {
      bool all = true;
      for (const auto& name : names) all = all && Named(changes, name, isFolder);
      if (all) return true;
    }
    return false;
  }

  ScratchFolder dir;
  platform::FolderWatch* watch = nullptr;
};

TEST_F(FolderWatchTest, NothingChangedTimesOut) {
  std::vector<platform::FolderChange> changes;
  // With nothing written, a 200 ms wait must time out and add nothing.
  EXPECT_EQ(platform::WaitForChange(watch, 200, changes), platform::WatchWait::TimedOut);
  EXPECT_TRUE(changes.empty());
}

TEST_F(FolderWatchTest, ChangesBelowAreReportedAndKeptUntilTheNextWait) {
  // Made while no one waits: the next wait reports them.
  Write(dir.Native("main.pb"), "one");
  Write(dir.Native("sub/util.pbi"), "two");
  EXPECT_TRUE(WaitFor({u"main.pb", u"util.pbi"}, false));
}

TEST_F(FolderWatchTest, NewFoldersAreWatchedAndLeftOutOnesAreNot) {
  std::filesystem::create_directories(dir.Native("new/deeper"));
  EXPECT_TRUE(WaitFor({u"new"}, true));
  // Let what the creation reported pass first.
  std::vector<platform::FolderChange> changes;
  // Waits with short time-outs until the watch stays quiet for 300 ms, so the next check sees only
  // the _backups write.
  while (platform::WaitForChange(watch, 300, changes) == platform::WatchWait::Changed) {
  }
  Write(dir.Native("_backups/archive.zip"), "left out");
  changes.clear();
  // A write inside the left-out folder must raise nothing within 500 ms.
  EXPECT_EQ(platform::WaitForChange(watch, 500, changes), platform::WatchWait::TimedOut);
  // A file two levels down in folders made after the watch started shows those folders were added
  // to the watch.
  Write(dir.Native("new/deeper/late.pb"), "late");
  EXPECT_TRUE(WaitFor({u"late.pb"}, false));
}

TEST_F(FolderWatchTest, AnInterruptFromAnotherThreadEndsTheWait) {
  // The interrupt may land before or after the wait begins, and the wait is still expected to
  // report Interrupted.
  std::thread other([this] { platform::InterruptFolderWatch(watch); });
  std::vector<platform::FolderChange> changes;
  EXPECT_EQ(platform::WaitForChange(watch, kHang, changes), platform::WatchWait::Interrupted);
  other.join();
}

TEST_F(FolderWatchTest, TheFolderGoingAwayEndsTheWatch) {
  // Removes the watched root itself; the changes this deletion reports are skipped until the watch
  // reports FolderGone.
  std::filesystem::remove_all(dir.NativeRoot());
  std::vector<platform::FolderChange> changes;
  platform::WatchWait waited;
  do {
    waited = platform::WaitForChange(watch, kHang, changes);
  } while (waited == platform::WatchWait::Changed);
  EXPECT_EQ(waited, platform::WatchWait::FolderGone);
}

TEST(FolderWatchStartTest, AFolderThatIsNotThereCannotBeWatched) {
  ScratchFolder dir;
  // Start must fail on a missing folder even with a null filter.
  EXPECT_EQ(platform::StartFolderWatch(dir / u"missing", nullptr), nullptr);
}

}  // namespace
