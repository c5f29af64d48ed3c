// The modes return their failures without ending the process, and a fault gives the same outcome
// whichever mode meets it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform_scratch.h"
#include "run/diff_mode.h"
#include "run/history_mode.h"
#include "run/restore_mode.h"
#include "run/watch_mode.h"
#include "u16_display.h"

namespace {

using ModeRun = Outcome (*)(const RunSettings&);

// A mode's entry point and a function that sets that mode's own switches on a fresh RunSettings.
struct ModeCase {
  const char* name;
  ModeRun run;
  void (*ask)(RunSettings&);  // the mode's own switches
};

// The modes that meet a project before they take any lock or write
// anything; a backup and /list look at the instance lock first.
const ModeCase kModes[] = {
    {"/history", RunHistoryMode,
     [](RunSettings& s) {
       // Gives /history a file, so its own check passes and the run reaches the project.
       s.historyGiven = true;
       s.historyPath = u"main.pb";
     }},
    {"/diff", RunDiffMode, [](RunSettings& s) { s.diffGiven = true; }},
    {"/restore", RunRestoreMode,
     [](RunSettings& s) {
       s.restoreGiven = true;
       // A well-formed archive name. It need not exist, because every test here fails before the
       // series is read.
       s.restoreArchive = u"(2031-04-07) 09-05-03";
       s.restorePaths = {u"main.pb"};
     }},
    {"/watch", RunWatchMode, [](RunSettings& s) { s.watch = true; }},
};

class ModeFailureTest : public ::testing::Test {
 protected:
  // Each test gets a scratch folder holding Game\main.pb and no _backups folder.
  void SetUp() override {
    ASSERT_TRUE(platform::MakeFolder(dir / u"Game"));
    ASSERT_TRUE(WriteThroughLayer(dir / u"Game\\main.pb", "main"));
  }
  // An empty project leaves projectPath unset. Otherwise dir.Typed gives the scratch path for that
  // name as a user would type it.
  RunSettings Settings(const ModeCase& mode, const std::string& project) const {
    RunSettings settings;
    mode.ask(settings);
    if (!project.empty()) settings.projectPath = dir.Typed(project);
    return settings;
  }

  ScratchFolder dir;
};

// One code for a missing project folder, whatever the mode.
TEST_F(ModeFailureTest, AMissingProjectFolderFailsAlikeInEveryMode) {
  // The path is quoted as ShownPath shows it, so the same line fits every mode.
  const Text line = u"quillfort: " + platform::ShownPath(dir / u"Missing") +
                    u": is not a directory! Cannot use with /P switch";
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Outcome failure = mode.run(Settings(mode, "Missing"));
    // A missing folder is a failed run, not a fault of the command line.
    EXPECT_EQ(failure.exitCode, kExitFailed);
    EXPECT_TEXT_EQ(FailureLine(failure), line);
  }
}

TEST_F(ModeFailureTest, ABadSelectionValueIsAFaultOfTheCommandLineInEveryMode) {
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RunSettings settings = Settings(mode, "Game");
    // "a/./b" is refused as an exclusion pattern, so the run must stop before it touches the
    // project.
    settings.excludePatterns = {u"a/./b"};
    const Outcome failure = mode.run(settings);
    EXPECT_EQ(failure.exitCode, kExitCommandLine);
    EXPECT_TEXT_EQ(FailureLine(failure),
                   u"quillfort: a/./b: is not a pattern! Cannot use with /X switch");
  }
  // Nothing was made before the value was found bad.
  bool isFolder = false;
  // ReadAttributes fails on Game\_backups, which shows no mode created the backup folder.
  EXPECT_FALSE(platform::ReadAttributes(dir / u"Game\\_backups", isFolder));
}

TEST_F(ModeFailureTest, ReadingBackNeedsAProjectAndItsSeries) {
  const Text noSeries = u"quillfort: " + platform::ShownPath(dir / u"Game\\_backups") +
                        u": holds no backup of this project";
  for (const ModeCase& mode : kModes) {
    // /watch is left out: the message below names only /HISTORY, /DIFF and /RESTORE.
    if (mode.run == RunWatchMode) continue;
    SCOPED_TRACE(mode.name);
    // Neither a project nor a file is given.
    Outcome failure = mode.run(Settings(mode, ""));
    EXPECT_EQ(failure.exitCode, kExitCommandLine);
    EXPECT_TEXT_EQ(FailureLine(failure), u"quillfort: No valid arguments");

    // A file without a project is refused, because these modes read a project's series.
    RunSettings fileOnly = Settings(mode, "");
    fileOnly.filePath = dir.Typed("Game/main.pb");
    failure = mode.run(fileOnly);
    EXPECT_EQ(failure.exitCode, kExitCommandLine);
    EXPECT_TEXT_EQ(FailureLine(failure),
                   u"quillfort: /HISTORY, /DIFF and /RESTORE work on a project: give /P FOLDER");

    // With a project but no backups, the run fails on the missing series, not on the command line.
    failure = mode.run(Settings(mode, "Game"));
    EXPECT_EQ(failure.exitCode, kExitFailed);
    EXPECT_TEXT_EQ(FailureLine(failure), noSeries);
  }
}

// /restore's own values are checked before the series is looked at.
TEST_F(ModeFailureTest, RestoreChecksItsValuesFirst) {
  struct Case {
    void (*change)(RunSettings&);
    Text line;
  };
  const Case cases[] = {
      {[](RunSettings& s) { s.restoreArchive.clear(); },
       u"quillfort: No backup given for /RESTORE switch"},
      {[](RunSettings& s) { s.restorePaths.clear(); },
       u"quillfort: No path given for /RESTORE switch"},
      {[](RunSettings& s) { s.intoGiven = true; }, u"quillfort: No folder given for /INTO switch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.line));
    // kModes[2] is /restore, so each case starts from settings that pass its own checks and then
    // breaks one value.
    RunSettings settings = Settings(kModes[2], "Game");
    c.change(settings);
    const Outcome failure = RunRestoreMode(settings);
    EXPECT_EQ(failure.exitCode, kExitCommandLine);
    // Each missing value is reported before the series, which is also absent, could be looked at.
    EXPECT_TEXT_EQ(FailureLine(failure), c.line);
  }
}

}  // namespace
