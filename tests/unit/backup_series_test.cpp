// Backup series: which archives go, and the newest of a series in a real folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "platform_scratch.h"
#include "run/backup_series.h"
#include "run/path_helpers.h"
#include "u16_display.h"

namespace {

// The stamp of a day from 1 to 9 of one month.
Text Stamped(int day) {
  // Appends a single digit, so only days 1 to 9 give a well-formed stamp; 5, for example, gives
  // "(2031-04-05) 09-00-00".
  Text stamp = u"(2031-04-0";
  stamp += static_cast<char16_t>(u'0' + day);
  return stamp + u") 09-00-00";
}

// The same stamp as fields.
ArchiveStamp StampOf(int day) { return ArchiveStamp{2031, 4, day, 9, 0, 0}; }

TEST(ArchivesBeyondTest, TheOwnArchiveAndTheNewestWritableOnesStay) {
  // Days 1 to 6 of a series; the run wrote day 7.
  const auto series = [](std::vector<int> readOnlyDays) {
    std::vector<SeriesArchive> archives;
    for (int day = 1; day <= 7; ++day) {
      // A count above zero is a membership test on the listed days.
      const bool readOnly = std::count(readOnlyDays.begin(), readOnlyDays.end(), day) > 0;
      Text name = u"d";
      name += static_cast<char16_t>(u'0' + day);
      archives.push_back(SeriesArchive{name, StampOf(day), readOnly});
    }
    std::reverse(archives.begin(), archives.end());  // the listing's order does not matter
    return archives;
  };
  struct Case {
    const char* what;
    std::vector<SeriesArchive> archives;
    Text own;
    ArchiveStamp ownStamp;
    int keep;
    std::vector<Text> deleted;
  };
  const ArchiveStamp day7 = StampOf(7);
  // keep includes the run's own archive, so keep 3 with own d7 leaves d5, d6 and d7 and deletes d1
  // to d4, oldest first. With d2 and d6 read-only, the kept writable ones are d7, d5 and d4, so d1
  // and d3 go. With own d2 and keep 2, the newer d3 to d7 fill the count but are never deleted, so
  // only d1 goes.
  const Case cases[] = {
      {"keep 3", series({}), u"d7", day7, 3, {u"d1", u"d2", u"d3", u"d4"}},
      {"keep 1 leaves the run's own",
       series({}),
       u"d7",
       day7,
       1,
       {u"d1", u"d2", u"d3", u"d4", u"d5", u"d6"}},
      {"keep as many as there are", series({}), u"d7", day7, 7, {}},
      {"keep more than there are", series({}), u"d7", day7, 9999, {}},
      {"read-only ones stay and do not count", series({2, 6}), u"d7", day7, 3, {u"d1", u"d3"}},
      {"all older ones read-only", series({1, 2, 3, 4, 5, 6}), u"d7", day7, 1, {}},
      // The clock went back: the run's archive is stamped before others,
      // which are never its to delete but count as newer.
      {"own archive stamped older", series({}), u"d2", StampOf(2), 2, {u"d1"}},
      {"own archive not listed",
       {SeriesArchive{u"a", StampOf(1)}, SeriesArchive{u"b", StampOf(2)}},
       u"new",
       StampOf(9),
       2,
       {u"a"}},
      // Another run's archive of the same second stays, and counts.
      {"another of the own second",
       {SeriesArchive{u"a", StampOf(1)}, SeriesArchive{u"b", StampOf(2)},
        SeriesArchive{u"same", day7}},
       u"d7",
       day7,
       1,
       {u"a", u"b"}},
      {"another of the own second, keep 2",
       {SeriesArchive{u"a", StampOf(1)}, SeriesArchive{u"b", StampOf(2)},
        SeriesArchive{u"same", day7}},
       u"d7",
       day7,
       2,
       {u"a", u"b"}},
      {"nothing else", {}, u"d7", day7, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Deleted names are compared in order, so ArchivesBeyond's order is part of what is checked:
    // oldest first in every case here.
    const std::vector<Text> deleted = ArchivesBeyond(c.archives, c.own, c.ownStamp, c.keep);
    ASSERT_EQ(deleted.size(), c.deleted.size());
    for (std::size_t i = 0; i < deleted.size(); ++i) EXPECT_TEXT_EQ(deleted[i], c.deleted[i]);
  }
}

TEST(IsMilestoneTest, Table) {
  const SeriesKey project = MakeSeriesKey(u"G\\_backups\\", u" [PJ]", u"G", false, u"ignored");
  const SeriesKey file =
      MakeSeriesKey(u"W\\_backups\\", u" [SS]", u"W\\tool.pb", true, u"t\u00f6ol.pb");
  struct Case {
    const char* what;
    const SeriesKey& series;
    Text label;
    bool milestone;
  };
  const Case cases[] = {
      {"project, no label", project, u"", false},
      {"project, any label", project, u"BETA 2", true},
      {"project, a label like a file's name", project, u"T\u00d6OL.PB", true},
      {"file, no label", file, u"", false},
      {"file, the file's cleaned name", file, u"T\u00d6OL.PB", false},
      {"file, the name as typed is not the default", file, u"t\u00f6ol.pb", true},
      {"file, a label typed in the dialog", file, u"RELEASE 1.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsMilestone(c.series, c.label), c.milestone);
  }
}

// With ownCounts false the run's own archive takes no slot. Keep 1 then keeps b and deletes a, and
// keep 2 deletes nothing. When it counts, own fills keep 1 and both a and b go.
TEST(ArchivesBeyondTest, AnOwnMilestoneDoesNotCount) {
  const std::vector<SeriesArchive> archives = {SeriesArchive{u"a", StampOf(1)},
                                               SeriesArchive{u"b", StampOf(2)}};
  struct Case {
    const char* what;
    bool ownCounts;
    int keep;
    std::vector<Text> deleted;
  };
  const Case cases[] = {
      {"own counts, keep 1", true, 1, {u"a", u"b"}},
      {"own does not count, keep 1", false, 1, {u"a"}},
      {"own does not count, keep 2", false, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Text> deleted =
        ArchivesBeyond(archives, u"new", StampOf(3), c.keep, c.ownCounts);
    ASSERT_EQ(deleted.size(), c.deleted.size());
    for (std::size_t i = 0; i < deleted.size(); ++i) EXPECT_TEXT_EQ(deleted[i], c.deleted[i]);
  }
}

// Archives of real files in a real backup folder.
class SeriesFolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    // backups ends with a backslash so that file names can be appended with +. The folder itself
    // is made from the path without it.
    backups = dir / u"_backups\\";
    ASSERT_TRUE(platform::MakeFolder(dir / u"_backups"));
    tool = dir / u"tool.pb";
    other = dir / u"other.pb";
    // The two sources start with different contents, so an archive of one never matches the other.
    ASSERT_TRUE(WriteThroughLayer(tool, "tool 1"));
    ASSERT_TRUE(WriteThroughLayer(other, "other 1"));
  }

  // Writes a real zip holding the one file under the entry name MakeEntryName builds for it. Close
  // must succeed for the archive to be complete before any listing or comparison reads it.
  void Backup(const Text& name, const Text& file) {
    BackupArchive* writer = BackupArchive::Create(backups + name);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->AddFile(file, MakeEntryName(file, PathPart(file))));
    ASSERT_TRUE(writer->Close());
  }

  SourceList Sources(const Text& file) {
    SourceList sources(2);
    sources.Set(1, file);
    return sources;
  }

  // Prunes the series for an archive that already stands, in the two steps a
  // run takes around its archive's naming.
  void Prune(const SeriesKey& series, const Text& ownName, int keep, bool thin = false) {
    SeriesPruning pruning(series, keep, thin);
    pruning.BeforeNaming();
    pruning.Prune(ownName);
  }

  std::vector<Text> Left() {
    std::vector<platform::FoundEntry> entries;
    // The wildcard lists everything in the folder. "." and ".." are dropped, and the names are
    // sorted so results do not depend on the listing's order.
    ListThroughLayer(backups + u"*", entries);
    std::vector<Text> names;
    for (const auto& entry : entries)
      if (entry.name != u"." && entry.name != u"..") names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchFolder dir;
  Text backups, tool, other;
};

TEST_F(SeriesFolderTest, FileModeComparesWithTheNewestOfItsOwnFile) {
  const SeriesKey series = MakeSeriesKey(backups, u" [SS]", tool, true);
  Text newest;
  // With no archive in the folder there is nothing to compare, so the result is false.
  EXPECT_FALSE(UnchangedSinceNewest(series, tool, Sources(tool), newest)) << "no archive yet";

  Backup(u"(2031-04-01) 09-00-00 [SS] \u2014 TOOL.PB.zip", tool);
  // Newer: another file's backup under the same label, and other tags.
  Backup(u"(2031-04-02) 09-00-00 [SS] \u2014 TOOL.PB.zip", other);
  ASSERT_TRUE(WriteThroughLayer(tool, "tool 2"));
  Backup(u"(2031-04-03) 09-00-00 [SS] [A] \u2014 TOOL.PB.zip", tool);
  Backup(u"(2031-04-04) 09-00-00 [PJ].zip", tool);
  ASSERT_TRUE(WriteThroughLayer(tool, "tool 1"));
  // Once the tool is back to "tool 1" it matches day 1, and day 1 is reported as newest. Another
  // file's backup, an extra tag and a project archive, though all newer, are therefore not part of
  // this file's series.
  ASSERT_TRUE(UnchangedSinceNewest(series, tool, Sources(tool), newest));
  EXPECT_TEXT_EQ(newest, u"(2031-04-01) 09-00-00 [SS] \u2014 TOOL.PB.zip");

  // The newest of the series decides, not an older one that matches.
  ASSERT_TRUE(WriteThroughLayer(tool, "tool 3"));
  Backup(u"(2031-04-05) 09-00-00 [SS] \u2014 TOOL.PB.zip", tool);
  ASSERT_TRUE(WriteThroughLayer(tool, "tool 1"));
  // Day 5, written from "tool 3", is now the newest of the series, so "tool 1" no longer matches
  // even though day 1 still holds it.
  EXPECT_FALSE(UnchangedSinceNewest(series, tool, Sources(tool), newest));

  // A damaged archive newer than the newest known one may have been this
  // file's: no comparison, a backup.
  Backup(u"(2031-04-06) 09-00-00 [SS].zip", tool);
  // This label-less [SS] archive of the tool is also compared and matches.
  ASSERT_TRUE(UnchangedSinceNewest(series, tool, Sources(tool), newest));
  ASSERT_TRUE(
      WriteThroughLayer(backups + u"(2031-04-07) 09-00-00 [SS] \u2014 X.zip", "PK damaged"));
  // The day-7 file is not a readable zip.
  EXPECT_FALSE(UnchangedSinceNewest(series, tool, Sources(tool), newest));
}

TEST_F(SeriesFolderTest, PruningTouchesOnlyItsOwnSeries) {
  // Only days 1 to 5 of [SS] — TOOL.PB belong to the series. Another file's label, an extra tag,
  // the project tag, a label-less damaged file, an upper-case .ZIP extension, a text file and a
  // folder named like a member all stay untouched.
  for (int day = 1; day <= 5; ++day) Backup(Stamped(day) + u" [SS] \u2014 TOOL.PB.zip", tool);
  Backup(Stamped(1) + u" [SS] \u2014 OTHER.PB.zip", other);
  Backup(Stamped(2) + u" [SS] [A] \u2014 TOOL.PB.zip", tool);
  Backup(Stamped(3) + u" [PJ].zip", tool);
  ASSERT_TRUE(WriteThroughLayer(backups + Stamped(1) + u" [SS].zip", "damaged"));
  ASSERT_TRUE(WriteThroughLayer(backups + Stamped(9) + u" [SS] \u2014 TOOL.PB.ZIP", "not ours"));
  ASSERT_TRUE(WriteThroughLayer(backups + u"notes.txt", "mine"));
  ASSERT_TRUE(platform::MakeFolder(backups + Stamped(1) + u" [SS] \u2014 DIR.zip"));
  const std::vector<Text> before = Left();

  Prune(MakeSeriesKey(backups, u" [SS]", tool, true, u"tool.pb"),
        Stamped(5) + u" [SS] \u2014 TOOL.PB.zip", 2);
  std::vector<Text> expected;
  for (const Text& name : before)
    if (name != Stamped(1) + u" [SS] \u2014 TOOL.PB.zip" &&
        name != Stamped(2) + u" [SS] \u2014 TOOL.PB.zip" &&
        name != Stamped(3) + u" [SS] \u2014 TOOL.PB.zip")
      expected.push_back(name);
  const std::vector<Text> after = Left();
  ASSERT_EQ(after.size(), expected.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_TEXT_EQ(after[i], expected[i]);
}

TEST_F(SeriesFolderTest, MilestonesAreNeitherDeletedNorCounted) {
  struct Case {
    const char* what;
    Text tag;
    bool fileMode;
    std::vector<Text> labels;  // days 1 to n; the last is the run's own
    int keep;
    std::vector<int> deletedDays;
  };
  // Case one: the own day-5 RC archive is a milestone and takes no slot, so keep 1 keeps day 4,
  // BETA stays, and days 1 and 3 go. Case three: day 3, with no label, counts as an ordinary
  // member of the file series. The own day 5 and day 4 fill keep 2, so days 1 and 3 go.
  const Case cases[] = {
      {"project: labelled ones stay", u" [PJ]", false, {u"", u"BETA", u"", u"", u"RC"}, 1, {1, 3}},
      {"project: own labelled archive counts nothing",
       u" [PJ]",
       false,
       {u"", u"", u"", u"X"},
       2,
       {1}},
      {"file: the default label rotates, a typed one stays",
       u" [SS]",
       true,
       {u"TOOL.PB", u"RELEASE 1.0", u"", u"TOOL.PB", u"TOOL.PB"},
       2,
       {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Text> names;
    for (std::size_t day = 1; day <= c.labels.size(); ++day) {
      const Text& label = c.labels[day - 1];
      names.push_back(Stamped(static_cast<int>(day)) + c.tag +
                      (label.empty() ? Text() : u" \u2014 " + label) + u".zip");
      Backup(names.back(), tool);
    }
    // The name passed to MakeSeriesKey is in lower case, while the labels are upper case.
    Prune(MakeSeriesKey(backups, c.tag, tool, c.fileMode, u"tool.pb"), names.back(), c.keep);
    std::vector<Text> expected;
    for (std::size_t day = 1; day <= names.size(); ++day)
      if (std::count(c.deletedDays.begin(), c.deletedDays.end(), static_cast<int>(day)) == 0)
        expected.push_back(names[day - 1]);
    std::sort(expected.begin(), expected.end());
    const std::vector<Text> after = Left();
    ASSERT_EQ(after.size(), expected.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_TEXT_EQ(after[i], expected[i]);
    // Each case removes all remaining files so that the next one starts from an empty folder.
    for (const Text& name : after) ASSERT_TRUE(platform::RemoveFile(backups + name));
  }
}

TEST_F(SeriesFolderTest, ThinningByAgeAloneAndWithACount) {
  const Text own = u"(2031-04-07) 09-00-00 [PJ].zip";
  const std::vector<Text> series = {
      u"(2031-04-01) 08-00-00 [PJ].zip",  // goes: 09-00-00 is the newest of its day
      u"(2031-04-01) 09-00-00 [PJ].zip",
      u"(2031-04-06) 10-00-00 [PJ].zip",              // goes: 10-30-00 is the newest of its hour
      u"(2031-04-06) 10-15-00 [PJ] \u2014 BETA.zip",  // a milestone
      u"(2031-04-06) 10-30-00 [PJ].zip",
      own,
  };
  struct Case {
    const char* what;
    int keep;
    std::vector<std::size_t> deleted;
  };
  const Case cases[] = {
      {"thinning alone", 0, {0, 2}},
      {"with /keep 2 as well", 2, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Text& name : series) Backup(name, tool);
    // Project mode keyed on the scratch folder's root, with thinning switched on.
    Prune(MakeSeriesKey(backups, u" [PJ]", dir.root, false), own, c.keep, true);
    std::vector<Text> expected;
    for (std::size_t i = 0; i < series.size(); ++i)
      if (std::count(c.deleted.begin(), c.deleted.end(), i) == 0) expected.push_back(series[i]);
    std::sort(expected.begin(), expected.end());
    const std::vector<Text> after = Left();
    ASSERT_EQ(after.size(), expected.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_TEXT_EQ(after[i], expected[i]);
    for (const Text& name : after) ASSERT_TRUE(platform::RemoveFile(backups + name));
  }
}

}  // namespace
