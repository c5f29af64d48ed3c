// Resolving the project: typed paths made the run's paths, and what /p or /f names with its backup
// folder, tags, label and series.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform_scratch.h"
#include "run/project.h"
#include "u16_display.h"

namespace {

// One input path and the text NormaliseSourcePath must return for it.
struct TextCase {
  Text input;
  Text expected;
};

// Each case traces the same rule: slashes become backslashes and trailing separators go, so
// "C:/Work/Game/" gives "C:\Work\Game", "C:\" gives "C:", and a path of separators only, such as
// "\\\" or "/", gives an empty text.
TEST(NormaliseSourcePathTest, Table) {
  const TextCase cases[] = {
      {u"C:\\Work\\Game\\", u"C:\\Work\\Game"},
      {u"C:/Work/Game", u"C:\\Work\\Game"},
      {u"C:/Work/Game/", u"C:\\Work\\Game"},
      {u"C:\\Work\\Game", u"C:\\Work\\Game"},
      {u"C:\\Work\\\\\\", u"C:\\Work"},
      {u"a/\\/", u"a"},
      {u"C:\\", u"C:"},
      {u"C:/", u"C:"},
      {u"\\\\server\\share\\", u"\\\\server\\share"},
      {u"/home/u/Game/", u"\\home\\u\\Game"},
      // Relative paths stay relative; spaces stay.
      {u"Work/Game/", u"Work\\Game"},
      {u" My Game ", u" My Game "},
      {u"My Game \\", u"My Game "},
      {u"\\\\\\", u""},
      {u"/", u""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ShowText(c.input));
    EXPECT_TEXT_EQ(NormaliseSourcePath(c.input), c.expected);
  }
}

// A project folder "Game" with a file, and a file "tool.pb" beside it, typed
// as a user types them.
class ResolveProjectTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch folder holding Game\main.pb, with tool.pb beside Game; a failed
  // write stops the test before any case runs.
  void SetUp() override {
    ASSERT_TRUE(platform::MakeFolder(dir / u"Game"));
    ASSERT_TRUE(WriteThroughLayer(dir / u"Game\\main.pb", "main"));
    ASSERT_TRUE(WriteThroughLayer(dir / u"tool.pb", "tool"));
  }

  // Paths built with dir / name are the full paths the cases expect back, while dir.Typed gives
  // the form the cases pass in as switches.
  ScratchFolder dir;
};

// A project keeps its backups inside itself (game\_backups\), a file keeps them in its own folder
// (dir.root\_backups\). In file mode the file's name replaces the label given, so "beta" becomes
// "tool.pb". allFiles adds " [A]" after the mode tag. When both /p and /f are given, the cases
// expect the project.
TEST_F(ResolveProjectTest, FolderOrFileTheirBackupFolderTagsAndLabel) {
  struct Case {
    const char* what;
    Text project, file, label;
    bool allFiles;
    bool fileMode;
    Text sourcePath, backupFolder, modeTag, defaultLabel;
  };
  // The full paths that the typed forms resolve to; "Game/." also resolves to game.
  const Text game = dir / u"Game";
  const Text tool = dir / u"tool.pb";
  const Case cases[] = {
      {"a project", dir.Typed("Game"), u"", u"beta", false, false, game, game + u"\\_backups\\",
       u" [PJ]", u"beta"},
      {"a project, every file", dir.Typed("Game"), u"", u"", true, false, game,
       game + u"\\_backups\\", u" [PJ] [A]", u""},
      {"a last \".\" naming the folder", dir.Typed("Game/."), u"", u"", false, false, game,
       game + u"\\_backups\\", u" [PJ]", u""},
      {"a file: beside it, labelled by its name", u"", dir.Typed("tool.pb"), u"beta", false, true,
       tool, dir.root + u"\\_backups\\", u" [SS]", u"tool.pb"},
      {"a file, every file", u"", dir.Typed("tool.pb"), u"", true, true, tool,
       dir.root + u"\\_backups\\", u" [SS] [A]", u"tool.pb"},
      {"/p wins over /f", dir.Typed("Game"), dir.Typed("tool.pb"), u"", false, false, game,
       game + u"\\_backups\\", u" [PJ]", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSettings settings;
    settings.projectPath = c.project;
    settings.filePath = c.file;
    settings.defaultLabel = c.label;
    settings.allFiles = c.allFiles;
    Project project;
    ASSERT_TRUE(ResolveProject(settings, project).Succeeded());
    EXPECT_EQ(project.fileMode, c.fileMode);
    EXPECT_TEXT_EQ(project.sourcePath, c.sourcePath);
    EXPECT_TEXT_EQ(project.backupFolder, c.backupFolder);
    // In every case the base folder is the scratch root with a trailing backslash, the folder
    // holding both Game and tool.pb.
    EXPECT_TEXT_EQ(project.baseFolder, dir.root + u"\\");
    EXPECT_TRUE(project.hasTopFolder);
    EXPECT_TEXT_EQ(project.modeTag, c.modeTag);
    EXPECT_TEXT_EQ(project.defaultLabel, c.defaultLabel);
    // The series is the one the archives of this mode and folder form.
    EXPECT_TEXT_EQ(project.series.backupFolder, c.backupFolder);
    EXPECT_TEXT_EQ(project.series.modeTag, c.modeTag);
    EXPECT_EQ(project.series.fileMode, c.fileMode);
  }
}

// A missing path or one of the wrong kind fails with exit code 1, naming the resolved full path as
// subject; giving neither switch fails with exit code 2 and no subject.
TEST_F(ResolveProjectTest, WhatNamesNothingUsableFails) {
  struct Case {
    const char* what;
    Text project, file;
    int exitCode;
    Text subject, message;
  };
  // The messages are compared as exact text, so any change of wording breaks these cases.
  const Text notAFolder = u"is not a directory! Cannot use with /P switch";
  const Text notAFile = u"is not a file! Cannot use with /F switch";
  const Case cases[] = {
      {"a missing folder", dir.Typed("Missing"), u"", 1, dir / u"Missing", notAFolder},
      {"a file as the project", dir.Typed("tool.pb"), u"", 1, dir / u"tool.pb", notAFolder},
      {"a missing file", u"", dir.Typed("gone.pb"), 1, dir / u"gone.pb", notAFile},
      {"a folder as the file", u"", dir.Typed("Game"), 1, dir / u"Game", notAFile},
      {"neither", u"", u"", 2, u"", u"No valid arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSettings settings;
    settings.projectPath = c.project;
    settings.filePath = c.file;
    Project project;
    const Outcome failure = ResolveProject(settings, project);
    EXPECT_EQ(failure.exitCode, c.exitCode);
    EXPECT_TEXT_EQ(failure.subject, c.subject);
    // subjectIsPath must be set exactly when a subject is named, so the "neither" case expects it
    // false.
    EXPECT_EQ(failure.subjectIsPath, !c.subject.empty());
    EXPECT_TEXT_EQ(failure.message, c.message);
  }
}

}  // namespace
