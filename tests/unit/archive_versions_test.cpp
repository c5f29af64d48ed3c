// Reading the series back: the central directory of a zip, versions and their changes, and entry
// paths that stay inside.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

#include "archive/archive_versions.h"
#include "archive/zip_directory.h"
#include "u16_display.h"
#include "zip_records.h"

namespace {

bool Parse(const std::string& zip, std::vector<ZipEntryInfo>& entries) {
  const ZipByteSource source = [&zip](std::uint64_t offset, std::size_t count, std::string& out) {
    // Refuses any read that starts past the end or runs beyond it. The check is `count > size -
    // offset` rather than `offset + count > size`, so the sum cannot overflow. For example, with a
    // 100-byte zip, offset 98 and count 4 fail because 4 > 2.
    if (offset > zip.size() || count > zip.size() - offset) return false;
    out = zip.substr(static_cast<std::size_t>(offset), count);
    return true;
  };
  return ParseZipDirectory(source, zip.size(), entries);
}

// The five entries cover a regular file, a folder, a symbolic link whose content is its target
// text, an empty file and a name with non-ASCII bytes. The first and last files share their
// content.
const std::vector<RawEntry> kSample = {
    {"Game/main.pb", AE_IFREG, "hello\n"},
    {"Game/inc/", AE_IFDIR, ""},
    {"Game/link", AE_IFLNK, "/etc/passwd"},
    {"Game/empty.txt", AE_IFREG, ""},
    {"Game/\xC3\xA9t\xC3\xA9.pb", AE_IFREG, "hello\n"},
};

TEST(ZipDirectoryTest, ADirectoryLargerThanOnePieceIsReadWhole) {
  // The directory is read a piece at a time: with names of every length,
  // records straddle the pieces' ends at many places.
  std::vector<RawEntry> many;
  // Name lengths cycle with i % 97 (0 to 96 extra letters) and content lengths with i % 13.
  // Together they put record boundaries at many different offsets within each piece read.
  for (int i = 0; i < 4000; ++i) {
    std::string name =
        "Game/" + std::to_string(i) + "_" + std::string(static_cast<std::size_t>(i % 97), 'n');
    many.push_back({name + ".pb", AE_IFREG, std::string(static_cast<std::size_t>(i % 13), 'x')});
  }
  const std::string zip = MakeZip(many, 4 * 1024 * 1024);
  std::vector<ZipEntryInfo> entries;
  ASSERT_TRUE(Parse(zip, entries));
  ASSERT_EQ(entries.size(), many.size());
  for (std::size_t i = 0; i < many.size(); ++i) {
    SCOPED_TRACE(many[i].name);
    EXPECT_EQ(entries[i].storedName, many[i].name);
    EXPECT_EQ(entries[i].size, many[i].content.size());
  }
  // A spoilt last record is found after every piece before it was read, and
  // nothing read before it is kept.
  std::string cut = zip;
  // rfind of the central record signature finds the last entry's record. Overwriting its fourth
  // byte spoils only that signature and leaves every earlier record intact.
  const std::size_t last = cut.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(last, std::string::npos);
  cut[last + 3] = '\x09';
  EXPECT_FALSE(Parse(cut, entries));
  // entries still held 4000 items from the successful parse above. It being empty now shows that a
  // failed parse clears the output rather than leaving earlier results in it.
  EXPECT_TRUE(entries.empty());
}

TEST(ZipDirectoryTest, ReadsNamesSizesCrcsAndKinds) {
  const std::string zip = MakeZip(kSample);
  std::vector<ZipEntryInfo> entries;
  ASSERT_TRUE(Parse(zip, entries));
  struct Expected {
    std::string name;
    ZipEntryInfo::Kind kind;
    std::uint64_t size;
    std::uint32_t crc32;
  };
  // The link's size of 11 is the length of its target text. The two files holding "hello\n" share
  // both size and CRC, since only the content decides them.
  const Expected expected[] = {
      {"Game/main.pb", ZipEntryInfo::Kind::File, 6, 0x363a3020},
      {"Game/inc/", ZipEntryInfo::Kind::Folder, 0, 0},
      {"Game/link", ZipEntryInfo::Kind::Link, 11, 0},
      {"Game/empty.txt", ZipEntryInfo::Kind::File, 0, 0},
      {"Game/\xC3\xA9t\xC3\xA9.pb", ZipEntryInfo::Kind::File, 6, 0x363a3020},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].storedName, expected[i].name);
    EXPECT_EQ(entries[i].kind, expected[i].kind);
    EXPECT_EQ(entries[i].size, expected[i].size);
    // Folders and links are checked for name, kind and size only.
    if (expected[i].kind == ZipEntryInfo::Kind::File) {
      EXPECT_EQ(entries[i].crc32, expected[i].crc32);
    }
  }
}

