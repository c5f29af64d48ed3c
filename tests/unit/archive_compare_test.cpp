// Reading backups back: an archive against the files it was made from, and whose file an archive
// holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_compare.h"
#include "archive/archive_writer.h"
#include "platform_scratch.h"
#include "run/path_helpers.h"
#include "run/source_collection.h"
#include "u16_display.h"

namespace {

// Gives each verdict its name so that a failing expectation prints a word instead of a bare enum
// value; a value outside the three cases gives "?".
const char* Show(ArchiveVerdict verdict) {
  switch (verdict) {
    case ArchiveVerdict::Same:
      return "Same";
    case ArchiveVerdict::Different:
      return "Different";
    case ArchiveVerdict::Unreadable:
      return "Unreadable";
  }
  return "?";
}

// Compares the names rather than the enum values, so gtest reports something like "Same" against
// "Different" when a test fails.
#define EXPECT_VERDICT(actual, expected) EXPECT_STREQ(Show(actual), Show(expected))

// Writes to the native path directly, not through WriteThroughLayer, so a test can cut, empty or
// overwrite the archive; trunc drops whatever the file held before.
void WriteNative(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads an unsigned little-endian field of 1 to 4 bytes by starting at its highest byte and
// shifting left: bytes 0x34 0x12 with bytes=2 give 0x1234. Nothing is bounds-checked, so at+bytes
// must lie inside zip.
std::uint32_t Le(const std::string& zip, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(zip[at + i]);
  return value;
}

// Where the stored data of the entry whose name ends in `suffix` lies, found
// through the central directory, so that the test needs no separator.
struct StoredData {
  // First stored byte of the entry, counted from the start of the zip.
  std::size_t offset = 0;
  // Compressed size, as the central record gives it.
  std::size_t size = 0;
};
// Walks each central record by its signature, reading the name length at +28, the name at +46, the
// local header offset at +42 and the compressed size at +20. The data starts after the local
// header's 30 fixed bytes plus that header's own name length (+26) and extra length (+28), which
// need not match the central record. For example, a local header at 100 with a 12-unit name and no
// extra gives offset 142. If no name matches, a failure is recorded and a zeroed StoredData is
// returned.
StoredData FindData(const std::string& zip, const std::string& suffix) {
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    const std::size_t nameLength = Le(zip, at + 28, 2);
    const std::string name = zip.substr(at + 46, nameLength);
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::size_t local = Le(zip, at + 42, 4);
    return StoredData{local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2),
                      Le(zip, at + 20, 4)};
  }
  ADD_FAILURE() << "no entry ending in " << suffix;
  return {};
}

// A project "Game" in a scratch folder, its sources as the run collects them,
// and its archive written by the program's own writer.
class ArchiveCompareTest : public ::testing::Test {
 public:
  // Loop tests call MakeTree again themselves, once for each case.
  void SetUp() override { MakeTree(); }

  // A fresh tree, and no archive yet.
  void MakeTree() {
    // Errors are ignored because on the first call there is nothing yet to remove.
    std::error_code ignored;
    std::filesystem::remove_all(dir.Native("Game"), ignored);
    std::filesystem::remove(dir.Native("backup.zip"), ignored);
    project = dir / u"Game";
    ASSERT_TRUE(platform::MakeFolder(project));
    ASSERT_TRUE(platform::MakeFolder(project + u"\\inc"));
    // The large content is kept in `big` so that a case can change one byte of it and write it
    // back at the same size.
    big = Noise(600 * 1024, 1);
    Put(u"big.pb", big);
    Put(u"inc\\util.pbi", "Procedure Util()\nEndProcedure\n");
    Put(u"empty.txt", "");
    // A name with accented letters and a character outside the BMP, which takes two UTF-16 units,
    // so entry names are tested beyond ASCII.
    Put(u"\u00E9t\u00E9 \U0001F600.pb", "; summer\n");
    archive = dir / u"backup.zip";
  }

  // Relative names use backslashes and are joined to the project folder.
  void Put(const Text& relative, const std::string& content) {
    ASSERT_TRUE(WriteThroughLayer(project + u"\\" + relative, content));
  }

  // A new collection on each call, so a change made to the tree after the archive was written is
  // seen.
  SourceList Collect() {
    SourceList sources(1);
    CollectSources(project, sources, Text(), SourceSelection());
    return sources;
  }

