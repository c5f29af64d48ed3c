// Which names in a backup folder are archives that runs were writing.
#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "u16_display.h"

namespace {

TEST(OwnPartialArchiveNameTest, Table) {
  struct Case {
    Text name;
    // True where IsOwnPartialArchiveName must accept the name.
    bool own;
  };
  // Accepted rows share one shape: a zero-padded "(YYYY-MM-DD)", a time written with dashes, a
  // [PJ] or [SS] tag, optional extra text, and a lowercase ".zip.partial" ending; each rejected
  // row breaks one part of that shape.
  const Case cases[] = {
      {u"(2030-01-01) 00-00-00 [PJ].zip.partial", true},
      {u"(2024-12-31) 23-59-59 [SS].zip.partial", true},
      {u"(2024-05-01) 13-45-00 [PJ] [A].zip.partial", true},
      {u"(2024-05-01) 13-45-00 [SS] \u2014 main.pb.zip.partial", true},
      {u"(2024-05-01) 13-45-00 [PJ] [A] \u2014 \u00E9t\u00E9 v2.zip.partial", true},
      // Anything else is a file like any other.
      {u"(2024-05-01) 13-45-00 [PJ].zip", false},
      {u"(2024-05-01) 13-45-00 [PJ].zip.partial.bak", false},
      {u"(2024-05-01) 13-45-00 [PJ].ZIP.PARTIAL", false},
      {u"(2024-05-01) 13-45-00 [XX].zip.partial", false},
      {u"(2024-05-01) 13-45-00 [PJ.zip.partial", false},
      {u"(2024-05-01) 13-45-00.zip.partial", false},
      {u"(2024-5-01) 13-45-00 [PJ].zip.partial", false},
      {u"(2024-05-01) 13:45:00 [PJ].zip.partial", false},
      {u"(abcd-05-01) 13-45-00 [PJ].zip.partial", false},
      {u" (2024-05-01) 13-45-00 [PJ].zip.partial", false},
      {u"backup.zip.partial", false},
      {u".zip.partial", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    // Tags any failure with the readable name, so a failing row can be told apart from the others
    // in the loop.
    SCOPED_TRACE(ShowText(c.name));
    EXPECT_EQ(IsOwnPartialArchiveName(c.name), c.own);
  }
}

}  // namespace
