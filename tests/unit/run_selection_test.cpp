// The run's selection read from the switches: what each bad value says, and what a good selection
// takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform_scratch.h"
#include "run/run_selection.h"
#include "run/switches.h"
#include "u16_display.h"

namespace {

class ReadSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteThroughLayer(dir / u"good", "# patterns\nbuild/\n\n*.o  \n"));
    ASSERT_TRUE(WriteThroughLayer(dir / u"bad", "build/\n# fine\na/../b\n"));
    ASSERT_TRUE(WriteThroughLayer(dir / u"latin1", "caf\xE9/\n"));
  }

  ScratchFolder dir;
};

// Every bad value is a fault of the command line, with the line it is said in.
TEST_F(ReadSelectionTest, EachBadValueIsAFaultOfTheCommandLine) {
  struct Case {
    std::vector<Text> switches;
    bool fileMode;
    Text line;
  };
  const Text shownFolder = platform::ShownPath(dir.root);
  const Text sep = platform::ShownPath(u"\\");
  const Case cases[] = {
      {{u"/all", u"/ext", u"c"}, false, u"quillfort: /ALL and /EXT cannot be used together"},
      {{u"/x", u"b"}, true, u"quillfort: /X cannot be used with /F switch"},
      {{u"/xf", dir.Typed("good")}, true, u"quillfort: /XF cannot be used with /F switch"},
      {{u"/ext", u""}, false, u"quillfort: No extensions given for /EXT switch"},
      {{u"/ext", u"c h"},
       false,
       u"quillfort: c h: is not a list of extensions! Cannot use with /EXT switch"},
      {{u"/x", u"a", u"/x", u""}, false, u"quillfort: No pattern given for /X switch"},
      {{u"/x", u"a/./b"}, false, u"quillfort: a/./b: is not a pattern! Cannot use with /X switch"},
      {{u"/xf", u""}, false, u"quillfort: No file given for /XF switch"},
      {{u"/xf", dir.Typed("missing")},
       false,
       u"quillfort: " + shownFolder + sep + u"missing: cannot be read! Cannot use with /XF switch"},
      {{u"/xf", dir.Typed("latin1")},
       false,
       u"quillfort: " + shownFolder + sep +
           u"latin1: is not UTF-8 text! Cannot use with /XF switch"},
      {{u"/xf", dir.Typed("good"), u"/xf", dir.Typed("bad")},
       false,
       u"quillfort: " + shownFolder + sep +
           u"bad: line 3 is not a pattern! Cannot use with /XF switch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.line));
    RunSettings settings;
    ReadSwitches(CommandLineArguments(c.switches), settings);
    RunSelection selection;
    const Outcome failure = ReadSelection(settings, c.fileMode, selection);
    EXPECT_EQ(failure.exitCode, kExitCommandLine);
    EXPECT_TEXT_EQ(FailureLine(failure), c.line);
  }
}

// What a selection read from good values takes: the default filter, /all,
// /ext, and the patterns of /x and /xf.
TEST_F(ReadSelectionTest, GoodValuesTakeWhatTheySay) {
  struct Case {
    std::vector<Text> switches;
    std::vector<std::pair<Text, bool>> files;  // a file at the top, and whether it is taken
  };
  const Case cases[] = {
      // The default filter's text search takes an ending of a listed extension.
      {{},
       {{u"main.pb", true},
        {u"x.pbi", true},
        {u"notes.txt", true},
        {u"Makefile", true},
        {u"a.b", true},
        {u"x.c", false},
        {u"MAIN.PB", true}}},
      {{u"/all"}, {{u"main.pb", true}, {u"x.c", true}, {u"tool.o", true}}},
      {{u"/ext", u"c,h,o", u"/x", u"gen.c", u"/xf", dir.Typed("good")},
       {{u"main.c", true},
        {u"x.h", true},
        {u"main.pb", false},
        {u"Makefile", true},
        {u"gen.c", false},
        {u"tool.o", false}}},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    ReadSwitches(CommandLineArguments(c.switches), settings);
    RunSelection selection;
    ASSERT_TRUE(ReadSelection(settings, false, selection).Succeeded());
    for (const auto& [name, taken] : c.files) {
      SCOPED_TRACE(ShowText(name));
      EXPECT_EQ(selection.Rules().TakesFile({}, name, u""), taken);
    }
    EXPECT_FALSE(static_cast<bool>(selection.Rules().ignoredByGit));
  }
}

}  // namespace