  // Writes sources[1..] into the archive in the given order of slots.
  void WriteArchive(const SourceList& sources, const std::vector<int>& order) {
    // Entry names are built against PathPart(project), the same base that Compare passes on, so
    // the writer and the comparison agree on names.
    BackupArchive* writer = BackupArchive::Create(archive);
    ASSERT_NE(writer, nullptr);
    for (int slot : order) {
      const Text path = sources.Get(static_cast<std::size_t>(slot));
      ASSERT_TRUE(writer->AddFile(path, MakeEntryName(path, PathPart(project))));
    }
    // Only a successful Close gives a finished archive to read back.
    ASSERT_TRUE(writer->Close());
  }

  void WriteArchive(const SourceList& sources) {
    std::vector<int> order;
    // Slots in their collected order, 1 to LastIndex.
    for (int slot = 1; slot <= sources.LastIndex(); ++slot) order.push_back(slot);
    WriteArchive(sources, order);
  }

  ArchiveVerdict Compare() {
    return CompareArchiveWithSources(archive, PathPart(project), Collect());
  }

  // Same file as `archive`, as a native path for ReadNative and WriteNative.
  std::filesystem::path NativeArchive() const { return dir.Native("backup.zip"); }

  // Overwrites stored bytes of one entry so that its data no longer inflates.
  void SpoilData(const std::string& suffix) {
    std::string zip = ReadNative(NativeArchive());
    const StoredData data = FindData(zip, suffix);
    // More than 8 stored bytes are needed so that the 8 overwritten bytes stay inside this entry's
    // data and hit no header or other entry.
    ASSERT_GT(data.size, 8u);
    for (std::size_t i = 0; i < 8; ++i) zip[data.offset + i] = '\xFF';
    WriteNative(NativeArchive(), zip);
  }

  // Scratch folder that holds the project tree and backup.zip.
  ScratchFolder dir;
  Text project;
  Text archive;
  std::string big;
};

// A change made to the tree (or to the archive) after the backup, and the
// verdict it must give.
struct TreeChange {
  const char* what;
  // Runs after the archive is written and gets the fixture, so it can use Put, SpoilData and the
  // paths.
  std::function<void(ArchiveCompareTest&)> change;
  ArchiveVerdict expected;
};

// Each case rebuilds the tree and its archive first, so no change carries over into the next case.
TEST_F(ArchiveCompareTest, WhatTheTreeDidSinceTheBackup) {
  const TreeChange cases[] = {
      {"nothing", [](ArchiveCompareTest&) {}, ArchiveVerdict::Same},
      {"a byte in the last piece of a large file",
       [](ArchiveCompareTest& t) {
         std::string changed = t.big;
         // Flips the low bit of the second-to-last byte, so the size stays the same and only the
         // content of the file's final piece differs.
         changed[changed.size() - 2] ^= 1;
         t.Put(u"big.pb", changed);
       },
       ArchiveVerdict::Different},
      {"a byte of a small file",
       [](ArchiveCompareTest& t) { t.Put(u"inc\\util.pbi", "Procedure Util()\nEndProcedurE\n"); },
       ArchiveVerdict::Different},
      {"a file grew",
       [](ArchiveCompareTest& t) { t.Put(u"inc\\util.pbi", "Procedure Util()\nEndProcedure\n\n"); },
       ArchiveVerdict::Different},
      {"an empty file got a byte", [](ArchiveCompareTest& t) { t.Put(u"empty.txt", "x"); },
       ArchiveVerdict::Different},
      {"a file was added", [](ArchiveCompareTest& t) { t.Put(u"inc\\new.pb", ""); },
       ArchiveVerdict::Different},
      {"a file was removed",
       [](ArchiveCompareTest& t) { ASSERT_TRUE(platform::RemoveFile(t.project + u"\\empty.txt")); },
       ArchiveVerdict::Different},
      {"a file was renamed",
       [](ArchiveCompareTest& t) {
         ASSERT_TRUE(
             platform::RenameFile(t.project + u"\\inc\\util.pbi", t.project + u"\\inc\\utils.pbi"));
       },
       ArchiveVerdict::Different},
      {"a file moved to another folder",
       [](ArchiveCompareTest& t) {
         ASSERT_TRUE(
             platform::RenameFile(t.project + u"\\inc\\util.pbi", t.project + u"\\util.pbi"));
       },
       ArchiveVerdict::Different},
      {"a name changed case",
       [](ArchiveCompareTest& t) {
         // Renames through another name and ends at a name that differs from the original only in
         // case; the Different verdict means the comparison treats case as significant.
         ASSERT_TRUE(platform::RenameFile(t.project + u"\\empty.txt", t.project + u"\\temp.txt"));
         ASSERT_TRUE(platform::RenameFile(t.project + u"\\temp.txt", t.project + u"\\Empty.txt"));
       },
       ArchiveVerdict::Different},
      {"the archive lost its last bytes",
       [](ArchiveCompareTest& t) {
         const std::string zip = ReadNative(t.NativeArchive());
         // Ten bytes cut from the end, which is where the archive's directory and end record lie.
         WriteNative(t.NativeArchive(), zip.substr(0, zip.size() - 10));
       },
       ArchiveVerdict::Unreadable},
      {"the archive lost its second half",
       [](ArchiveCompareTest& t) {
         const std::string zip = ReadNative(t.NativeArchive());
         WriteNative(t.NativeArchive(), zip.substr(0, zip.size() / 2));
       },
       ArchiveVerdict::Unreadable},
      {"the archive is empty", [](ArchiveCompareTest& t) { WriteNative(t.NativeArchive(), ""); },
       ArchiveVerdict::Unreadable},
      {"the archive is no zip",
       [](ArchiveCompareTest& t) { WriteNative(t.NativeArchive(), std::string(4096, 'z')); },
       ArchiveVerdict::Unreadable},
      {"the archive is gone",
       [](ArchiveCompareTest& t) { ASSERT_TRUE(platform::RemoveFile(t.archive)); },
       ArchiveVerdict::Unreadable},
      {"an entry's data is spoilt", [](ArchiveCompareTest& t) { t.SpoilData("util.pbi"); },
       ArchiveVerdict::Unreadable},
  };
  for (const TreeChange& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's tree and archive before writing a new one.
    MakeTree();
    WriteArchive(Collect());
    c.change(*this);
    EXPECT_VERDICT(Compare(), c.expected);
  }
}

