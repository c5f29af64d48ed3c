// The switches: read from a list of arguments, the mode they ask for, and the checks of their
// values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/switches.h"
#include "u16_display.h"

namespace {

// The settings a raw command line (the program path first) gives, read as
// the program reads its own.
RunSettings Read(const Text& commandLine) {
  // A fresh RunSettings per call means each row sees only what its own command line sets;
  // ALaterListAddsItsPatternsAndReplacesTheRest shows that reading into settings already filled
  // keeps earlier values that are not given again.
  RunSettings settings;
  // The raw text is wrapped as a platform::CommandLine, split by ArgumentsOf and turned into
  // CommandLineArguments before ReadSwitches reads it. The row "/p x" expects no project, so the
  // first word never reaches ReadSwitches as an argument.
  ReadSwitches(CommandLineArguments(ArgumentsOf(platform::CommandLine{true, commandLine, {}})),
               settings);
  return settings;
}

// What ReadSwitches should leave in a fresh RunSettings.
struct SwitchCase {
  // Label joined with the shown command line in the trace, so a failing row can be told apart from
  // the others.
  const char* what;
  // Whole line with the program path first. Quotes group words and an unquoted space ends an
  // argument, as the rows with "My Work" show.
  Text commandLine;
  Text projectPath;
  Text filePath;
  Text defaultLabel;
  // Set by /all in any case; giving it twice still leaves it just true.
  bool allFiles;
  // Set by /silent in any case; "/silent:" and a /silent taken as /p's value both leave it false.
  bool silent;
};

// ReadSwitches reports nothing for stray or near-miss arguments: it just skips them. Refusing them
// is left to CheckBatchCommandLine, as WhatBatchRefuses shows.
TEST(ReadSwitchesTest, Table) {
  const SwitchCase cases[] = {
      {"no arguments", u"q", u"", u"", u"", false, false},
      {"the program path is not an argument", u"/p x", u"", u"", u"", false, false},
      {"project, label, silent", u"q /p D:\\Work\\Game /w \"beta 2\" /silent", u"D:\\Work\\Game",
       u"", u"beta 2", false, true},
      // Switches ignore case; values keep theirs.
      {"/P as /p", u"q /P D:\\Work\\MyGame", u"D:\\Work\\MyGame", u"", u"", false, false},
      {"upper-case switches", u"q /F Tool.PB /W Beta /ALL /SILENT", u"", u"Tool.PB", u"Beta", true,
       true},
      {"mixed-case switches", u"q /All /Silent", u"", u"", u"", true, true},
      // The value is the next argument whatever it holds.
      {"value that looks like a switch", u"q /p /silent", u"/silent", u"", u"", false, false},
      {"/w followed by /all", u"q /w /all", u"", u"", u"/all", false, false},
      {"a value is never read as a switch", u"q /w /p x", u"", u"", u"/p", false, false},
      {"value /p then a real /p", u"q /p /p /p x", u"x", u"", u"", false, false},
      // Repeats: the last value wins, flags do not stack.
      {"two /p", u"q /p first /p second", u"second", u"", u"", false, false},
      {"two /w", u"q /w a /w b", u"", u"", u"b", false, false},
      {"/all twice", u"q /all /all /silent /silent", u"", u"", u"", true, true},
      // A switch at the end has an empty value.
      {"/p at the end", u"q /silent /p", u"", u"", u"", false, true},
      {"/f at the end", u"q /f", u"", u"", u"", false, false},
      {"/w at the end", u"q /p x /w", u"x", u"", u"", false, false},
      // An empty quoted value is a value.
      {"/p with an empty value, then /f", u"q /p \"\" /f D:\\Work\\tool.pb", u"",
       u"D:\\Work\\tool.pb", u"", false, false},
      // Both modes are read; which one runs is decided later.
      {"/f before /p", u"q /f a.pb /p D:\\Work", u"D:\\Work", u"a.pb", u"", false, false},
      // Only whole arguments match; anything else is ignored.
      {"near-switches are ignored", u"q /p:x -p /pp p /silent: /alll x", u"", u"", u"", false,
       false},
      {"unquoted space splits the path", u"q /p D:\\My Work", u"D:\\My", u"", u"", false, false},
      {"quoted path keeps space and trailing backslash", u"q /p \"D:\\My Work\\\" /silent",
       u"D:\\My Work\\", u"", u"", false, true},
      {"slashes in the value are kept as typed", u"q /p C:/Work/Game/", u"C:/Work/Game/", u"", u"",
       false, false},
      {"non-ASCII value", u"q /w \u00E9t\u00E9", u"", u"", u"\u00E9t\u00E9", false, false},
  };
  for (const auto& c : cases) {
    // Each expectation below fails under this trace, so the row's label and command line appear
    // next to the mismatch.
    SCOPED_TRACE(std::string(c.what) + ": " + ShowText(c.commandLine));
    const RunSettings settings = Read(c.commandLine);
    // Only these five fields are compared; other fields a row may set, such as help or batch, are
    // not checked here.
    EXPECT_TEXT_EQ(settings.projectPath, c.projectPath);
    EXPECT_TEXT_EQ(settings.filePath, c.filePath);
    EXPECT_TEXT_EQ(settings.defaultLabel, c.defaultLabel);
    EXPECT_EQ(settings.allFiles, c.allFiles);
    EXPECT_EQ(settings.silent, c.silent);
  }
}

// What /batch refuses, judged from the command line alone, and the exit code
// and line it ends with.
TEST(ReadSwitchesTest, WhatBatchRefuses) {
  struct Case {
    const char* what;
    Text commandLine;
    int exitCode;
    Text line;
    // Compared only when exitCode is 0; failing rows carry 60, but it is never checked for them.
    int waitSeconds;
  };
  // Rows without /wait expect 60, so that is the wait given when none is asked for, and /wait 0 is
  // accepted, making the range 0 to 86400. Each refusal exits with 2 and names the offending
  // argument as typed, so /KEEP keeps its capitals and an empty argument shows as "". Only the
  // first stray is named: in "x y", x is reported.
  const Case cases[] = {
      {"a plain batch run", u"q /p G /batch", 0, u"quillfort: ", 60},
      {"switches ignore case", u"q /P G /BATCH /Wait 5", 0, u"quillfort: ", 5},
      {"no wait", u"q /batch /p G /wait 0", 0, u"quillfort: ", 0},
      {"a typo", u"q /batch /p G /silnet", 2, u"quillfort: /silnet: is not a switch", 60},
      {"a dash switch and its value", u"q /batch -p G", 2, u"quillfort: -p: is not a switch", 60},
      {"the first stray counts", u"q /batch /p G x y", 2, u"quillfort: x: is not a switch", 60},
      {"an empty argument", u"q /batch /p G \"\"", 2, u"quillfort: \"\": is not a switch", 60},
      {"/p without its value", u"q /batch /p", 2, u"quillfort: /p: needs a value", 60},
      {"/KEEP without its value keeps its case", u"q /batch /p G /KEEP", 2,
       u"quillfort: /KEEP: needs a value", 60},
      {"an empty value is a value", u"q /batch /p G /w \"\"", 0, u"quillfort: ", 60},
      {"no project and no file", u"q /batch /silent", 2, u"quillfort: No valid arguments", 60},
      {"an empty project", u"q /batch /p \"\"", 2, u"quillfort: No valid arguments", 60},
      {"keep out of range", u"q /batch /p G /keep 0", 2,
       u"quillfort: 0: is not from 1 to 9999! Cannot use with /KEEP switch", 60},
      {"wait not a number", u"q /batch /p G /wait 1.5", 2,
       u"quillfort: 1.5: is not a number! Cannot use with /WAIT switch", 60},
      {"wait too long", u"q /batch /p G /wait 86401", 2,
       u"quillfort: 86401: is not from 0 to 86400! Cannot use with /WAIT switch", 60},
      {"wait empty", u"q /batch /p G /wait \"\"", 2, u"quillfort: No number given for /WAIT switch",
       60},
      {"the selection's switches take their values", u"q /batch /p G /ext c /x b /xf f /gitignore",
       0, u"quillfort: ", 60},
      {"/x without its value", u"q /batch /p G /x", 2, u"quillfort: /x: needs a value", 60},
      {"/ext without its value", u"q /batch /p G /Ext", 2, u"quillfort: /Ext: needs a value", 60},
      {"/xf without its value", u"q /batch /p G /xf", 2, u"quillfort: /xf: needs a value", 60},
      {"/gitignore takes none", u"q /batch /p G /gitignore .gitignore", 2,
       u"quillfort: .gitignore: is not a switch", 60},
      {"/list with /watch", u"q /batch /p G /watch /list", 2,
       u"quillfort: /list: cannot be used with /watch", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + ShowText(c.commandLine));
    const RunSettings settings = Read(c.commandLine);
    // Every row has /batch in some case, so this confirms ReadSwitches set the flag that the check
    // is about.
    EXPECT_TRUE(settings.batch);
    BatchValues values;
    // No row expects -1, so a passing success row proves CheckBatchCommandLine wrote the wait
    // itself.
    values.waitSeconds = -1;
    const Outcome failure = CheckBatchCommandLine(settings, values);
    EXPECT_EQ(failure.exitCode, c.exitCode);
    // FailureLine always begins with the program name and ": "; on success nothing follows it.
    EXPECT_TEXT_EQ(FailureLine(failure), c.line);
    // Only on success do the rows say what values must hold.
    if (c.exitCode == 0) {
      EXPECT_EQ(values.waitSeconds, c.waitSeconds);
    }
  }
}

// --help, -h and /? set help in any case, and --version sets version, wherever they stand. They do
// not count when they are the value of a switch such as /w or /p. -help is not one of the
// spellings.
TEST(ReadSwitchesTest, HelpAndVersionAnywhereButAsAValue) {
  struct Case {
    Text commandLine;
    bool help;
    bool version;
  };
  const Case cases[] = {
      {u"q --help", true, false},     {u"q -h", true, false},
      {u"q /?", true, false},         {u"q --HELP", true, false},
      {u"q /p G -H", true, false},    {u"q --version", false, true},
      {u"q /w --help", false, false}, {u"q /p --version", false, false},
      {u"q -help", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.commandLine));
    const RunSettings settings = Read(c.commandLine);
    EXPECT_EQ(settings.help, c.help);
    EXPECT_EQ(settings.version, c.version);
  }
}

