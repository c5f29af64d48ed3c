// Contract tests of the platform file services on a real temporary folder,
// written against the layer's interface only, for every back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform_scratch.h"
#include "u16_display.h"

namespace {

using platform::FoundEntry;
using platform::ListStatus;
using Names = std::vector<std::u16string>;

// Listing order differs by system, so listings are compared as sets here.
Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PlatformListingTest, PatternsAndOutcomes) {
  ScratchFolder dir;
  for (const char16_t* name : {u"main.pb", u"UTIL.PB", u"notes", u"a.pbi", u"ab.pb"})
    ASSERT_TRUE(WriteThroughLayer(dir / name, ""));
  ASSERT_TRUE(platform::MakeFolder(dir / u"empty"));
  struct Case {
    std::u16string searchText;
    ListStatus status;
    Names names;
  };
  const Case cases[] = {
      // "*" and "*.*" both match every name, with or without a dot.
      {dir / u"*",
       ListStatus::Opened,
       {u"./", u"../", u"a.pbi", u"ab.pb", u"empty/", u"main.pb", u"notes", u"UTIL.PB"}},
      {dir / u"*.*",
       ListStatus::Opened,
       {u"./", u"../", u"a.pbi", u"ab.pb", u"empty/", u"main.pb", u"notes", u"UTIL.PB"}},
      // Other patterns match without case; "?" is exactly one unit.
      {dir / u"*.pb", ListStatus::Opened, {u"ab.pb", u"main.pb", u"UTIL.PB"}},
      {dir / u"?.pb*", ListStatus::Opened, {u"a.pbi"}},
      {dir / u"NOTES", ListStatus::Opened, {u"notes"}},
      {dir.root + u"/*.pbi", ListStatus::Opened, {u"a.pbi"}},
      // An empty folder still lists its dot entries.
      {dir / u"empty\\*.*", ListStatus::Opened, {u"./", u"../"}},
      // The folder opens, but nothing in it matches.
      {dir / u"*.zip", ListStatus::NothingMatches, {}},
      {dir / u"empty\\*.pb", ListStatus::NothingMatches, {}},
      // No folder to list: missing, or a file.
      {dir / u"missing\\*.*", ListStatus::Failed, {}},
      {dir / u"main.pb\\*.*", ListStatus::Failed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.searchText));
    std::vector<FoundEntry> entries;
    EXPECT_EQ(ListThroughLayer(c.searchText, entries), c.status);
    EXPECT_EQ(Sorted(ListedNames(entries)), Sorted(c.names));
  }
}

TEST(PlatformListingTest, SeveralListingsStayOpenTogether) {
  ScratchFolder dir;
  ASSERT_TRUE(platform::MakeFolder(dir / u"a"));
  ASSERT_TRUE(WriteThroughLayer(dir / u"a\\inner.pb", ""));
  platform::Listing* outer = nullptr;
  platform::Listing* inner = nullptr;
  FoundEntry entry;
  ASSERT_EQ(platform::OpenListing(dir / u"*.*", outer, entry), ListStatus::Opened);
  Names outerNames{entry.name};
  ASSERT_EQ(platform::OpenListing(dir / u"a\\*.pb", inner, entry), ListStatus::Opened);
  EXPECT_TEXT_EQ(entry.name, u"inner.pb");
  EXPECT_FALSE(platform::NextListed(inner, entry));
  platform::CloseListing(inner);
  while (platform::NextListed(outer, entry)) outerNames.push_back(entry.name);
  EXPECT_EQ(Sorted(outerNames), (Names{u".", u"..", u"a"}));
  platform::CloseListing(outer);
}