TEST_F(ArchiveCompareTest, EntriesMayComeInAnyOrder) {
  const SourceList sources = Collect();
  ASSERT_EQ(sources.LastIndex(), 4);
  // No slot stays in its collected place, so the comparison must match entries by name, not by
  // position.
  WriteArchive(sources, {3, 1, 4, 2});
  EXPECT_VERDICT(Compare(), ArchiveVerdict::Same);
}

TEST_F(ArchiveCompareTest, AFileOfAnotherSizeTellsBeforeItsEntryIsRead) {
  // The entry's data is spoilt, and its file has another size now: the size,
  // looked at as the file is opened, tells without reading the data.
  const SourceList sources = Collect();
  WriteArchive(sources);
  SpoilData("big.pb");
  // First shows that the spoilt data alone is Unreadable, so the later Different can come only
  // from the size check.
  ASSERT_STREQ(Show(Compare()), "Unreadable") << "the spoilt data alone";
  Put(u"big.pb", "now shorter");
  EXPECT_VERDICT(Compare(), ArchiveVerdict::Different);
}

TEST_F(ArchiveCompareTest, TheComparisonStopsAtTheFirstDifference) {
  // A difference in the first entry ends the comparison before the spoilt
  // data of the last entry is read.
  const SourceList sources = Collect();
  std::vector<int> order;
  // Slots are found by file name so the test depends on no collection order.
  int bigSlot = 0, utilSlot = 0;
  for (int slot = 1; slot <= sources.LastIndex(); ++slot) {
    const Text name = FilePart(sources.Get(static_cast<std::size_t>(slot)));
    if (name == u"big.pb") bigSlot = slot;
    if (name == u"util.pbi") utilSlot = slot;
  }
  // A product of zero means one of the two names was not found.
  ASSERT_NE(bigSlot * utilSlot, 0);
  // util.pbi goes first and big.pb last, so a Different verdict shows that the spoilt last entry
  // was never read.
  order.push_back(utilSlot);
  for (int slot = 1; slot <= sources.LastIndex(); ++slot)
    if (slot != utilSlot && slot != bigSlot) order.push_back(slot);
  order.push_back(bigSlot);
  WriteArchive(sources, order);
  SpoilData("big.pb");
  ASSERT_STREQ(Show(Compare()), "Unreadable") << "the spoilt data alone";
  Put(u"inc\\util.pbi", "Procedure Util()\nEndProcedurE\n");
  EXPECT_VERDICT(Compare(), ArchiveVerdict::Different);
}

