// The archive's name: the label's cleaning, what a run writes reads back as its parts, in its
// final and its partial form, and every other name is not the program's.
#include <gtest/gtest.h>

#include "archive/archive_name.h"
#include "u16_display.h"

namespace {

struct TextCase {
  Text input;
  Text expected;
};

TEST(SanitizeLabelTest, Table) {
  const Text letters70 = u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr";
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

TEST(SanitizeLabelTest, CutsASurrogatePairAtUnit64) {
  // 63 letters and a character of two units: its second unit is unit 65.
  const Text input = Text(63, u'a') + u"\U0001F600" + u"tail";
  const Text result = SanitizeLabel(input);
  EXPECT_EQ(result.size(), 64u);
  EXPECT_TEXT_EQ(result, Text(63, u'A') + u"\xD83D");
  // With 62 letters the pair fits whole.
  EXPECT_TEXT_EQ(SanitizeLabel(Text(62, u'a') + u"\U0001F600" + u"tail"),
                 Text(62, u'A') + u"\U0001F600");
}

TEST(SanitizeLabelTest, SeparatorIsSpaceEmDashSpace) {
  EXPECT_TEXT_EQ(kLabelSeparator, u" \u2014 ");
}

void ExpectParts(const ArchiveName& parsed, const ArchiveName& expected) {
  EXPECT_EQ(parsed.stamp, expected.stamp);
  EXPECT_TEXT_EQ(parsed.modeTag, expected.modeTag);
  EXPECT_TEXT_EQ(parsed.label, expected.label);
}

TEST(ArchiveNameTest, NamesRoundTrip) {
  struct Case {
    ArchiveName parts;
    Text name;
  };
  const ArchiveStamp april7{2031, 4, 7, 9, 5, 3};
  const Text stamp = u"(2031-04-07) 09-05-03";
  const Case cases[] = {
      {{april7, u" [PJ]", u""}, stamp + u" [PJ].zip"},
      {{april7, u" [SS]", u""}, stamp + u" [SS].zip"},
      {{april7, u" [PJ] [A]", u""}, stamp + u" [PJ] [A].zip"},
      {{april7, u" [SS] [A]", u"TOOL.PB"}, stamp + u" [SS] [A] \u2014 TOOL.PB.zip"},
      {{april7, u" [PJ]", u"BETA 2"}, stamp + u" [PJ] \u2014 BETA 2.zip"},
      // A label may look like a tag or an extension; it follows the separator.
      {{april7, u" [PJ]", u"X [A]"}, stamp + u" [PJ] \u2014 X [A].zip"},
      {{april7, u" [PJ]", u"A.ZIP"}, stamp + u" [PJ] \u2014 A.ZIP.zip"},
      {{april7, u" [PJ]", u"RELEASE_ V1"}, stamp + u" [PJ] \u2014 RELEASE_ V1.zip"},
      // Spaces are a label too, and stay.
      {{april7, u" [PJ]", u"  "}, stamp + u" [PJ] \u2014   .zip"},
      {{april7, u" [PJ]", Text(64, u'L')}, stamp + u" [PJ] \u2014 " + Text(64, u'L') + u".zip"},
      {{april7, u" [PJ]", u"\u00C9T\u00C9 \U0001F600_"},
       stamp + u" [PJ] \u2014 \u00C9T\u00C9 \U0001F600_.zip"},
      // The ends of the years a stamp may show, and a leap day.
      {{{1970, 1, 1, 0, 0, 0}, u" [PJ]", u""}, u"(1970-01-01) 00-00-00 [PJ].zip"},
      {{{9999, 12, 31, 23, 59, 59}, u" [SS]", u""}, u"(9999-12-31) 23-59-59 [SS].zip"},
      {{{2032, 2, 29, 23, 59, 59}, u" [SS]", u""}, u"(2032-02-29) 23-59-59 [SS].zip"},
      {{{2000, 2, 29, 12, 0, 0}, u" [PJ]", u""}, u"(2000-02-29) 12-00-00 [PJ].zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.name));
    EXPECT_TEXT_EQ(FormatArchiveName(c.parts), c.name);
    ArchiveName parsed;
    ASSERT_TRUE(ParseArchiveName(c.name, parsed));
    ExpectParts(parsed, c.parts);

    // The same name while it is written, and only then.
    EXPECT_TEXT_EQ(PartialArchiveName(c.name), c.name + u".partial");
    ArchiveName partial;
    ASSERT_TRUE(ParsePartialArchiveName(c.name + u".partial", partial));
    ExpectParts(partial, c.parts);
    EXPECT_FALSE(ParsePartialArchiveName(c.name, partial));
    EXPECT_FALSE(ParseArchiveName(c.name + u".partial", parsed));
  }
}

TEST(ArchiveNameTest, EveryOtherNameIsNotOurs) {
  const Text stamp = u"(2031-04-07) 09-05-03";
  const Text names[] = {
      u"",
      u".zip",
      stamp + u".zip",
      stamp + u" [PJ]",
      stamp + u" [PJ].ZIP",
      stamp + u" [PJ].zip ",
      stamp + u" [PJ] .zip",
      stamp + u" [pj].zip",
      stamp + u" [XX].zip",
      stamp + u"[PJ].zip",
      stamp + u" [PJ.zip",
      stamp + u" [A] [PJ].zip",
      stamp + u" [PJ] [A] [A].zip",
      stamp + u" [PJ] [SS].zip",
      u" " + stamp + u" [PJ].zip",
      u"x" + stamp + u" [PJ].zip",
      u"backup.zip",
      // The separator is an em dash between spaces, and a label follows it.
      stamp + u" [PJ] - BETA.zip",
      stamp + u" [PJ] \u2013 BETA.zip",
      stamp + u" [PJ]\u2014BETA.zip",
      stamp + u" [PJ] \u2014 .zip",
      stamp + u" [PJ] \u2014.zip",
      stamp + u" [PJ] BETA.zip",
      stamp + u" [PJ]draft.zip",
      stamp + u" [PJ] my notes.zip",
      // Labels are cleaned: upper case, none of the forbidden characters, 64 units.
      stamp + u" [PJ] \u2014 beta.zip",
      stamp + u" [SS] \u2014 main.pb.zip",
      stamp + u" [PJ] \u2014 A@B.zip",
      stamp + u" [PJ] \u2014 A/B.zip",
      stamp + u" [PJ] \u2014 " + Text(65, u'L') + u".zip",
      // Stamps of impossible or malformed dates and times.
      u"(2031-02-29) 09-05-03 [PJ].zip",
      u"(1900-02-29) 09-05-03 [PJ].zip",
      u"(2026-02-30) 09-05-03 [PJ].zip",
      u"(2031-13-07) 09-05-03 [PJ].zip",
      u"(2031-00-07) 09-05-03 [PJ].zip",
      u"(2031-04-00) 09-05-03 [PJ].zip",
      u"(2031-04-31) 09-05-03 [PJ].zip",
      u"(2031-04-07) 24-05-03 [PJ].zip",
      u"(2031-04-07) 99-99-99 [PJ].zip",
      u"(2031-04-07) 09-60-03 [PJ].zip",
      u"(2031-04-07) 09-05-60 [PJ].zip",
      u"(1969-12-31) 23-59-59 [PJ].zip",
      u"(2031-4-07) 09-05-03 [PJ].zip",
      u"(2031-04-07) 9-05-03 [PJ].zip",
      u"(2031-04-07)  09-05-03 [PJ].zip",
      u"[2031-04-07] 09-05-03 [PJ].zip",
      u"(2031-04-07) 09:05:03 [PJ].zip",
      u"(2031-04-07) 09-05-0x [PJ].zip",
      u"(abcd-04-07) 09-05-03 [PJ].zip",
      u"(\uFF12031-04-07) 09-05-03 [PJ].zip",
  };
  for (const Text& name : names) {
    SCOPED_TRACE(ShowText(name));
    ArchiveName parsed;
    EXPECT_FALSE(ParseArchiveName(name, parsed));
    // Nor is it a run's name while written.
    EXPECT_FALSE(ParsePartialArchiveName(name + u".partial", parsed));
  }
  const Text partials[] = {
      stamp + u" [PJ].zip.partial.bak",
      stamp + u" [PJ].ZIP.PARTIAL",
      stamp + u" [PJ].zip.Partial",
      stamp + u" [PJ].partial",
      u".zip.partial",
      u".partial",
  };
  for (const Text& name : partials) {
    SCOPED_TRACE(ShowText(name));
    ArchiveName parsed;
    EXPECT_FALSE(ParsePartialArchiveName(name, parsed));
  }
}

TEST(ArchiveNameTest, StampsOrderAsTimeRuns) {
  const ArchiveStamp earlier{2031, 4, 7, 9, 5, 3};
  EXPECT_LT(earlier, (ArchiveStamp{2031, 4, 7, 9, 5, 4}));
  EXPECT_LT(earlier, (ArchiveStamp{2031, 4, 8, 0, 0, 0}));
  EXPECT_LT(earlier, (ArchiveStamp{2032, 1, 1, 0, 0, 0}));
  EXPECT_EQ(earlier, (ArchiveStamp{2031, 4, 7, 9, 5, 3}));
  EXPECT_TEXT_EQ(FormatStamp(earlier), u"(2031-04-07) 09-05-03");
}

}  // namespace
