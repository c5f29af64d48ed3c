// Archive names as a person types them: the forms that pick an archive of a series, what a wrong
// one is told, and which texts could be an archive's name at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "u16_display.h"

namespace {

// Oldest first, as the series lists them: two of one second in the order
// of their names.
const std::vector<Text> kSeries = {
    u"(2031-04-05) 09-05-03 [PJ].zip", u"(2031-04-06) 09-05-03 [PJ] \u2014 BETA 2.zip",
    u"(2031-04-07) 08-00-00 [PJ].zip", u"(2031-04-07) 09-05-03 [PJ] \u2014 RC.zip",
    u"(2031-04-07) 09-05-03 [PJ].zip",
};
// Noon on 2031-04-07: a bare time such as "08-00-00" is read as "(2031-04-07) 08-00-00", which
// only kSeries[2] carries, while "09-05-03" hits both kSeries[3] and kSeries[4] and so is
// SeveralFit.
const ArchiveStamp kToday{2031, 4, 7, 12, 0, 0};

// Compared exactly for every NoneFits case, so any change to the wording PickArchive returns must
// be copied here.
const Text kNoneFits =
    u"is no backup of this project; name one by its file name, its stamp "
    u"\"(YYYY-MM-DD) hh-mm-ss\", its time \"hh-mm-ss\" if made today, \"latest\" or \"latest~N\"";
const Text kSeveralFit = u"names more than one backup; give its whole name";

// One typed text and the outcome it must give; index is read only when outcome is Found.
struct Case {
  Text typed;
  ArchivePick outcome;
  int index;  // into kSeries, when Found
};

// The stamp "(2031-04-07) 09-05-03" fits two archives, while adding " [PJ]" equals kSeries[4]'s
// name without ".zip" and picks it alone; "latest~N" counts back from the last element, so with
// five entries ~4 is kSeries[0] and ~5 is TooFarBack, leading zeros and any case of "latest" are
// accepted, an overflowing N is TooFarBack, and an empty, negative or trailed N is NoneFits.
const Case kCases[] = {
    {u"(2031-04-06) 09-05-03 [PJ] \u2014 BETA 2.zip", ArchivePick::Found, 1},
    {u"(2031-04-06) 09-05-03 [PJ] \u2014 BETA 2", ArchivePick::Found, 1},
    {u"Game/_backups/(2031-04-06) 09-05-03 [PJ] \u2014 BETA 2.zip", ArchivePick::Found, 1},
    {u"(2031-04-06) 09-05-03", ArchivePick::Found, 1},
    {u"(2031-04-05) 09-05-03", ArchivePick::Found, 0},
    {u"(2031-04-07) 09-05-03", ArchivePick::SeveralFit, 0},
    {u"(2031-04-07) 09-05-03 [PJ]", ArchivePick::Found, 4},
    // A time alone is today's, never another day's of the same time.
    {u"08-00-00", ArchivePick::Found, 2},
    {u"09-05-03", ArchivePick::SeveralFit, 0},
    {u"07-00-00", ArchivePick::NoneFits, 0},
    {u"latest", ArchivePick::Found, 4},
    {u"LATEST", ArchivePick::Found, 4},
    {u"latest~0", ArchivePick::Found, 4},
    {u"latest~1", ArchivePick::Found, 3},
    {u"Latest~4", ArchivePick::Found, 0},
    {u"latest~004", ArchivePick::Found, 0},
    {u"latest~5", ArchivePick::TooFarBack, 0},
    {u"latest~99999999999999999999999", ArchivePick::TooFarBack, 0},
    {u"latest~", ArchivePick::NoneFits, 0},
    {u"latest~-1", ArchivePick::NoneFits, 0},
    {u"latest~1x", ArchivePick::NoneFits, 0},
    {u"latest1", ArchivePick::NoneFits, 0},
    {u"(2031-04-08) 09-05-03", ArchivePick::NoneFits, 0},
    {u"(2031-04-06) 09-05-03 [PJ] \u2014 BETA 2.zip.zip", ArchivePick::NoneFits, 0},
    {u"2031-04-06 09-05-03", ArchivePick::NoneFits, 0},
    {u"9-05-03", ArchivePick::NoneFits, 0},
    {u"src/util.c", ArchivePick::NoneFits, 0},
    {u"", ArchivePick::NoneFits, 0},
};

TEST(PickArchiveTest, EveryFormAPersonTypes) {
  for (const Case& c : kCases) {
    // Names the failing case in readable UTF-8, since all cases share one test.
    SCOPED_TRACE(ShowText(c.typed));
    const PickedArchive picked = PickArchive(kSeries, c.typed, kToday);
    // ASSERT stops this case before name and message are checked against the wrong outcome.
    ASSERT_EQ(picked.outcome, c.outcome);
    switch (c.outcome) {
      case ArchivePick::Found:
        EXPECT_TEXT_EQ(picked.name, kSeries[static_cast<std::size_t>(c.index)]);
        EXPECT_TRUE(picked.message.empty());
        break;
      case ArchivePick::NoneFits:
        EXPECT_TEXT_EQ(picked.message, kNoneFits);
        break;
      case ArchivePick::SeveralFit:
        EXPECT_TEXT_EQ(picked.message, kSeveralFit);
        break;
      case ArchivePick::TooFarBack:
        // The 5 is kSeries.size(); the count is part of the message.
        EXPECT_TEXT_EQ(picked.message, u"goes back further than this project's 5 backups");
        break;
    }
    // A name comes back only with Found.
    if (c.outcome != ArchivePick::Found) {
      EXPECT_TRUE(picked.name.empty());
    }
    // Whatever picks an archive, or nearly does, has an archive name's shape.
    if (c.outcome != ArchivePick::NoneFits) {
      // NoneFits cases are left out here because some, such as "latest~", still have the shape.
      EXPECT_TRUE(CouldNameArchive(c.typed));
    }
  }
}

TEST(PickArchiveTest, TodayDecidesWhichDateATimeHasAndLatestCountsTheSeries) {
  const ArchiveStamp dayBefore{2031, 4, 6, 23, 59, 59};
  // With today set to 2031-04-06 23:59:59, "09-05-03" becomes "(2031-04-06) 09-05-03", which only
  // kSeries[1] carries.
  const PickedArchive yesterday = PickArchive(kSeries, u"09-05-03", dayBefore);
  ASSERT_EQ(yesterday.outcome, ArchivePick::Found);
  EXPECT_TEXT_EQ(yesterday.name, kSeries[1]);

  // In a one-entry series "latest" is that entry, and "latest~1" gets the singular "backup".
  const std::vector<Text> one = {kSeries[0]};
  EXPECT_TEXT_EQ(PickArchive(one, u"latest", kToday).name, kSeries[0]);
  EXPECT_TEXT_EQ(PickArchive(one, u"latest~1", kToday).message,
                 u"goes back further than this project's 1 backup");
  // An empty series makes "latest" TooFarBack, not NoneFits.
  EXPECT_EQ(PickArchive({}, u"latest", kToday).outcome, ArchivePick::TooFarBack);
}

TEST(CouldNameArchiveTest, TheShapeOfAnArchiveNameAgainstAProjectsPaths) {
  // The shape takes a bare date stamp and any ".zip" name in any case, and refuses project paths,
  // one-digit hours, a second extension, an undated parenthesised name and a bare "zip".
  const std::pair<Text, bool> cases[] = {
      {u"(2031-04-06) 09-05-03 [PJ] \u2014 BETA 2.zip", true},
      {u"(2031-04-06) 09-05-03 [PJ]", true},
      {u"_backups/(2031-04-06) 09-05-03 [PJ].zip", true},
      {u"(2031-04-06) 09-05-03", true},
      {u"(2031-04-06)", true},
      {u"08-00-00", true},
      {u"latest", true},
      {u"Latest~2", true},
      {u"latest~", true},
      {u"backup.ZIP", true},
      {u"src/util.c", false},
      {u"main.pb", false},
      {u"inc", false},
      {u"/home/me/Game/inc/", false},
      {u"8-00-00", false},
      {u"08-00-00.txt", false},
      {u"latest.txt", false},
      {u"(notes).txt", false},
      {u"2031-04-06 09-05-03", false},
      {u"zip", false},
      {u"", false},
  };
  for (const auto& [typed, could] : cases) {
    SCOPED_TRACE(ShowText(typed));
    EXPECT_EQ(CouldNameArchive(typed), could);
  }
}

}  // namespace