TEST_F(ArchiveCompareTest, ATreeOfManyFilesIsComparedWhole) {
  // Enough files that the comparison shares them out among threads, in
  // blocks of the archive: whichever block holds the change or the damage,
  // it tells, and an unchanged tree is the same.
  constexpr int kFiles = 300;  // f0.pb to f299.pb
  // Builds "many\\f<i>.pb"; the digits are copied one char at a time into the UTF-16 text.
  const auto name = [](int i) {
    const std::string number = std::to_string(i);
    return u"many\\f" + Text(number.begin(), number.end()) + u".pb";
  };
  const TreeChange cases[] = {
      {"nothing", [](ArchiveCompareTest&) {}, ArchiveVerdict::Same},
      {"the first file, same size", [&](ArchiveCompareTest& t) { t.Put(name(0), Noise(3000, 7)); },
       ArchiveVerdict::Different},
      {"the last file, same size",
       [&](ArchiveCompareTest& t) { t.Put(name(kFiles - 1), Noise(3000, 7)); },
       ArchiveVerdict::Different},
      {"a file in the middle, spoilt in the archive",
       [](ArchiveCompareTest& t) { t.SpoilData("f150.pb"); }, ArchiveVerdict::Unreadable},
      {"the last file, spoilt in the archive",
       [](ArchiveCompareTest& t) { t.SpoilData("f299.pb"); }, ArchiveVerdict::Unreadable},
      {"a file of the archive's last block",
       [](ArchiveCompareTest& t) { t.Put(u"inc\\util.pbi", "Procedure Util()\nEndProcedurE\n"); },
       ArchiveVerdict::Different},
  };
  for (const TreeChange& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTree();
    // The "many" folder has to be created again because MakeTree has just removed the old tree.
    ASSERT_TRUE(platform::MakeFolder(project + u"\\many"));
    std::vector<int> order;
    for (int i = 0; i < kFiles; ++i) Put(name(i), Noise(3000, static_cast<unsigned>(100 + i)));
    const SourceList sources = Collect();
    // The 300 numbered files plus the four that MakeTree puts in.
    ASSERT_EQ(sources.LastIndex(), kFiles + 4);
    // The archive in the order of the numbers, so that f0 is read first.
    for (int i = 0; i < kFiles; ++i)
      for (int slot = 1; slot <= sources.LastIndex(); ++slot)
        if (FilePart(sources.Get(static_cast<std::size_t>(slot))) ==
            FilePart(project + u"\\" + name(i)))
          order.push_back(slot);
    // The four MakeTree files go last because none of their names starts with "f"; this puts
    // util.pbi in the archive's last block.
    for (int slot = 1; slot <= sources.LastIndex(); ++slot)
      if (FilePart(sources.Get(static_cast<std::size_t>(slot))).rfind(u"f", 0) != 0)
        order.push_back(slot);
    // Every slot appears exactly once, or the archive would not hold the whole tree.
    ASSERT_EQ(order.size(), static_cast<std::size_t>(sources.LastIndex()));
    WriteArchive(sources, order);
    c.change(*this);
    EXPECT_VERDICT(Compare(), c.expected);
  }
}

TEST_F(ArchiveCompareTest, NoSourcesMatchNoArchive) {
  WriteArchive(Collect());
  // An empty source list against an archive that holds entries.
  EXPECT_VERDICT(CompareArchiveWithSources(archive, PathPart(project), SourceList(1)),
                 ArchiveVerdict::Different);
}

TEST_F(ArchiveCompareTest, FileModeArchivesHoldOneEntry) {
  const Text tool = dir / u"tool.pb";
  const Text other = dir / u"other.pb";
  ASSERT_TRUE(WriteThroughLayer(tool, "tool"));
  ASSERT_TRUE(WriteThroughLayer(other, "other"));
  const auto write = [&](const Text& name, std::vector<Text> files) {
    BackupArchive* writer = BackupArchive::Create(dir / name);
    ASSERT_NE(writer, nullptr);
    for (const Text& file : files)
      ASSERT_TRUE(writer->AddFile(file, MakeEntryName(file, PathPart(file))));
    ASSERT_TRUE(writer->Close());
  };
  write(u"tool.zip", {tool});
  write(u"other.zip", {other});
  write(u"both.zip", {tool, other});
  // A local header signature with nothing after it, so the archive has no central directory.
  ASSERT_TRUE(WriteThroughLayer(dir / u"broken.zip", "PK\x03\x04 and nothing else"));

  struct Case {
    Text archive;
    Text entry;
    ArchiveVerdict expected;
  };
  // The entry must match exactly, case included, and must be the archive's only entry; a missing
  // or broken archive is Unreadable.
  const Case cases[] = {
      {u"tool.zip", u"tool.pb", ArchiveVerdict::Same},
      {u"tool.zip", u"TOOL.pb", ArchiveVerdict::Different},
      {u"tool.zip", u"tool.p", ArchiveVerdict::Different},
      {u"other.zip", u"tool.pb", ArchiveVerdict::Different},
      {u"both.zip", u"tool.pb", ArchiveVerdict::Different},
      {u"broken.zip", u"tool.pb", ArchiveVerdict::Unreadable},
      {u"missing.zip", u"tool.pb", ArchiveVerdict::Unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.archive) + " " + ShowText(c.entry));
    EXPECT_VERDICT(CheckSingleEntry(dir / c.archive, c.entry), c.expected);
  }
}

}  // namespace
