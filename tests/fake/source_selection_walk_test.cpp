// The walk with a selection over the in-memory file services: what it takes, and that a folder
// left out is never listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_files.h"
#include "run/source_collection.h"
#include "run/source_selection.h"
#include "unit/u16_display.h"

using fake_files::Call;

namespace {

// Walks "\web" with "\web\_backups" as the backups folder, then reads the list back from index 1
// up to LastIndex.
std::vector<Text> Collected(const SourceSelection& selection) {
  SourceList sources(1);
  CollectSources(u"\\web", sources, u"\\web\\_backups", selection);
  std::vector<Text> paths;
  for (int i = 1; i <= sources.LastIndex(); ++i)
    paths.push_back(sources.Get(static_cast<size_t>(i)));
  return paths;
}

class SelectionWalkTest : public ::testing::Test {
 protected:
  // Seven files, one of them inside the backups folder, which the walk must skip.
  void SetUp() override {
    fake_files::Reset();
    fake_files::AddFile(u"\\web\\index.js", "js");
    fake_files::AddFile(u"\\web\\src\\app.js", "app");
    fake_files::AddFile(u"\\web\\src\\app.test.js", "test");
    fake_files::AddFile(u"\\web\\node_modules\\left\\pad\\index.js", "pad");
    fake_files::AddFile(u"\\web\\node_modules\\left\\pad\\lib\\x.js", "x");
    fake_files::AddFile(u"\\web\\build\\bundle.js", "bundle");
    fake_files::AddFile(u"\\web\\_backups\\old.zip", "zip");
  }
  void TearDown() override { fake_files::Reset(); }
};

TEST_F(SelectionWalkTest, LeftOutFoldersAreNeverListed) {
  // Six files: every file but old.zip. Seven listings are opened: all folders but _backups.
  EXPECT_EQ(Collected(SourceSelection()).size(), 6u);
  // web, src, node_modules, left, pad, lib, build: _backups is not listed.
  EXPECT_EQ(fake_files::CallCount(Call::OpenListing), 7);

  // Reset clears the call counts, so the second count covers the filtered walk alone.
  fake_files::Reset();
  SetUp();
  SourceSelection selection;
  // The patterns leave out node_modules, build and the test file, so their folders are never
  // opened.
  for (const Text pattern : {u"node_modules/", u"/build/", u"*.test.js"}) {
    ExcludePattern parsed;
    ASSERT_TRUE(ParsePattern(pattern, false, parsed));
    selection.patterns.push_back(parsed);
  }
  EXPECT_EQ(Collected(selection), (std::vector<Text>{u"\\web\\index.js", u"\\web\\src\\app.js"}));
  // Only web and src.
  EXPECT_EQ(fake_files::CallCount(Call::OpenListing), 2);
}

TEST_F(SelectionWalkTest, GitRulesAreAskedWithPathsBelowTheTopAndNotBelowALeftOutFolder) {
  SourceSelection selection;
  std::vector<Text> asked;
  // Folders are asked with a trailing backslash, and paths are relative to "\web".
  selection.ignoredByGit = [&asked](const Text& path, bool isFolder) {
    asked.push_back(path + (isFolder ? u"\\" : u""));
    return path == u"node_modules" || path == u"build";
  };
  EXPECT_EQ(Collected(selection), (std::vector<Text>{u"\\web\\index.js", u"\\web\\src\\app.js",
                                                     u"\\web\\src\\app.test.js"}));
  // _backups is never asked, and nothing below node_modules or build is asked, since both were
  // already refused.
  EXPECT_EQ(asked, (std::vector<Text>{u"build\\", u"index.js", u"node_modules\\", u"src\\",
                                      u"src\\app.js", u"src\\app.test.js"}));
  EXPECT_EQ(fake_files::CallCount(Call::OpenListing), 2);
}

TEST_F(SelectionWalkTest, ExtensionListTakesThePlaceOfTheFilter) {
  fake_files::AddFile(u"\\web\\README", "r");
  fake_files::AddFile(u"\\web\\style.css", "css");
  SourceSelection selection;
  selection.useExtensionList = true;
  ASSERT_TRUE(ParseExtensionList(u"css", selection.extensions));
  // With the extension list on, only README and style.css are expected: the js files drop out
  // without any pattern naming them.
  EXPECT_EQ(Collected(selection), (std::vector<Text>{u"\\web\\README", u"\\web\\style.css"}));
}

}  // namespace
