// Contract tests of the entry-name seam: names set for the writer come back from libarchive's
// reader under keys that tell them apart.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

#include "platform/entry_names.h"
#include "u16_display.h"

namespace {

// Writes one empty entry per name into a zip archive in memory, as the
// backup's writer names entries, and reads the keys of their names back.
std::vector<std::string> KeysReadBack(const std::vector<std::u16string>& names) {
  std::string zip(256 * 1024, '\0');
  std::size_t used = 0;
  struct archive* writer = archive_write_new();
  EXPECT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
  EXPECT_TRUE(platform::PrepareArchiveNames(writer));
  EXPECT_EQ(archive_write_open_memory(writer, zip.data(), zip.size(), &used), ARCHIVE_OK);
  for (const std::u16string& name : names) {
    struct archive_entry* entry = archive_entry_new();
    EXPECT_TRUE(platform::SetArchiveEntryName(entry, name));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 0);
    EXPECT_GE(platform::WriteArchiveEntryHeader(writer, entry), ARCHIVE_WARN) << ShowText(name);
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);

  std::vector<std::string> keys;
  struct archive* reader = archive_read_new();
  archive_read_support_format_zip_seekable(reader);
  EXPECT_EQ(archive_read_open_memory(reader, zip.data(), used), ARCHIVE_OK);
  struct archive_entry* entry = nullptr;
  while (platform::ReadArchiveEntryHeader(reader, &entry) == ARCHIVE_OK) {
    std::string key;
    EXPECT_TRUE(platform::ArchiveEntryNameKey(entry, key));
    keys.push_back(key);
  }
  archive_read_free(reader);
  return keys;
}

std::string KeyAsSet(const std::u16string& name) {
  struct archive_entry* entry = archive_entry_new();
  std::string key;
  EXPECT_TRUE(platform::SetArchiveEntryName(entry, name));
  EXPECT_TRUE(platform::ArchiveEntryNameKey(entry, key));
  archive_entry_free(entry);
  return key;
}

TEST(PlatformArchiveNameTest, NamesComeBackApartAndInTheFormTheyWereSetIn) {
  // Names of one folder level: the reader hands these back as they were set.
  // (Names in decomposed form are left out: the Windows reader composes them.)
  const std::vector<std::u16string> names = {
      u"main.pb",          u"Main.pb",       u"main.pb ", u"x y.txt", u"\u00E9t\u00E9.pb",
      u"\u65E5\u672C.pbi", u"\U0001F600.pb", u"\u2014",   u"a.b.c",
  };
  const std::vector<std::string> keys = KeysReadBack(names);
  ASSERT_EQ(keys.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(ShowText(names[i]));
    EXPECT_EQ(keys[i], KeyAsSet(names[i]));
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(keys[i], keys[j]) << ShowText(names[j]);
  }
}

TEST(PlatformArchiveNameTest, NamesWithFoldersStayApart) {
  // However the reader spells separators, names in different folders differ.
  const std::vector<std::u16string> names = {u"Game\\a.pb", u"Game\\inc\\a.pb", u"Game\\inca.pb",
                                             u"Gamea.pb", u"game\\a.pb"};
  const std::vector<std::string> keys = KeysReadBack(names);
  ASSERT_EQ(keys.size(), names.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(keys[i], keys[j]) << ShowText(names[i]) << " " << ShowText(names[j]);
}

}  // namespace
