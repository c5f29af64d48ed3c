// The collection's own backup folder test, which the watch shares: a folder is left out when its
// path is the backup folder's, its names compared as the system compares them.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/name_rules.h"
#include "run/source_collection.h"
#include "u16_display.h"

namespace {

TEST(ExcludedFolderTest, OnlyTheFolderItselfInTheSystemsCase) {
  const Text lookup = ExcludedFolderLookup(u"\\work\\Game\\_backups");
  struct Case {
    Text folder;
    bool excluded;
  };
  const Case cases[] = {
      {u"\\work\\Game\\_backups", true},
      {u"\\work\\Game\\_backups2", false},
      {u"\\work\\Game\\inc\\_backups", false},
      {u"\\work\\Game", false},
      {u"\\work\\Game\\_Backups", platform::NamesIgnoreCase()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.folder));
    EXPECT_EQ(IsExcludedFolder(lookup, c.folder), c.excluded);
  }
  // No excluded folder leaves nothing out.
  EXPECT_FALSE(IsExcludedFolder(ExcludedFolderLookup(Text()), u"\\work\\Game\\_backups"));
}

}  // namespace