TEST(VersionSwitchesTest, ValuesRunUpToTheNextSwitch) {
  // LooksLikeSwitch decides where a run of values stops. Per these cases it needs a slash followed
  // by at least one unit, with no further slash or backslash, so a path such as
  // /home/me/Game/main.pb is still a value.
  EXPECT_TRUE(LooksLikeSwitch(u"/p"));
  EXPECT_TRUE(LooksLikeSwitch(u"/Force"));
  EXPECT_FALSE(LooksLikeSwitch(u"/"));
  EXPECT_FALSE(LooksLikeSwitch(u"/home/me/Game/main.pb"));
  EXPECT_FALSE(LooksLikeSwitch(u"main.pb"));
  EXPECT_FALSE(LooksLikeSwitch(u"/x\\y"));

  struct Case {
    Text commandLine;
    std::vector<Text> diffArchives;
    Text restoreArchive;
    std::vector<Text> restorePaths;
    bool patch, force;
    Text intoFolder;
  };
  // /diff takes up to two archives until a switch; in "a b c", c is dropped. /restore takes the
  // very next argument as its archive, whatever it is, then paths until a switch, so "/restore
  // /force x" gives archive /force, paths {x} and force false.
  const Case cases[] = {
      {u"q /diff", {}, u"", {}, false, false, u""},
      {u"q /DIFF a /patch", {u"a"}, u"", {}, true, false, u""},
      {u"q /diff a b c", {u"a", u"b"}, u"", {}, false, false, u""},
      {u"q /diff \"(2001-01-01) 00-00-00\" /p x",
       {u"(2001-01-01) 00-00-00"},
       u"",
       {},
       false,
       false,
       u""},
      {u"q /restore A main.pb /home/me/Game/inc /force /into out",
       {},
       u"A",
       {u"main.pb", u"/home/me/Game/inc"},
       false,
       true,
       u"out"},
      // The archive is the next argument, whatever it is.
      {u"q /restore /force x", {}, u"/force", {u"x"}, false, false, u""},
      {u"q /restore", {}, u"", {}, false, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.commandLine));
    const RunSettings settings = Read(c.commandLine);
    EXPECT_EQ(settings.diffArchives, c.diffArchives);
    EXPECT_TEXT_EQ(settings.restoreArchive, c.restoreArchive);
    EXPECT_EQ(settings.restorePaths, c.restorePaths);
    EXPECT_EQ(settings.patch, c.patch);
    EXPECT_EQ(settings.force, c.force);
    EXPECT_TEXT_EQ(settings.intoFolder, c.intoFolder);
  }
}