TEST(ZipDirectoryTest, DamagedArchivesAreRefusedWhole) {
  const std::string zip = MakeZip(kSample);
  std::vector<ZipEntryInfo> entries;
  // Every shorter archive: cut off anywhere, its end record is gone.
  for (std::size_t length = 0; length < zip.size(); ++length) {
    // Every prefix, from empty to one byte short, must fail and leave entries empty. Streaming
    // `length` names the prefix that did not.
    ASSERT_FALSE(Parse(zip.substr(0, length), entries)) << length;
    ASSERT_TRUE(entries.empty());
  }
  // The damage offsets below count from the start of the end record and from the first central
  // record. Each damage value is derived from the original byte where the fault is "one more" or
  // "one less", so the test holds whatever the real values are.
  const std::size_t end = zip.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  const std::size_t central = zip.find("PK\x01\x02");
  struct Damage {
    const char* what;
    std::size_t at;
    char value;
  };
  const Damage damages[] = {
      {"one entry more than there are", end + 10, 6},
      {"the directory one byte longer", end + 12, static_cast<char>(zip[end + 12] + 1)},
      {"the directory's offset one too small", end + 16, static_cast<char>(zip[end + 16] - 1)},
      {"a comment longer than the file", end + 20, 1},
      {"a record's signature", central + 2, 9},
      {"a name longer than its record", central + 28, 0x7F},
  };
  // Each damage goes into a fresh copy of the intact zip, so every case tests exactly one changed
  // byte.
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string spoiled = zip;
    spoiled[damage.at] = damage.value;
    EXPECT_FALSE(Parse(spoiled, entries));
  }
  EXPECT_FALSE(Parse(zip + "trailing", entries));
  // The intact zip still parses, so the failures above come from the damage and not from the
  // helper.
  EXPECT_TRUE(Parse(zip, entries));
}

TEST(ArchiveVersionsTest, PathBelowTop) {
  Text below;
  // With true the first component ("Game") is dropped; with false the path comes back whole. A
  // path that is only the top component, with or without a trailing backslash, leaves nothing
  // below and fails.
  EXPECT_TRUE(PathBelowTop(u"Game\\inc\\a.pb", true, below));
  EXPECT_TEXT_EQ(below, u"inc\\a.pb");
  EXPECT_TRUE(PathBelowTop(u"etc\\hosts", false, below));
  EXPECT_TEXT_EQ(below, u"etc\\hosts");
  EXPECT_FALSE(PathBelowTop(u"Game", true, below));
  EXPECT_FALSE(PathBelowTop(u"Game\\", true, below));
}

TEST(ArchiveVersionsTest, ChangesBetweenVersions) {
  const Version older = {
      {u"a.pb", 3, 1}, {u"inc\\b.pbi", 3, 2}, {u"inc\\c.pbi", 4, 3}, {u"same.pb", 1, 9}};
  const Version newer = {{u"inc\\b.pbi", 3, 7},    // same size, other content
                         {u"inc\\c.pbi", 5, 3},    // other size
                         {u"inc\\d.pbi", 1, 1},    // added
                         {u"same.pb", 1, 9},       // unchanged
                         {u"z.pb", 1, 0, false}};  // added, not read
  // Changes come out in path order, so the removed "a.pb" comes first. b differs only in its third
  // field and c only in size, and both are Changed. same.pb matches in every field and is not
  // listed. z.pb, whose fourth field is false, is still Added.
  const std::vector<FileChange> changes = CompareVersions(older, newer);
  const std::vector<std::pair<Text, ChangeKind>> expected = {{u"a.pb", ChangeKind::Removed},
                                                             {u"inc\\b.pbi", ChangeKind::Changed},
                                                             {u"inc\\c.pbi", ChangeKind::Changed},
                                                             {u"inc\\d.pbi", ChangeKind::Added},
                                                             {u"z.pb", ChangeKind::Added}};
  ASSERT_EQ(changes.size(), expected.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_TEXT_EQ(changes[i].path, expected[i].first);
    EXPECT_EQ(changes[i].kind, expected[i].second);
  }
  // A file of the tree that was not read is never taken as unchanged.
  EXPECT_EQ(CompareVersions({{u"x", 1, 5}}, {{u"x", 1, 5, false}}).size(), 1u);
  // Comparing newer with itself reports only z.pb, its one entry whose fourth field is false.
  EXPECT_TRUE(CompareVersions(newer, newer).size() == 1u);  // z.pb was not read
  EXPECT_TRUE(CompareVersions(older, older).empty());
}

TEST(ArchiveVersionsTest, AtOrBelow) {
  // An empty folder holds every path. Otherwise the folder must be the whole path or be followed
  // by a separator, so "include" is not below "inc" and the shorter "in" is not either.
  EXPECT_TRUE(IsAtOrBelow(u"inc\\a.pb", u""));
  EXPECT_TRUE(IsAtOrBelow(u"inc\\a.pb", u"inc"));
  EXPECT_TRUE(IsAtOrBelow(u"inc", u"inc"));
  EXPECT_FALSE(IsAtOrBelow(u"include\\a.pb", u"inc"));
  EXPECT_FALSE(IsAtOrBelow(u"in", u"inc"));
}

// Accepted: names starting with a dot, and ".." inside a longer name. Refused: empty paths, rooted
// paths, parent steps, "." components, empty components from doubled or trailing separators,
// all-dot or dot-and-space components, drive letters, colons, and parent steps written with
// forward slashes.
TEST(ArchiveVersionsTest, SafeRelativePaths) {
  const std::pair<Text, bool> cases[] = {
      {u"Game\\main.pb", true},    {u"Game\\.hidden\\x", true},
      {u"Game\\a..b", true},       {u"", false},
      {u"\\etc\\passwd", false},   {u"..\\..\\x", false},
      {u"Game\\..\\..\\x", false}, {u"Game\\.\\x", false},
      {u"Game\\\\x", false},       {u"Game\\x\\", false},
      {u"Game\\...\\x", false},  // Windows reads it as ".."
      {u"Game\\. .\\x", false},    {u"C:\\x", false},
      {u"Game\\x:stream", false},  {u"Game/../x", false},
  };
  for (const auto& [path, safe] : cases) {
    // ShowText puts the path into the failure trace in readable form.
    SCOPED_TRACE(ShowText(path));
    EXPECT_EQ(IsSafeRelativePath(path), safe);
  }
}

}  // namespace
