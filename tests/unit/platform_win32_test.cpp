// Tests of what only the Windows back end does: the system's listing order,
// attributes, drives, devices, the session's mutex and wide entry names.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "platform/entry_names.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform_scratch.h"
#include "u16_display.h"
#include "zip_records.h"

namespace {

using platform::FoundEntry;
using platform::ListStatus;
using Names = std::vector<std::u16string>;

std::string ArchiveUtf8(const std::u16string& name) {
  return platform::ArchiveNameBytes(name, platform::EntryNameForm::Usual);
}

TEST(Win32ArchiveNameTest, PrivateUseCharactersAreALabelsOwn) {
  // Windows hands names over as they are: a label typed with U+F03A is
  // written with it, and read back as the run's.
  ArchiveName parsed;
  ASSERT_TRUE(ParseArchiveName(u"(2031-04-07) 09-05-03 [PJ] \u2014 RELEASE\uF03A V1.zip", parsed));
  EXPECT_TEXT_EQ(parsed.label, u"RELEASE\uF03A V1");
}

TEST(Win32ListingTest, EntriesComeInTheSystemsOwnOrderWithTheDotEntries) {
  ScratchFolder dir;
  for (const char16_t* name : {u"_x", u"b.pb", u"Zed", u"a_b", u"\u00E9", u"[y", u"A.txt"})
    ASSERT_TRUE(WriteThroughLayer(dir / name, "x"));
  ASSERT_TRUE(platform::MakeFolder(dir / u"Mid"));

  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"*.*", entries), ListStatus::Opened);
  // The folder's own entries, as another reader of the system sees them in
  // the same order; the layer neither sorts nor filters.
  Names system;
  for (const auto& item : std::filesystem::directory_iterator(dir.NativeRoot()))
    system.push_back(item.path().filename().u16string());
  Names listed;
  int dots = 0;
  for (const FoundEntry& entry : entries) {
    if (entry.name == u"." || entry.name == u"..") {
      EXPECT_TRUE(entry.isDirectory);
      ++dots;
    } else {
      listed.push_back(entry.name);
    }
  }
  EXPECT_EQ(dots, 2);
  EXPECT_EQ(listed, system);
}

TEST(Win32FilesTest, ReadOnlyAttributeAndReplaceability) {
  ScratchFolder dir;
  const std::u16string path = dir / u"old.zip";
  ASSERT_TRUE(WriteThroughLayer(path, "kept"));
  ASSERT_TRUE(platform::MakeFolder(dir / u"folder"));
  EXPECT_TRUE(platform::IsReplaceable(path));
  EXPECT_TRUE(platform::IsReplaceable(dir / u"missing"));
  EXPECT_TRUE(platform::IsReplaceable(dir / u"missing\\deeper"));
  EXPECT_FALSE(platform::IsReplaceable(dir / u"folder"));

  // The standard library's permissions set the read-only attribute here.
  namespace fs = std::filesystem;
  fs::permissions(dir.Native("old.zip"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(platform::IsReplaceable(path));
  EXPECT_FALSE(WriteThroughLayer(path, "new"));
  EXPECT_FALSE(platform::RemoveFile(path));
  // Reading a read-only file is fine.
  std::string content;
  ASSERT_TRUE(ReadThroughLayer(path, content));
  EXPECT_EQ(content, "kept");

  EXPECT_TRUE(platform::MakeWritable(path));
  EXPECT_TRUE(platform::IsReplaceable(path));
  EXPECT_NE(fs::status(dir.Native("old.zip")).permissions() & fs::perms::owner_write,
            fs::perms::none);

  // No folder flush exists; a folder counts as synced when it is there.
  EXPECT_TRUE(platform::SyncFolder(dir / u"folder"));
  EXPECT_FALSE(platform::SyncFolder(path));
  EXPECT_FALSE(platform::SyncFolder(dir / u"missing"));
}

TEST(Win32FilesTest, DevicesAreNoFiles) {
  for (const char16_t* device : {u"NUL", u"CON"}) {
    SCOPED_TRACE(ShowText(device));
    EXPECT_EQ(platform::OpenForReading(device), nullptr);
    EXPECT_EQ(platform::CreateNewForWriting(device), nullptr);
  }
}

TEST(Win32FilesTest, SizesJoinBothHalves) {
  ScratchFolder dir;
  // 5 GiB + 3: the high half is 1, the low half 1 GiB + 3.
  const std::int64_t size = (std::int64_t(5) << 30) + 3;
  ASSERT_TRUE(WriteThroughLayer(dir / u"huge", ""));
  std::filesystem::resize_file(dir.Native("huge"), static_cast<std::uintmax_t>(size));
  FoundEntry entry;
  ASSERT_TRUE(platform::FindPath(dir / u"huge", entry));
  EXPECT_EQ(entry.size, size);
  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"hu?e", entries), ListStatus::Opened);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, size);
  platform::File* file = platform::OpenForReading(dir / u"huge");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::FileSize(file), size);
  EXPECT_TRUE(platform::CloseFile(file));
}