// ReadSwitches is called twice on one RunSettings. /x patterns accumulate (build/ then *.o),
// /keep's value is replaced (50 becomes 5), and /ext, not given the second time, keeps c,h.
TEST(ReadSwitchesTest, ALaterListAddsItsPatternsAndReplacesTheRest) {
  RunSettings settings;
  // Built straight from a list, these arguments have no program path in front, so /x is read as
  // the first switch.
  ReadSwitches(CommandLineArguments({u"/x", u"build/", u"/keep", u"50", u"/ext", u"c,h"}),
               settings);
  ReadSwitches(CommandLineArguments({u"/x", u"*.o", u"/keep", u"5", u"/p", u"G"}), settings);
  EXPECT_EQ(settings.excludePatterns, (std::vector<Text>{u"build/", u"*.o"}));
  EXPECT_TEXT_EQ(settings.keepValue, u"5");
  EXPECT_TEXT_EQ(settings.extValue, u"c,h");
  EXPECT_TEXT_EQ(settings.projectPath, u"G");
}

// Each argument pairs its text with an origin. An empty origin adds nothing to the failure line; a
// non-empty one such as .quillfort:3 is put between the program name and the argument.
TEST(ReadSwitchesTest, AnArgumentFromElsewhereIsNamedWithItsOrigin) {
  RunSettings settings;
  ReadSwitches({{u"/p", u""}, {u"G", u""}, {u"/batch", u""}, {u"/silnet", u".quillfort:3"}},
               settings);
  BatchValues values;
  EXPECT_TEXT_EQ(FailureLine(CheckBatchCommandLine(settings, values)),
                 u"quillfort: .quillfort:3: /silnet: is not a switch");
  // Reset so the second check cannot see /silnet, which as the first stray would be reported
  // instead of /keep.
  settings = RunSettings();
  ReadSwitches({{u"/p", u""}, {u"G", u""}, {u"/batch", u""}, {u"/keep", u".quillfort:4"}},
               settings);
  EXPECT_TEXT_EQ(FailureLine(CheckBatchCommandLine(settings, values)),
                 u"quillfort: .quillfort:4: /keep: needs a value");
}