TEST(PlatformFindPathTest, LooksUpFilesFoldersAndWildcards) {
  ScratchFolder dir;
  ASSERT_TRUE(WriteThroughLayer(dir / u"Gamma", "12345"));
  ASSERT_TRUE(platform::MakeFolder(dir / u"Game"));
  ASSERT_TRUE(WriteThroughLayer(dir / u"Game\\main.pb", "abc"));
  ASSERT_TRUE(WriteThroughLayer(dir / u"empty.txt", ""));
  struct Case {
    std::u16string path;
    bool found;
    std::u16string name;
    bool isDirectory;
    std::int64_t size;
  };
  const Case cases[] = {
      {dir / u"Gamma", true, u"Gamma", false, 5},
      {dir / u"empty.txt", true, u"empty.txt", false, 0},
      {dir / u"Game", true, u"Game", true, 0},
      {dir / u"Game/main.pb", true, u"main.pb", false, 3},
      {dir.root, true, {}, true, 0},
      {dir / u"missing", false, {}, false, 0},
      {dir / u"Gamma\\x", false, {}, false, 0},
      // A trailing separator names no entry, as a find-first lookup refuses it.
      {dir / u"Game\\", false, {}, false, 0},
      {dir / u"Game/", false, {}, false, 0},
      {u"", false, {}, false, 0},
      // Wildcards in the last component, matched without case; the size of
      // the match comes along.
      {dir / u"gam?a", true, u"Gamma", false, 5},
      {dir / u"*.TXT", true, u"empty.txt", false, 0},
      {dir / u"Game\\*.pb", true, u"main.pb", false, 3},
      {dir / u"Q*", false, {}, false, 0},
      {dir / u"G*\\main.pb", false, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.path));
    FoundEntry entry;
    ASSERT_EQ(platform::FindPath(c.path, entry), c.found);
    if (!c.found) continue;
    if (!c.name.empty()) {
      EXPECT_TEXT_EQ(entry.name, c.name);
    }
    EXPECT_EQ(entry.isDirectory, c.isDirectory);
    if (!c.isDirectory) {
      EXPECT_EQ(entry.size, c.size);
    }
  }
  // With several matches the first in listing order counts.
  for (const char16_t* pattern : {u"Ga*", u"*", u"*.*"}) {
    SCOPED_TRACE(ShowText(pattern));
    std::vector<FoundEntry> entries;
    ASSERT_EQ(ListThroughLayer(dir / pattern, entries), ListStatus::Opened);
    FoundEntry entry;
    ASSERT_TRUE(platform::FindPath(dir / pattern, entry));
    EXPECT_TEXT_EQ(entry.name, entries.front().name);
    EXPECT_EQ(entry.isDirectory, entries.front().isDirectory);
    EXPECT_EQ(entry.size, entries.front().size);
  }
  bool isDirectory = false;
  EXPECT_TRUE(platform::ReadAttributes(dir / u"Game", isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(platform::ReadAttributes(dir / u"Gamma", isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_FALSE(platform::ReadAttributes(dir / u"missing", isDirectory));
}

TEST(PlatformFolderTest, MakeFolderCreatesExactlyOneLevel) {
  ScratchFolder dir;
  ASSERT_TRUE(WriteThroughLayer(dir / u"file", ""));
  EXPECT_TRUE(platform::MakeFolder(dir / u"new"));
  EXPECT_FALSE(platform::MakeFolder(dir / u"new"));          // exists as a folder
  EXPECT_FALSE(platform::MakeFolder(dir / u"file"));         // exists as a file
  EXPECT_FALSE(platform::MakeFolder(dir / u"a\\b"));         // parent missing
  EXPECT_FALSE(platform::MakeFolder(dir / u"file\\sub"));    // parent is a file
  EXPECT_TRUE(platform::MakeFolder(dir / u"new\\inner\\"));  // trailing separator
  EXPECT_FALSE(platform::MakeFolder(u""));
  FoundEntry entry;
  ASSERT_TRUE(platform::FindPath(dir / u"new\\inner", entry));
  EXPECT_TRUE(entry.isDirectory);
  EXPECT_FALSE(platform::FindPath(dir / u"a", entry));
}

TEST(PlatformFolderTest, PathsLongerThan260UnitsWork) {
  ScratchFolder dir;
  std::u16string path = dir.root;
  const std::u16string level(60, u'd');
  for (int i = 0; i < 6; ++i) {
    path += u"\\" + level + static_cast<char16_t>(u'0' + i);
    ASSERT_TRUE(platform::MakeFolder(path)) << i;
  }
  const std::u16string file = path + u"\\deep.pb";
  ASSERT_GT(file.size(), 400u);
  ASSERT_TRUE(WriteThroughLayer(file, "deep"));
  FoundEntry entry;
  ASSERT_TRUE(platform::FindPath(file, entry));
  EXPECT_EQ(entry.size, 4);
  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(path + u"\\*.pb", entries), ListStatus::Opened);
  EXPECT_EQ(ListedNames(entries), Names{u"deep.pb"});
  std::string content;
  ASSERT_TRUE(ReadThroughLayer(file, content));
  EXPECT_EQ(content, "deep");
}

TEST(PlatformReadOnlyTest, ReadOnlyFileRefusesDeleteAndWriteUntilMadeWritable) {
  ScratchFolder dir;
  const std::u16string path = dir / u"old.zip";
  ASSERT_TRUE(WriteThroughLayer(path, "kept"));
  // Take every write permission away (on Windows: the read-only attribute).
  namespace fs = std::filesystem;
  fs::permissions(dir.Native("old.zip"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_TRUE(WriteThroughLayer(dir / u"other", "new"));

  // This holds for every user, root included.
  EXPECT_FALSE(platform::RemoveFile(path));
  EXPECT_FALSE(platform::IsReplaceable(path));
  EXPECT_FALSE(WriteThroughLayer(path, "new"));
  EXPECT_FALSE(platform::RenameFile(dir / u"other", path));
  std::string content;
  ASSERT_TRUE(ReadThroughLayer(path, content));
  EXPECT_EQ(content, "kept");

  EXPECT_TRUE(platform::MakeWritable(path));
  EXPECT_TRUE(platform::MakeWritable(path));  // already writable
  EXPECT_TRUE(platform::RemoveFile(path));
  FoundEntry entry;
  EXPECT_FALSE(platform::FindPath(path, entry));
  EXPECT_FALSE(platform::MakeWritable(path));
}

TEST(PlatformFileTest, RemoveFileTakesOnlyExistingFiles) {
  ScratchFolder dir;
  ASSERT_TRUE(platform::MakeFolder(dir / u"folder"));
  ASSERT_TRUE(WriteThroughLayer(dir / u"file", "x"));
  EXPECT_FALSE(platform::RemoveFile(dir / u"folder"));
  EXPECT_FALSE(platform::RemoveFile(dir / u"missing"));
  EXPECT_TRUE(platform::RemoveFile(dir / u"file"));
  EXPECT_FALSE(platform::RemoveFile(dir / u"file"));
  FoundEntry entry;
  EXPECT_TRUE(platform::FindPath(dir / u"folder", entry));
}

TEST(PlatformFileTest, WritingReadingAndReplacing) {
  ScratchFolder dir;
  const std::u16string path = dir / u"data.bin";
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);

  platform::File* file = platform::CreateNewForWriting(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::CreateNewForWriting(path), nullptr);  // exists now
  ASSERT_TRUE(platform::WriteToFile(file, big.data(), big.size()));
  EXPECT_EQ(platform::FileSize(file), 100000);
  EXPECT_TRUE(platform::SyncFile(file));
  EXPECT_TRUE(platform::CloseFile(file));
  EXPECT_TRUE(platform::SyncFolder(dir.root));

  file = platform::OpenForReading(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::FileSize(file), 100000);
  std::string back(big.size() + 10, 'x');
  // A read fills the whole request where the file has the bytes.
  EXPECT_EQ(platform::ReadFromFile(file, back.data(), 65536), 65536u);
  EXPECT_EQ(platform::ReadFromFile(file, back.data() + 65536, back.size() - 65536),
            100000u - 65536u);
  EXPECT_EQ(platform::ReadFromFile(file, back.data(), 10), 0u);
  EXPECT_TRUE(platform::CloseFile(file));
  back.resize(big.size());
  EXPECT_TRUE(back == big);

  // Writing an existing writable file empties it first.
  ASSERT_TRUE(WriteThroughLayer(path, "short"));
  std::string content;
  ASSERT_TRUE(ReadThroughLayer(path, content));
  EXPECT_EQ(content, "short");

  // A rename replaces a writable target.
  ASSERT_TRUE(WriteThroughLayer(dir / u"next", "next"));
  EXPECT_TRUE(platform::RenameFile(dir / u"next", path));
  ASSERT_TRUE(ReadThroughLayer(path, content));
  EXPECT_EQ(content, "next");
  EXPECT_FALSE(platform::RenameFile(dir / u"next", path));  // gone

  EXPECT_EQ(platform::OpenForReading(dir / u"missing"), nullptr);
  EXPECT_EQ(platform::OpenForReading(dir.root), nullptr);  // a folder
  EXPECT_FALSE(platform::IsReplaceable(dir.root));         // a folder
  EXPECT_EQ(platform::CreateNewForWriting(dir.root), nullptr);
  EXPECT_EQ(platform::CreateNewForWriting(dir / u"missing\\x"), nullptr);
}

TEST(PlatformFileTest, SeekingMovesWhereTheNextReadStarts) {
  ScratchFolder dir;
  const std::u16string path = dir / u"digits";
  ASSERT_TRUE(WriteThroughLayer(path, "0123456789"));
  platform::File* file = platform::OpenForReading(path);
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  EXPECT_TRUE(platform::SeekFile(file, 4));
  EXPECT_EQ(platform::ReadFromFile(file, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "456");
  EXPECT_TRUE(platform::SeekFile(file, 0));
  EXPECT_EQ(platform::ReadFromFile(file, buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "01");
  // At and beyond the end (past 4 GiB too) there is nothing to read.
  EXPECT_TRUE(platform::SeekFile(file, 10));
  EXPECT_EQ(platform::ReadFromFile(file, buffer, 1), 0u);
  EXPECT_TRUE(platform::SeekFile(file, 5000000000LL));
  EXPECT_EQ(platform::ReadFromFile(file, buffer, 1), 0u);
  EXPECT_TRUE(platform::SeekFile(file, 9));
  EXPECT_EQ(platform::ReadFromFile(file, buffer, 8), 1u);
  EXPECT_EQ(buffer[0], '9');
  EXPECT_FALSE(platform::SeekFile(file, -1));
  EXPECT_TRUE(platform::CloseFile(file));
  EXPECT_FALSE(platform::SeekFile(nullptr, 0));
}

// A file being written is marked so that a clean-up in any run leaves it;
// once closed it is an ordinary leftover and goes, read-only or not.
TEST(PlatformFileTest, FileBeingWrittenIsNotRemovedUntilClosed) {
  ScratchFolder dir;
  const std::u16string path = dir / u"x.zip.partial";
  platform::File* file = platform::CreateNewForWriting(path);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(platform::WriteToFile(file, "abc", 3));
  EXPECT_FALSE(platform::RemoveAbandonedFile(path));
  FoundEntry entry;
  EXPECT_TRUE(platform::FindPath(path, entry));
  ASSERT_TRUE(platform::WriteToFile(file, "def", 3));  // still writable, still there
  EXPECT_TRUE(platform::CloseFile(file));
  std::string content;
  ASSERT_TRUE(ReadThroughLayer(path, content));
  EXPECT_EQ(content, "abcdef");

  namespace fs = std::filesystem;
  fs::permissions(dir.Native("x.zip.partial"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(platform::RemoveAbandonedFile(path));
  EXPECT_FALSE(platform::FindPath(path, entry));
  EXPECT_FALSE(platform::RemoveAbandonedFile(path));  // missing
  ASSERT_TRUE(platform::MakeFolder(dir / u"folder.zip.partial"));
  EXPECT_FALSE(platform::RemoveAbandonedFile(dir / u"folder.zip.partial"));
  EXPECT_TRUE(platform::FindPath(dir / u"folder.zip.partial", entry));
}

TEST(PlatformFileTest, NamingAWrittenFileNeverReplacesAName) {
  ScratchFolder dir;
  const std::u16string partial = dir / u"a.zip.partial";
  ASSERT_TRUE(WriteThroughLayer(dir / u"a.zip", "earlier"));
  ASSERT_TRUE(WriteThroughLayer(dir / u"b.zip", "earlier"));
  std::vector<std::u16string> asked;
  const auto next = [&asked, &dir]() -> std::u16string {
    asked.push_back(asked.empty() ? dir / u"b.zip" : asked.size() == 1 ? dir / u"c.zip" : u"");
    return asked.back();
  };

  // Two names stand: the third is taken.
  platform::File* file = platform::CreateNewForWriting(partial);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(platform::WriteToFile(file, "new", 3));
  EXPECT_TRUE(platform::CloseAndName(file, partial, dir / u"a.zip", next));
  EXPECT_EQ(asked.size(), 2u);
  std::string content;
  for (const char16_t* name : {u"a.zip", u"b.zip"}) {
    ASSERT_TRUE(ReadThroughLayer(dir / name, content));
    EXPECT_EQ(content, "earlier");
  }
  ASSERT_TRUE(ReadThroughLayer(dir / u"c.zip", content));
  EXPECT_EQ(content, "new");
  FoundEntry entry;
  EXPECT_FALSE(platform::FindPath(partial, entry));

  // No other name: the written file goes, and every name stays as it was.
  file = platform::CreateNewForWriting(partial);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(platform::CloseAndName(file, partial, dir / u"a.zip", {}));
  EXPECT_FALSE(platform::FindPath(partial, entry));
  ASSERT_TRUE(ReadThroughLayer(dir / u"a.zip", content));
  EXPECT_EQ(content, "earlier");
}

TEST(PlatformFileTest, ClosingAWrittenFileRenamesOrRemovesIt) {
  ScratchFolder dir;
  const std::u16string partial = dir / u"a.zip.partial";
  const std::u16string final = dir / u"a.zip";
  FoundEntry entry;
  std::string content;

  // Renamed, replacing a writable file of the final name.
  ASSERT_TRUE(WriteThroughLayer(final, "earlier"));
  platform::File* file = platform::CreateNewForWriting(partial);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(platform::WriteToFile(file, "new", 3));
  EXPECT_TRUE(platform::CloseAndRename(file, partial, final));
  EXPECT_FALSE(platform::FindPath(partial, entry));
  ASSERT_TRUE(ReadThroughLayer(final, content));
  EXPECT_EQ(content, "new");

  // A read-only file of the final name stays, and the written file goes.
  namespace fs = std::filesystem;
  fs::permissions(dir.Native("a.zip"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  file = platform::CreateNewForWriting(partial);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(platform::WriteToFile(file, "newer", 5));
  EXPECT_FALSE(platform::CloseAndRename(file, partial, final));
  EXPECT_FALSE(platform::FindPath(partial, entry));
  ASSERT_TRUE(ReadThroughLayer(final, content));
  EXPECT_EQ(content, "new");

  // Dropped: removed, nothing else touched.
  file = platform::CreateNewForWriting(partial);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(platform::CloseAndRemove(file, partial));
  EXPECT_FALSE(platform::FindPath(partial, entry));
  EXPECT_TRUE(platform::FindPath(final, entry));
}

TEST(PlatformNameTest, NamesEndingInADotOrASpaceAreNamesOfTheirOwn) {
  // Such names are made on Linux or on shares; each is a file apart from the
  // name without its last unit. They are removed through the layer, since
  // the standard library's own removal cannot reach them on Windows.
  ScratchFolder dir;
  const auto contentOf = [](const std::u16string& name) {
    std::string content(1, '<');
    for (const char16_t unit : name) content += static_cast<char>(unit);
    return content += '>';
  };
  const std::u16string names[] = {u"notes", u"notes.", u"notes ", u"notes. ", u"notes..", u"..."};
  for (const std::u16string& name : names)
    ASSERT_TRUE(WriteThroughLayer(dir / name, contentOf(name))) << ShowText(name);
  for (const std::u16string& name : names) {
    SCOPED_TRACE(ShowText(name));
    std::string content;
    EXPECT_TRUE(ReadThroughLayer(dir / name, content));
    EXPECT_EQ(content, contentOf(name));
    FoundEntry entry;
    ASSERT_TRUE(platform::FindPath(dir / name, entry));
    EXPECT_TEXT_EQ(entry.name, name);
    EXPECT_EQ(entry.size, static_cast<std::int64_t>(name.size() + 2));
  }
  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"*", entries), ListStatus::Opened);
  Names expected{u"./", u"../"};
  expected.insert(expected.end(), std::begin(names), std::end(names));
  EXPECT_EQ(Sorted(ListedNames(entries)), Sorted(expected));

  // Replacing and removing reach that very file and no other.
  ASSERT_TRUE(WriteThroughLayer(dir / u"next ", "next"));
  EXPECT_TRUE(platform::RenameFile(dir / u"next ", dir / u"notes."));
  EXPECT_TRUE(platform::RemoveFile(dir / u"notes "));
  std::string content;
  EXPECT_TRUE(ReadThroughLayer(dir / u"notes.", content));
  EXPECT_EQ(content, "next");
  EXPECT_FALSE(ReadThroughLayer(dir / u"notes ", content));
  EXPECT_TRUE(ReadThroughLayer(dir / u"notes", content));
  EXPECT_EQ(content, "<notes>");
  for (const std::u16string& name : names) {
    if (name != u"notes ") {
      EXPECT_TRUE(platform::RemoveFile(dir / name)) << ShowText(name);
    }
  }
}

TEST(PlatformFileTest, ReadHintsChangeNeitherTheReadingNorOthersAccess) {
  ScratchFolder dir;
  const std::u16string path = dir / u"data.bin";
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 509);
  ASSERT_TRUE(WriteThroughLayer(path, data));
  const std::int64_t size = static_cast<std::int64_t>(data.size());

  platform::File* file = platform::OpenForReading(path);
  ASSERT_NE(file, nullptr);
  struct Case {
    std::int64_t offset, length;
  };
  // Whole, partial, past the end, at the end, empty and negative ranges; the
  // larger ones make the back ends that map the file do so.
  const Case cases[] = {
      {0, size},      {1000, 65536},       {200000, 1 << 20},
      {size, 100},    {size + 5, 1 << 20}, {0, 1},
      {0, 0},         {-1, 100},           {100, -5},
      {4096, 200000}, {0, size * 4},       {70000, std::numeric_limits<std::int64_t>::max()}};
  std::string back;
  char buffer[7919];  // a prime, so that reads and hints never line up
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    // Only the part inside the file can be asked for; a system may ask for
    // less, or nothing.
    const std::int64_t inside =
        c.offset < 0 || c.offset >= size || c.length <= 0 ? 0 : std::min(c.length, size - c.offset);
    const std::int64_t asked = platform::HintWillRead(file, c.offset, c.length);
    EXPECT_GE(asked, 0);
    EXPECT_LE(asked, inside);
    back.append(buffer, platform::ReadFromFile(file, buffer, sizeof buffer));
    ASSERT_EQ(back, data.substr(0, back.size()));
  }
  while (std::size_t got = platform::ReadFromFile(file, buffer, sizeof buffer))
    back.append(buffer, got);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(platform::HintWillRead(nullptr, 0, 100), 0);

  // The hinted file, still open, can be moved and removed by others.
  const std::u16string moved = dir / u"moved.bin";
  EXPECT_TRUE(platform::RenameFile(path, moved));
  EXPECT_TRUE(platform::RemoveFile(moved));
  EXPECT_TRUE(platform::CloseFile(file));
}

TEST(PlatformFileTest, AFileAskedForByPathIsLeftAsItWas) {
  ScratchFolder dir;
  const std::u16string path = dir / u"data.bin";
  const std::string data(300000, 'd');
  ASSERT_TRUE(WriteThroughLayer(path, data));
  ASSERT_TRUE(platform::MakeFolder(dir / u"folder"));
  const std::int64_t size = static_cast<std::int64_t>(data.size());
  struct Case {
    std::u16string path;
    std::int64_t length, most;  // the most that may be asked for
  };
  const Case cases[] = {
      {path, size * 2, size},
      {path, 70000, 70000},
      {path, 1, 1},
      {path, 0, 0},
      {path, -1, 0},
      {dir / u"missing", 100000, 0},
      {dir / u"folder", 100000, 0},
      {std::u16string(), 100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length));
    const std::int64_t asked = platform::HintWillReadFile(c.path, c.length);
    EXPECT_GE(asked, 0);
    EXPECT_LE(asked, c.most);
  }
  // Nothing was left open: the file can be removed, and it reads as before.
  std::string back;
  ASSERT_TRUE(ReadThroughLayer(path, back));
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(platform::RemoveFile(path));
  EXPECT_EQ(platform::OpenForReading(path), nullptr);
}

TEST(PlatformPathTest, FullPathResolvesDotSegments) {
  const std::u16string current = platform::FullPath(u".");
  ASSERT_FALSE(current.empty());
  EXPECT_NE(current.back(), u'\\');
  const std::u16string parent = current.substr(0, current.find_last_of(u'\\'));
  struct Case {
    std::u16string path;
    std::u16string full;
  };
  const Case cases[] = {
      {u"", current},
      {u"a", current + u"\\a"},
      {u"a\\b\\..\\c", current + u"\\a\\c"},
      {u"a/./b/", current + u"\\a\\b"},
      {u".\\x\\\\y", current + u"\\x\\y"},
      {u"..", parent.empty() ? u"\\" : parent},
      {current + u"\\x\\..\\y\\.", current + u"\\y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.path));
    EXPECT_TEXT_EQ(platform::FullPath(c.path), c.full);
  }
}

}  // namespace
