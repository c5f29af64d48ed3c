// The selection rules of the filter, /ext, /x and /xf: tables of values, patterns and paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/source_selection.h"
#include "u16_display.h"

namespace {

// The path "a/b/c" as the walk hands it to the rules: folders a and b, name c.
bool Matches(const Text& patternText, const Text& path, bool isFolder, bool ignoreCase = false) {
  ExcludePattern pattern;
  EXPECT_TRUE(ParsePattern(patternText, ignoreCase, pattern)) << ShowText(patternText);
  std::vector<Text> names;
  size_t start = 0;
  while (true) {
    const size_t end = path.find(u'/', start);
    names.push_back(MatchForm(path.substr(start, end - start), ignoreCase));
    if (end == Text::npos) break;
    start = end + 1;
  }
  const Text name = names.back();
  names.pop_back();
  return PatternMatches(pattern, names, name, isFolder);
}

struct MatchCase {
  Text pattern;
  Text path;
  bool isFolder;
  bool expected;
};

TEST(PatternMatchTest, Table) {
  const MatchCase cases[] = {
      // A name without a separator matches at any depth, files and folders.
      {u"*.o", u"a.o", false, true},
      {u"*.o", u"src/deep/x.o", false, true},
      {u"*.o", u"src/x.o", true, true},
      {u"*.o", u"x.oo", false, false},
      {u"*.o", u"X.O", false, false},
      {u"*.o", u"x.o/inner.c", false, false},
      {u"Makefile", u"sub/Makefile", false, true},
      // A trailing separator: folders only.
      {u"build/", u"build", true, true},
      {u"build/", u"web/build", true, true},
      {u"build/", u"build", false, false},
      {u"build/", u"builds", true, false},
      {u"node_modules/", u"web/app/node_modules", true, true},
      // A leading separator ties the pattern to the top.
      {u"/build/", u"build", true, true},
      {u"/build/", u"src/build", true, false},
      {u"/Makefile", u"Makefile", false, true},
      {u"/Makefile", u"sub/Makefile", false, false},
      // So does one between names.
      {u"src/gen", u"src/gen", true, true},
      {u"src/gen", u"lib/src/gen", true, false},
      {u"src/*.c", u"src/main.c", false, true},
      {u"src/*.c", u"src/a/main.c", false, false},
      // ** spans folders, none included.
      {u"**/gen", u"gen", true, true},
      {u"**/gen", u"a/b/gen", true, true},
      {u"**/gen", u"a/b/gen2", true, false},
      {u"src/**/*.tmp", u"src/x.tmp", false, true},
      {u"src/**/*.tmp", u"src/a/b/x.tmp", false, true},
      {u"src/**/*.tmp", u"x.tmp", false, false},
      {u"src/**/*.tmp", u"lib/src/x.tmp", false, false},
      {u"doc/**", u"doc/a", false, true},
      {u"doc/**", u"doc/a/b", false, true},
      {u"doc/**", u"docs/a", false, false},
      {u"a/**/**/b", u"a/b", true, true},
      // * and ? stay within one name.
      {u"a?c", u"abc", false, true},
      {u"a?c", u"ac", false, false},
      {u"a?c", u"abbc", false, false},
      {u"*", u"any/thing", false, true},
      {u"*.min.js", u"app.min.js", false, true},
      {u"*.min.js", u"app.js", false, false},
      {u"/*/x", u"a/x", false, true},
      {u"/*/x", u"a/b/x", false, false},
      // Names whose characters other systems forbid are matched as typed.
      {u"a:b|c", u"a:b|c", false, true},
      {u"*:*", u"v1:2", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ShowText(c.pattern) + " on " + ShowText(c.path));
    EXPECT_EQ(Matches(c.pattern, c.path, c.isFolder), c.expected);
  }
}

TEST(PatternMatchTest, WithoutCaseWhereTheSystemIgnoresIt) {
  EXPECT_TRUE(Matches(u"build/", u"Build", true, true));
  EXPECT_TRUE(Matches(u"*.O", u"src/x.o", false, true));
  EXPECT_TRUE(Matches(u"/Src/**/*.TMP", u"SRC/a/x.tmp", false, true));
  EXPECT_FALSE(Matches(u"build/", u"Build", true, false));
}

TEST(PatternParseTest, NamesAndFlags) {
  ExcludePattern p;
  ASSERT_TRUE(ParsePattern(u"/a//b/", false, p));
  EXPECT_EQ(p.names, (std::vector<Text>{u"a", u"b"}));
  EXPECT_TRUE(p.anchored);
  EXPECT_TRUE(p.foldersOnly);
  ASSERT_TRUE(ParsePattern(u"\\a\\b", false, p));  // the layer's separator
  EXPECT_EQ(p.names, (std::vector<Text>{u"a", u"b"}));
  ASSERT_TRUE(ParsePattern(u"name", false, p));
  EXPECT_FALSE(p.anchored);
  EXPECT_FALSE(p.foldersOnly);
  for (const Text bad : {u"", u"/", u"//", u"\\", u".", u"..", u"a/./b", u"../x", u"x/.."}) {
    SCOPED_TRACE(ShowText(bad));
    EXPECT_FALSE(ParsePattern(bad, false, p));
  }
}

TEST(ExtensionListTest, Table) {
  struct Case {
    Text value;
    bool good;
    std::vector<Text> extensions;
  };
  const Case cases[] = {
      {u"c,h,cpp,py", true, {u"c", u"h", u"cpp", u"py"}},
      {u"C|H", true, {u"c", u"h"}},
      {u".c, .h", true, {u"c", u"h"}},
      {u" py ", true, {u"py"}},
      {u"c,h|js", true, {u"c", u"h", u"js"}},
      {u"", false, {}},
      {u",", false, {}},
      {u"c,,h", false, {}},
      {u"c,", false, {}},
      {u".", false, {}},
      {u"tar.gz", false, {}},
      {u"*.c", false, {}},
      {u"c h", false, {}},
      {u"a/b", false, {}},
      {u"a\\b", false, {}},
      {u"c?", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ShowText(c.value));
    std::vector<Text> extensions;
    EXPECT_EQ(ParseExtensionList(c.value, extensions), c.good);
    if (c.good) {
      EXPECT_EQ(extensions, c.extensions);
    }
  }
}

TEST(ExtensionListTest, WholeExtensionsWithoutCase) {
  SourceSelection selection;
  selection.useExtensionList = true;
  ASSERT_TRUE(ParseExtensionList(u"c,h", selection.extensions));
  const std::pair<Text, bool> cases[] = {
      {u"main.c", true},     {u"MAIN.C", true},   {u"util.h", true},     {u"x.cc", false},
      {u"x.ch", false},      {u"x.c.bak", false}, {u"x.hpp", false},     {u"Makefile", true},
      {u".gitignore", true}, {u"LICENSE", true},  {u"notes.txt", false}, {u"a.b c", true},
  };
  for (const auto& [name, taken] : cases) {
    SCOPED_TRACE(ShowText(name));
    EXPECT_EQ(selection.TakesExtension(name), taken);
  }
}

TEST(PatternFileTest, LinesCommentsAndBlanks) {
  std::vector<int> numbers;
  const std::vector<Text> lines =
      PatternLines(u"build/\n# a comment\n\n   \n*.o  \r\n node\r\n#x\nlast", numbers);
  EXPECT_EQ(lines, (std::vector<Text>{u"build/", u"*.o", u" node", u"last"}));
  EXPECT_EQ(numbers, (std::vector<int>{1, 5, 6, 8}));
  EXPECT_TRUE(PatternLines(u"", numbers).empty());
  EXPECT_TRUE(PatternLines(u"# only\n\n", numbers).empty());
}

TEST(SelectionTest, GitRulesSeePathsBelowTheTopAndGitsOwnStoreIsLeftOut) {
  SourceSelection selection;
  std::vector<std::pair<Text, bool>> asked;
  selection.ignoredByGit = [&asked](const Text& path, bool isFolder) {
    asked.emplace_back(path, isFolder);
    return path == u"src\\gen";
  };
  const std::vector<Text> folders{u"src"};
  EXPECT_TRUE(selection.LeavesOut(folders, u"gen", u"src\\", true));
  EXPECT_FALSE(selection.LeavesOut(folders, u"main.c", u"src\\", false));
  EXPECT_TRUE(selection.LeavesOut({}, u".git", u"", true));
  EXPECT_TRUE(selection.LeavesOut({}, u".git", u"", false));  // a linked work tree's pointer
  EXPECT_EQ(asked,
            (std::vector<std::pair<Text, bool>>{{u"src\\gen", true}, {u"src\\main.c", false}}));
  // Without git's rules a ".git" is like any other name.
  EXPECT_FALSE(SourceSelection().LeavesOut({}, u".git", u"", true));
}

// The one test of a file: the collection asks it with the file's folders,
// the watch with the file's name alone, of the part its name decides.
TEST(SelectionTest, TakesFileAndWhatTheNameAloneDecides) {
  SourceSelection selection;
  selection.filterLookup = ExtensionFilterLookup(u"pb|pbi");
  for (const Text pattern : {u"/src/gen.pb", u"*.bak.pb", u"cache/", u"tmp.pb"}) {
    ExcludePattern parsed;
    ASSERT_TRUE(ParsePattern(pattern, false, parsed));
    selection.patterns.push_back(parsed);
  }
  selection.ignoredByGit = [](const Text& path, bool) { return path == u"src\\ignored.pb"; };
  const SourceSelection byName = selection.ByNameAlone();
  EXPECT_FALSE(static_cast<bool>(byName.ignoredByGit));
  struct Case {
    std::vector<Text> folders;
    Text name;
    Text relativeFolder;
    bool taken;
    bool takenByName;
  };
  const Case cases[] = {
      {{}, u"main.pb", u"", true, true},
      {{u"src"}, u"util.pbi", u"src\\", true, true},
      // The filter's text search takes an ending of a listed extension.
      {{}, u"x.b", u"", true, true},
      {{}, u"x.c", u"", false, false},
      // A pattern tied to the top needs the folders: the name alone cannot tell.
      {{u"src"}, u"gen.pb", u"src\\", false, true},
      {{}, u"gen.pb", u"", true, true},
      // A pattern of one name leaves the file out at any depth.
      {{u"a"}, u"x.bak.pb", u"a\\", false, false},
      {{u"deep"}, u"tmp.pb", u"deep\\", false, false},
      // A folders-only pattern never leaves a file out.
      {{}, u"cache", u"", true, true},
      // Git's rules need the path.
      {{u"src"}, u"ignored.pb", u"src\\", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.relativeFolder + c.name));
    EXPECT_EQ(selection.TakesFile(c.folders, c.name, c.relativeFolder), c.taken);
    EXPECT_EQ(byName.TakesFile({}, c.name, u""), c.takenByName);
  }
}

}  // namespace