// The rows show the order of priority: help over version, version over history, history over diff,
// diff over restore, restore over watch, watch over list, and list over a plain backup. No
// switches at all is a backup, and --help as /w's value does not count.
TEST(ModeOfTest, HelpThenVersionThenReadingBackThenWatchThenList) {
  struct Case {
    Text commandLine;
    Mode mode;
  };
  const Case cases[] = {
      {u"q /p G", Mode::Backup},
      {u"q", Mode::Backup},
      {u"q /p G /list", Mode::List},
      {u"q /p G /watch", Mode::Watch},
      {u"q /p G /watch /list", Mode::Watch},
      {u"q /p G /restore A x /watch", Mode::Restore},
      {u"q /p G /restore A x /diff", Mode::Diff},
      {u"q /p G /diff /history x", Mode::History},
      {u"q /p G /history x --version", Mode::Version},
      {u"q --version -h", Mode::Help},
      {u"q /w --help", Mode::Backup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.commandLine));
    EXPECT_EQ(ModeOf(Read(c.commandLine)), c.mode);
  }
}

// /keep's value, read once: a whole number from 1 to 9999.
TEST(ReadKeepCountTest, WholeNumbersFromOneTo9999) {
  const Text notANumber = u"is not a number! Cannot use with /KEEP switch";
  const Text outOfRange = u"is not from 1 to 9999! Cannot use with /KEEP switch";
  struct Case {
    Text value;
    int count;
    Text message;
  };
  // Only ASCII digits are taken. Leading zeros are read away, so 0007 is 7 but 0000 is 0 and out
  // of range. A run of digits too long for any integer counts as out of range, not as not a
  // number, and signs, spaces, other digit scripts and switch-like text are not numbers.
  const Case cases[] = {
      {u"1", 1, u""},
      {u"3", 3, u""},
      {u"9999", 9999, u""},
      {u"0007", 7, u""},
      {u"", 0, u"No number given for /KEEP switch"},
      {u"0", 0, outOfRange},
      {u"0000", 0, outOfRange},
      {u"10000", 0, outOfRange},
      {u"99999999999999999999999", 0, outOfRange},
      {u"-1", 0, notANumber},
      {u"+3", 0, notANumber},
      {u" 3", 0, notANumber},
      {u"3 ", 0, notANumber},
      {u"3.0", 0, notANumber},
      {u"1e3", 0, notANumber},
      {u"0x10", 0, notANumber},
      {u"three", 0, notANumber},
      {u"/silent", 0, notANumber},
      {u"\uFF13", 0, notANumber},  // a full-width digit
      {u"\u0663", 0, notANumber},  // an Arabic-Indic digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.value));
    RunSettings settings;
    // keepGiven is set so that keepValue is read at all; the last check below shows that an
    // untouched RunSettings succeeds with count 0.
    settings.keepGiven = true;
    settings.keepValue = c.value;
    // -1 shows whether the call writes count: every row expects 0 on failure or the number on
    // success.
    int count = -1;
    const Outcome read = ReadKeepCount(settings, count);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(read.exitCode, c.message.empty() ? kExitDone : kExitCommandLine);
    EXPECT_TEXT_EQ(read.message, c.message);
    if (!c.message.empty()) {
      // On failure the value itself, as given, is the subject of the message.
      EXPECT_TEXT_EQ(read.subject, c.value);
    }
  }
  // Not given: nothing to keep count of.
  int count = -1;
  EXPECT_TRUE(ReadKeepCount(RunSettings(), count).Succeeded());
  EXPECT_EQ(count, 0);
}

}  // namespace
