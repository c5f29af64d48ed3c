// Splitting of the raw command line, and the arguments after the program path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "u16_display.h"

namespace {

// Joins tokens as "{a, b}" through ShowText, so a failing comparison prints both lists readably.
std::string ShowTokens(const std::vector<Text>& tokens) {
  std::string out = "{";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ", ";
    out += ShowText(tokens[i]);
  }
  return out + "}";
}

struct SplitCase {
  const char* what;
  Text raw;
  std::vector<Text> tokens;
};

TEST(SplitCommandLineTest, Table) {
  // The table fixes these rules. Only spaces separate tokens; tabs are ordinary characters. A
  // quote opens a quoted token only at a token's start, and the next quote closes it even when
  // text follows directly. Backslashes never escape. An empty quoted pair, or a lone trailing
  // quote, gives an empty token in its place. An unclosed quote runs to the end and keeps trailing
  // spaces.
  const SplitCase cases[] = {
      {"program path only", u"quillfort", {u"quillfort"}},
      {"empty line", u"", {}},
      {"spaces only", u"   ", {}},
      {"plain arguments",
       u"q /p C:\\Work\\Game /silent",
       {u"q", u"/p", u"C:\\Work\\Game", u"/silent"}},
      {"quoted program path with spaces",
       u"\"C:\\Program Files\\Quillfort\\q.exe\" /p x",
       {u"C:\\Program Files\\Quillfort\\q.exe", u"/p", u"x"}},
      {"runs of spaces and leading/trailing spaces", u"  q   a  b   ", {u"q", u"a", u"b"}},
      {"quoted path with a space is one argument",
       u"q /p \"D:\\My Work\\Game\"",
       {u"q", u"/p", u"D:\\My Work\\Game"}},
      {"unquoted path with a space is two", u"q /p D:\\My Work", {u"q", u"/p", u"D:\\My", u"Work"}},
      {"quoted token followed directly by more", u"q \"a b\"c", {u"q", u"a b", u"c"}},
      {"two quoted tokens back to back", u"q \"a\"\"b\"", {u"q", u"a", u"b"}},
      {"empty quoted argument keeps its place", u"q \"\" x", {u"q", u"", u"x"}},
      {"empty quoted argument at the end", u"q x \"\"", {u"q", u"x", u""}},
      {"empty quoted program path", u"\"\" a", {u"", u"a"}},
      {"tab is an ordinary character", u"q a\tb", {u"q", u"a\tb"}},
      {"unclosed quote runs to the end", u"q \"abc def  ", {u"q", u"abc def  "}},
      {"lone quote at the end makes an empty token", u"q a \"", {u"q", u"a", u""}},
      {"quote inside an unquoted token is ordinary", u"q ab\"c d\"", {u"q", u"ab\"c", u"d\""}},
      {"backslash does not escape the closing quote",
       u"q /p \"C:\\Work\\\" /silent",
       {u"q", u"/p", u"C:\\Work\\", u"/silent"}},
      {"backslash before a quote in an unquoted token", u"q a\\\"b", {u"q", u"a\\\"b"}},
      {"non-ASCII and surrogate pairs pass through",
       u"q \u00E9t\u00E9 \"\U0001F600 x\"",
       {u"q", u"\u00E9t\u00E9", u"\U0001F600 x"}},
  };
  for (const auto& c : cases) {
    // The case name and the raw line, shown readably, go into the trace, so a failure names its
    // row.
    SCOPED_TRACE(std::string(c.what) + ": " + ShowText(c.raw));
    const std::vector<Text> tokens = SplitCommandLine(c.raw);
    EXPECT_EQ(tokens, c.tokens) << "got " << ShowTokens(tokens) << "\nexpected "
                                << ShowTokens(c.tokens);
  }
}

// The arguments are what follows the program path, each in its place, an
// empty one too.
TEST(ArgumentsOfTest, OneLineLosesItsProgramPath) {
  struct Case {
    Text raw;
    std::vector<Text> arguments;
  };
  const Case cases[] = {
      {u"\"C:\\Program Files\\q.exe\"", {}},
      {u"", {}},
      {u"q a \"\" c   ", {u"a", u"", u"c"}},
      {u"\"/p x\" /p", {u"/p"}},
      {u"q a \"\"", {u"a", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.raw));
    // With true the raw line is split and its first token dropped. "\"/p x\" /p" shows that a
    // quoted first token that looks like a switch is still taken as the program path.
    const std::vector<Text> arguments = ArgumentsOf(platform::CommandLine{true, c.raw, {}});
    EXPECT_EQ(arguments, c.arguments) << "got " << ShowTokens(arguments);
  }
}

TEST(ArgumentsOfTest, AnArgumentVectorIsTakenAsItIs) {
  const std::vector<Text> given = {u"/p", u"a \"b\" c", u"", u"x\\y"};
  // With false the given vector comes back unchanged, quotes, backslashes and empty items
  // included. The raw line has no effect on the result.
  EXPECT_EQ(ArgumentsOf(platform::CommandLine{false, u"ignored line", given}), given);
  // An empty vector with an empty line yields no arguments.
  EXPECT_TRUE(ArgumentsOf(platform::CommandLine{false, Text(), {}}).empty());
}

}  // namespace
