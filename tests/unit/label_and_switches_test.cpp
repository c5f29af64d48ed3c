// Label cleaning, source path normalising and reading the switches.
#include <gtest/gtest.h>

#include <string>

#include "run/backup_label.h"
#include "run/command_line.h"
#include "run/run_driver.h"
#include "u16_display.h"

namespace {

// One input and its expected result, shared by the label table and the source path table.
struct TextCase {
  Text input;
  Text expected;
};

TEST(SanitizeLabelTest, Table) {
  // Seventy letters, six more than the cut, so the first case shows the cut at work.
  const Text letters70 = u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr";
  // The first 64 of those letters in upper case: the result for every input of 64 or more of them.
  const Text upper64 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL";
  const TextCase cases[] = {
      {u"my/label: beta?", u"MY_LABEL_ BETA_"},
      {u"beta 2", u"BETA 2"},
      {u"tool.pb", u"TOOL.PB"},
      {u"/all", u"_ALL"},
      // Each of the ten forbidden characters becomes one underscore.
      {u"\\/:*?<>|\"@", u"__________"},
      {u"a@b|c", u"A_B_C"},
      {u"\"<x>\"", u"__X__"},
      {u"mail@host", u"MAIL_HOST"},
      // Characters outside the set stay, control characters and spaces too.
      {u"a\tb", u"A\tB"},
      {u"a_b-c.d,e;f'g", u"A_B-C.D,E;F'G"},
      {u"", u""},
      {u"   ", u"   "},
      {u"  beta  ", u"  BETA  "},
      {u"\u00E9t\u00E9 \u03B1\u03B2", u"\u00C9T\u00C9 \u0391\u0392"},
      {u"stra\u00DFe", u"STRA\u00DFE"},
      // Cut to 64 units.
      {letters70, upper64},
      {letters70.substr(0, 64), upper64},
      {letters70.substr(0, 63), upper64.substr(0, 63)},
      {Text(100, u'x'), Text(64, u'X')},
      {Text(100, u'?'), Text(64, u'_')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ShowText(c.input));
    EXPECT_TEXT_EQ(SanitizeLabel(c.input), c.expected);
  }
}

// The cut counts UTF-16 units, not characters. With 63 letters the emoji's two units would be
// units 64 and 65, so only its high surrogate, 0xD83D, is kept. With 62 letters the pair takes
// units 63 and 64 and stays whole.
TEST(SanitizeLabelTest, CutsASurrogatePairAtUnit64) {
  // 63 letters and a character of two units: its second unit is unit 65.
  const Text input = Text(63, u'a') + u"\U0001F600" + u"tail";
  const Text result = SanitizeLabel(input);
  // The size is checked apart from the text, since a lone surrogate may not show plainly in a
  // failure.
  EXPECT_EQ(result.size(), 64u);
  EXPECT_TEXT_EQ(result, Text(63, u'A') + u"\xD83D");
  // With 62 letters the pair fits whole.
  EXPECT_TEXT_EQ(SanitizeLabel(Text(62, u'a') + u"\U0001F600" + u"tail"),
                 Text(62, u'A') + u"\U0001F600");
}

TEST(SanitizeLabelTest, SeparatorIsSpaceEmDashSpace) {
  // The text set between the parts of an archive's name.
  EXPECT_TEXT_EQ(kLabelSeparator, u" \u2014 ");
}

// Each '/' becomes '\' and every trailing separator goes, however many there are. Spaces, a
// drive's colon and a leading double backslash stay. "C:\" gives "C:", and a path made only of
// separators gives an empty one.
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

// What ReadSwitches should leave in a fresh RunSettings.
struct SwitchCase {
  const char* what;
  Text commandLine;
  Text projectPath;
  Text filePath;
  Text defaultLabel;
  // Holds kFilter unless /all was read, which clears it.
  Text extensionFilter;
  // " [A]" only after /all, empty otherwise.
  Text modeTag;
  bool silent;
};

// The filter a fresh RunSettings keeps when /all is absent.
const Text kFilter = u"pb|pbi|pbp|txt";

// The first argument is the program's path and is never read as a switch. Switches match whole
// arguments in any case. A value switch takes the next argument as it stands, even one that looks
// like a switch, and that argument is then not read as a switch. The last repeat wins, and a value
// switch at the end gets an empty value.
TEST(ReadSwitchesTest, Table) {
  const SwitchCase cases[] = {
      {"no arguments", u"q", u"", u"", u"", kFilter, u"", false},
      {"the program path is not an argument", u"/p x", u"", u"", u"", kFilter, u"", false},
      {"project, label, silent", u"q /p D:\\Work\\Game /w \"beta 2\" /silent", u"D:\\Work\\Game",
       u"", u"beta 2", kFilter, u"", true},
      // Switches ignore case; values keep theirs.
      {"/P as /p", u"q /P D:\\Work\\MyGame", u"D:\\Work\\MyGame", u"", u"", kFilter, u"", false},
      {"upper-case switches", u"q /F Tool.PB /W Beta /ALL /SILENT", u"", u"Tool.PB", u"Beta", u"",
       u" [A]", true},
      {"mixed-case switches", u"q /All /Silent", u"", u"", u"", u"", u" [A]", true},
      // The value is the next argument whatever it holds.
      {"value that looks like a switch", u"q /p /silent", u"/silent", u"", u"", kFilter, u"",
       false},
      {"/w followed by /all", u"q /w /all", u"", u"", u"/all", kFilter, u"", false},
      {"a value is never read as a switch", u"q /w /p x", u"", u"", u"/p", kFilter, u"", false},
      {"value /p then a real /p", u"q /p /p /p x", u"x", u"", u"", kFilter, u"", false},
      // Repeats: the last value wins, flags do not stack.
      {"two /p", u"q /p first /p second", u"second", u"", u"", kFilter, u"", false},
      {"two /w", u"q /w a /w b", u"", u"", u"b", kFilter, u"", false},
      {"/all twice", u"q /all /all /silent /silent", u"", u"", u"", u"", u" [A]", true},
      // A switch at the end has an empty value.
      {"/p at the end", u"q /silent /p", u"", u"", u"", kFilter, u"", true},
      {"/f at the end", u"q /f", u"", u"", u"", kFilter, u"", false},
      {"/w at the end", u"q /p x /w", u"x", u"", u"", kFilter, u"", false},
      // An empty quoted value is a value.
      {"/p with an empty value, then /f", u"q /p \"\" /f D:\\Work\\tool.pb", u"",
       u"D:\\Work\\tool.pb", u"", kFilter, u"", false},
      // Both modes are read; which one runs is decided later.
      {"/f before /p", u"q /f a.pb /p D:\\Work", u"D:\\Work", u"a.pb", u"", kFilter, u"", false},
      // Only whole arguments match; anything else is ignored.
      {"near-switches are ignored", u"q /p:x -p /pp p /silent: /alll x", u"", u"", u"", kFilter,
       u"", false},
      {"unquoted space splits the path", u"q /p D:\\My Work", u"D:\\My", u"", u"", kFilter, u"",
       false},
      {"quoted path keeps space and trailing backslash", u"q /p \"D:\\My Work\\\" /silent",
       u"D:\\My Work\\", u"", u"", kFilter, u"", true},
      {"slashes in the value are kept as typed", u"q /p C:/Work/Game/", u"C:/Work/Game/", u"", u"",
       kFilter, u"", false},
      {"non-ASCII value", u"q /w \u00E9t\u00E9", u"", u"", u"\u00E9t\u00E9", kFilter, u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + ShowText(c.commandLine));
    // Sets the command line that ReadSwitches reads, so it must come before each read.
    UseCommandLineForTesting(c.commandLine);
    // A fresh RunSettings per case, so no value from an earlier case can carry over.
    RunSettings settings;
    ReadSwitches(settings);
    EXPECT_TEXT_EQ(settings.projectPath, c.projectPath);
    EXPECT_TEXT_EQ(settings.filePath, c.filePath);
    EXPECT_TEXT_EQ(settings.defaultLabel, c.defaultLabel);
    EXPECT_TEXT_EQ(settings.extensionFilter, c.extensionFilter);
    EXPECT_TEXT_EQ(settings.modeTag, c.modeTag);
    EXPECT_EQ(settings.silent, c.silent);
  }
}

// What /batch refuses, judged from the command line alone, and the exit code
// and line it ends with.
TEST(ReadSwitchesTest, WhatBatchRefuses) {
  struct Case {
    const char* what;
    Text commandLine;
    // 0 where the command line is accepted, 2 where it is refused.
    int exitCode;
    Text line;
    // Checked only for accepted cases. It is 60 wherever /wait is not given.
    int waitSeconds;
  };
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
    UseCommandLineForTesting(c.commandLine);
    RunSettings settings;
    ReadSwitches(settings);
    // Every case gives /batch in some case of letters, so the flag must be set.
    EXPECT_TRUE(settings.batch);
    // Starts at -1 so an accepted case shows that the check filled it in. `settle` is passed but
    // not compared.
    int waitSeconds = -1;
    int settle = -1;
    // Judges the settings alone and reports the first fault met: with "x y" it names x. An
    // argument that no switch takes, a value switch with nothing after it, a missing or empty
    // project, and a number out of range are all refused.
    const RunFailure failure = CheckBatchCommandLine(settings, waitSeconds, settle);
    EXPECT_EQ(failure.exitCode, c.exitCode);
    // On success the line is still the program's prefix, with nothing after it.
    EXPECT_TEXT_EQ(FailureLine(failure), c.line);
    if (c.exitCode == 0) {
      EXPECT_EQ(waitSeconds, c.waitSeconds);
    }
  }
}

// --help, -h and /? set help in any case of letters, and --version sets version, wherever they
// stand. The exception is where a value switch such as /w or /p takes them as its value. -help is
// no help switch.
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
    UseCommandLineForTesting(c.commandLine);
    RunSettings settings;
    ReadSwitches(settings);
    EXPECT_EQ(settings.help, c.help);
    EXPECT_EQ(settings.version, c.version);
  }
}

}  // namespace