TEST(Win32DriveTest, DriveTypesOfARealAndAMissingLetter) {
  EXPECT_EQ(platform::QueryDriveType(u"C:\\"), platform::DriveType::Fixed);
  std::u16string missing;
  for (char16_t letter = u'Z'; letter > u'C' && missing.empty(); --letter) {
    std::u16string root{letter, u':', u'\\'};
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(root), error)) missing = root;
  }
  ASSERT_FALSE(missing.empty()) << "every letter has a drive";
  SCOPED_TRACE(ShowText(missing));
  EXPECT_EQ(platform::QueryDriveType(missing), platform::DriveType::NoRootDirectory);
}

TEST(Win32PathTest, FullPathsOfDrivesAndShares) {
  struct Case {
    std::u16string path;
    std::u16string full;
  };
  const Case cases[] = {
      {u"C:\\", u"C:\\"},
      {u"C:\\a\\..\\b\\", u"C:\\b"},
      {u"C:/a/./b", u"C:\\a\\b"},
      {u"C:\\a\\..\\..", u"C:\\"},
      {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.path));
    EXPECT_TEXT_EQ(platform::FullPath(c.path), c.full);
  }
}

TEST(Win32PathTest, NamesEndingInADotAreReachedThroughEveryFormOfPath) {
  ScratchFolder dir;
  ASSERT_TRUE(WriteThroughLayer(dir / u"notes.", "dot"));
  // Deeper than the classic limit.
  std::u16string deep = dir.root;
  for (int i = 0; i < 5; ++i) {
    deep += u"\\" + std::u16string(60, static_cast<char16_t>(u'a' + i));
    ASSERT_TRUE(platform::MakeFolder(deep)) << i;
  }
  ASSERT_TRUE(WriteThroughLayer(deep + u"\\notes.", "deep"));
  ASSERT_GT(deep.size(), 300u);

  // Relative forms start from the scratch folder; the test's own current
  // folder comes back before the folder goes.
  struct CurrentFolder {
    std::filesystem::path before = std::filesystem::current_path();
    ~CurrentFolder() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(dir.NativeRoot());
  struct Case {
    std::u16string path;
    const char* content;
  };
  const std::u16string drive = dir.root.substr(0, 2);  // the current folder's drive
  const std::u16string last = deep.substr(deep.rfind(u'\\') + 1);
  const Case cases[] = {
      {dir / u"notes.", "dot"},
      {dir.root + u"/./notes.", "dot"},
      {dir.root.substr(2) + u"\\notes.", "dot"},  // from the current drive's root
      {u"notes.", "dot"},                         // from the current folder
      {u".\\x\\..\\notes.", "dot"},
      {drive + u"notes.", "dot"},  // from that drive's own current folder
      {deep + u"\\notes.", "deep"},
      {deep + u"\\..\\" + last + u"\\notes.", "deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.path));
    std::string content;
    EXPECT_TRUE(ReadThroughLayer(c.path, content));
    EXPECT_EQ(content, c.content);
    FoundEntry entry;
    EXPECT_TRUE(platform::FindPath(c.path, entry));
    EXPECT_TEXT_EQ(entry.name, u"notes.");
  }
  // The standard library's removal cannot reach these names.
  EXPECT_TRUE(platform::RemoveFile(u"notes."));
  EXPECT_TRUE(platform::RemoveFile(deep + u"\\notes."));
}

TEST(Win32LockTest, TheLockLivesInTheSessionNamespace) {
  std::random_device random;
  const std::string digits = std::to_string(random());
  const std::u16string name =
      u"Quillfort session test " + std::u16string(digits.begin(), digits.end());
  bool exists = true;
  platform::NamedLock* const first = platform::CreateNamedLock(name, exists);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exists);
  // A plain name means the session's local object.
  platform::NamedLock* const local = platform::CreateNamedLock(u"Local\\" + name, exists);
  EXPECT_NE(local, nullptr);
  EXPECT_TRUE(exists);
  platform::CloseNamedLock(local);
  platform::CloseNamedLock(first);
}

// The names that the ANSI code page cannot hold: Japanese and an emoji.
const char16_t kJapanese[] = u"\u65E5\u672C\u8A9E\u306E\u30D5\u30A1\u30A4\u30EB.pb";
const char kJapaneseUtf8[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83"
    "\xAB.pb";
const char16_t kEmoji[] = u"\U0001F600 smile.txt";
const char kEmojiUtf8[] = "\xF0\x9F\x98\x80 smile.txt";

TEST(Win32NameTest, NonAnsiNamesRoundTripThroughFilesAndUtf8) {
  ScratchFolder dir;
  ASSERT_TRUE(WriteThroughLayer(dir / kJapanese, "ja"));
  ASSERT_TRUE(WriteThroughLayer(dir / kEmoji, "emoji"));
  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"*.*", entries), ListStatus::Opened);
  Names names;
  for (const FoundEntry& entry : entries) names.push_back(entry.name);
  EXPECT_NE(std::find(names.begin(), names.end(), kJapanese), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), kEmoji), names.end());
  std::string content;
  ASSERT_TRUE(ReadThroughLayer(dir / kEmoji, content));
  EXPECT_EQ(content, "emoji");
  EXPECT_EQ(ArchiveUtf8(kJapanese), kJapaneseUtf8);
  EXPECT_EQ(ArchiveUtf8(kEmoji), kEmojiUtf8);
  EXPECT_EQ(ArchiveUtf8(u"dir\\" + std::u16string(kEmoji)), std::string("dir\\") + kEmojiUtf8);
}

// Entry names stay as the Windows program always wrote them: UTF-8 with
// backslashes, well-formed whatever the name holds.
TEST(Win32NameTest, ArchiveNamesAreUtf8WithBackslashes) {
  struct Case {
    std::u16string name;
    std::string utf8;
  };
  const Case cases[] = {
      {u"Game\\inc\\util.pbi", "Game\\inc\\util.pbi"},
      {u"\u00E9t\u00E9 \u2014 \U0001F600", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      // Private-use characters are plain characters.
      {u"\uF041", "\xEF\x81\x81"},
      // Bytes that were not text, and other lone surrogates, become U+FFFD.
      {u"a\xDC80\xDCFF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\xD83Dx\xDE00", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.name));
    EXPECT_EQ(ArchiveUtf8(c.name), c.utf8);
    EXPECT_EQ(platform::ArchiveNameBytes(c.name, platform::EntryNameForm::Exact), c.utf8);
  }
}

TEST(Win32NameTest, ZipStoresWideNamesAsUtf8WithTheFlag) {
  const std::u16string names[] = {kJapanese, std::u16string(u"dir\\") + kEmoji, u"plain.pb",
                                  u"lone\xD800.pb"};
  const std::string expected[] = {kJapaneseUtf8, std::string("dir\\") + kEmojiUtf8, "plain.pb",
                                  "lone\xEF\xBF\xBD.pb"};

  std::vector<NamedEntry> entries;
  for (const std::u16string& name : names) entries.push_back(NamedEntry{name});
  const std::string zip = ZipThroughLayer(entries);
  ASSERT_FALSE(zip.empty());

  const std::vector<StoredName> stored = ZipRecordNames(zip, true);
  ASSERT_EQ(stored.size(), std::size(names));
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(stored[i].name, expected[i]);
    // Bit 11 marks a name as UTF-8; every name beyond ASCII needs it.
    const bool ascii = std::all_of(expected[i].begin(), expected[i].end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0x80) == 0;
    });
    if (!ascii) {
      EXPECT_NE(stored[i].flags & 0x0800u, 0u);
    }
  }
}

TEST(Win32StoredEntryPathTest, EitherBuildsNamesReadAsPaths) {
  const struct {
    std::string stored;
    std::u16string path;
  } cases[] = {
      {"Game\\inc\\util.pbi", u"Game\\inc\\util.pbi"},
      {"Game/inc/util.pbi", u"Game\\inc\\util.pbi"},  // the Linux build's
      {"Game/\xC3\xA9t\xC3\xA9.pb", u"Game\\\u00E9t\u00E9.pb"},
      {"Game/caf\xE9.pb", u"Game\\caf\uFFFD.pb"},  // not UTF-8: no name here
      {"Game/a\\b.pb", u"Game\\a\uF05Cb.pb"},      // a Linux name's own backslash
      {"C:/x", u"C:\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_TEXT_EQ(platform::EntryPathFromStored(c.stored, true), c.path);
  }
}

}  // namespace
