// One file of an archive handed out byte for byte, and an archive's summary: small zips made in
// memory, some spoilt in one field of their central directory or their data.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

#include "archive/archive_versions.h"
#include "platform_scratch.h"
#include "u16_display.h"
#include "zip_records.h"

namespace {

// 512 bytes that run through every byte value twice, then noise, so every byte value appears in
// the content.
std::string Binary() {
  std::string bytes;
  for (int i = 0; i < 512; ++i) bytes += static_cast<char>(i % 256);
  return bytes + Noise(3000, 7);
}

// Longer than one piece of inflated content.
std::string LongText() {
  std::string text;
  for (int i = 0; text.size() < 3 * kZipDataPieceSize; ++i)
    text += "line " + std::to_string(i) + "\n";
  return text;
}

// Includes a folder, a symlink and one name stored twice, so the reader's rule for each of these
// can be checked.
const std::vector<RawEntry> kEntries = {
    {"Game/main.pb", AE_IFREG, "Debug 1\nDebug 2\n"},
    {"Game/inc/", AE_IFDIR, ""},
    {"Game/inc/data.bin", AE_IFREG, Binary()},
    {"Game/inc/long.txt", AE_IFREG, LongText()},
    {"Game/empty.txt", AE_IFREG, ""},
    {"Game/link", AE_IFLNK, "main.pb"},
    {"Game/twice.pb", AE_IFREG, "first\n"},
    {"Game/twice.pb", AE_IFREG, "second\n"},
};

// Where the central record of the entry named `name` starts (its last one).
std::size_t CentralRecord(const std::string& zip, const std::string& name) {
  // Keeps the last match, so for a repeated name it finds the later record. Only the low byte of
  // the name length at +28 is compared, which is enough for short names.
  std::size_t found = std::string::npos;
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    if (zip.compare(at + 46, name.size(), name) == 0 &&
        static_cast<unsigned char>(zip[at + 28]) == name.size())
      found = at;
  }
  return found;
}

// Four little-endian bytes, such as a size at +20 or +24 or the local header offset at +42 of a
// central record.
std::uint32_t Field(const std::string& zip, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(zip[at + i]);
  return value;
}

class ArchiveFileReadTest : public ::testing::Test {
 protected:
  // The archive written to a file of the scratch folder.
  Text Stored(const std::string& zip) {
    // A new a<n>.zip on each call, so archives stored by one test never overwrite each other.
    const std::string number = std::to_string(count_++);
    Text name = u"a";
    name.append(number.begin(), number.end());
    const Text path = scratch / (name + u".zip");
    EXPECT_TRUE(WriteThroughLayer(path, zip));
    return path;
  }

  // The file's content as ReadArchiveFile hands it out, and what came of it.
  ArchiveFileRead Read(const Text& archive, const Text& path, std::string& content,
                       bool hasTopFolder = true) {
    // Cleared so that after a failed read, content holds only what this call handed out.
    content.clear();
    return ReadArchiveFile(archive, hasTopFolder, path,
                           [&content](const unsigned char* data, std::size_t count) {
                             // Every piece must be non-empty and no longer than kZipDataPieceSize;
                             // returning true asks for more.
                             EXPECT_GT(count, 0u);
                             EXPECT_LE(count, kZipDataPieceSize);
                             content.append(reinterpret_cast<const char*>(data), count);
                             return true;
                           });
  }

  ScratchFolder scratch;

 private:
  int count_ = 0;
};

TEST_F(ArchiveFileReadTest, EveryFileByteForByteStoredOrDeflated) {
  // The same expectations for both compressions, so that the result does not depend on how the
  // data is stored.
  for (const char* compression : {"deflate", "store"}) {
    SCOPED_TRACE(compression);
    const Text archive = Stored(MakeZip(kEntries, 1024 * 1024, compression));
    struct Case {
      Text path;
      ArchiveFileRead result;
      std::string content;
    };
    const Case cases[] = {
        {u"main.pb", ArchiveFileRead::Whole, kEntries[0].content},
        {u"inc\\data.bin", ArchiveFileRead::Whole, kEntries[2].content},
        {u"inc\\long.txt", ArchiveFileRead::Whole, kEntries[3].content},
        {u"empty.txt", ArchiveFileRead::Whole, ""},
        {u"twice.pb", ArchiveFileRead::Whole, "second\n"},  // the later counts
        {u"inc", ArchiveFileRead::NotHeld, ""},
        {u"link", ArchiveFileRead::NotHeld, ""},
        {u"main.PB", ArchiveFileRead::NotHeld, ""},
        {u"Game\\main.pb", ArchiveFileRead::NotHeld, ""},
        {u"", ArchiveFileRead::NotHeld, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(ShowText(c.path));
      std::string content;
      EXPECT_EQ(Read(archive, c.path, content), c.result);
      EXPECT_EQ(content, c.content);
    }
    // Without a top folder the whole entry path counts.
    std::string content;
    // Without a top folder nothing is stripped, so "Game\\main.pb" now names the entry.
    EXPECT_EQ(Read(archive, u"Game\\main.pb", content, false), ArchiveFileRead::Whole);
    EXPECT_EQ(content, kEntries[0].content);
  }
}

TEST_F(ArchiveFileReadTest, EachFaultHasItsOwnResult) {
  const std::string stored = MakeZip(kEntries, 1024 * 1024, "store");
  const std::string deflated = MakeZip(kEntries, 1024 * 1024);
  const std::size_t record = CentralRecord(stored, "Game/main.pb");
  const std::size_t deflatedRecord = CentralRecord(deflated, "Game/inc/long.txt");
  ASSERT_NE(record, std::string::npos);
  ASSERT_NE(deflatedRecord, std::string::npos);
  // Finding the content by its text works only in the stored zip, where the bytes appear as
  // written.
  const std::size_t data = stored.find("Debug 1");
  ASSERT_NE(data, std::string::npos);
  struct Damage {
    const char* what;
    const std::string& zip;
    std::size_t at;
    char value;
    Text path;
    ArchiveFileRead result;
  };
  // Central record offsets follow the zip format: +8 flags (bit 0 means encryption), +10 method,
  // +16 CRC-32, +20 compressed size, +24 uncompressed size and +42 local header offset. Each
  // damage changes only the low byte of its field.
  const Damage damages[] = {
      {"a content byte", stored, data, 'X', u"main.pb", ArchiveFileRead::CrcMismatch},
      {"the CRC-32", stored, record + 16, static_cast<char>(stored[record + 16] ^ 1), u"main.pb",
       ArchiveFileRead::CrcMismatch},
      {"the size one less", stored, record + 24, static_cast<char>(stored[record + 24] - 1),
       u"main.pb", ArchiveFileRead::SizeMismatch},
      {"the size one more", deflated, deflatedRecord + 24,
       static_cast<char>(deflated[deflatedRecord + 24] + 1), u"inc\\long.txt",
       ArchiveFileRead::SizeMismatch},
      {"the size one less, deflated", deflated, deflatedRecord + 24,
       static_cast<char>(deflated[deflatedRecord + 24] - 1), u"inc\\long.txt",
       ArchiveFileRead::SizeMismatch},
      {"the encryption flag", stored, record + 8, static_cast<char>(stored[record + 8] | 1),
       u"main.pb", ArchiveFileRead::Encrypted},
      {"the method", stored, record + 10, 12, u"main.pb", ArchiveFileRead::UnknownMethod},
      {"the local header's signature", stored, Field(stored, record + 42), 'X', u"main.pb",
       ArchiveFileRead::Damaged},
      {"the deflated data said longer than its stream", deflated, deflatedRecord + 20,
       static_cast<char>(deflated[deflatedRecord + 20] + 1), u"inc\\long.txt",
       ArchiveFileRead::Damaged},
      {"the deflated data cut short", deflated, deflatedRecord + 20,
       static_cast<char>(deflated[deflatedRecord + 20] - 40), u"inc\\long.txt",
       ArchiveFileRead::Damaged},
      {"the directory's signature", stored, record + 1, 'X', u"inc\\data.bin",
       ArchiveFileRead::Damaged},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string spoilt = damage.zip;
    // One byte is changed in a copy, so the shared originals stay intact for the next case.
    spoilt[damage.at] = damage.value;
    std::string content;
    EXPECT_EQ(Read(Stored(spoilt), damage.path, content), damage.result);
    // Nothing beyond the size that the directory gives is handed out.
    if (damage.result == ArchiveFileRead::SizeMismatch) {
      // Field reads the four bytes of the changed size, so this checks against the size the spoilt
      // directory gives.
      EXPECT_LE(content.size(), Field(spoilt, damage.at));
    }
  }
  std::string content;
  // Dropping the last byte cuts into the end record, so the whole archive is Damaged.
  EXPECT_EQ(Read(Stored(stored.substr(0, stored.size() - 1)), u"main.pb", content),
            ArchiveFileRead::Damaged);
  // A missing archive gives Damaged, the same result as a spoilt one.
  EXPECT_EQ(Read(scratch / u"none.zip", u"main.pb", content), ArchiveFileRead::Damaged);
  // The other entries of a spoilt one still read whole.
  std::string spoilt = stored;
  spoilt[data] = 'X';
  // Spoiling main.pb's data leaves data.bin's bytes and CRC untouched.
  EXPECT_EQ(Read(Stored(spoilt), u"inc\\data.bin", content), ArchiveFileRead::Whole);
  EXPECT_EQ(content, kEntries[2].content);
}

TEST_F(ArchiveFileReadTest, ASinkThatStopsEndsTheReading) {
  const Text archive = Stored(MakeZip(kEntries, 1024 * 1024));
  int pieces = 0;
  // long.txt is at least three pieces long, so a count of 1 shows that the reader stops as soon as
  // the sink returns false.
  EXPECT_EQ(ReadArchiveFile(archive, true, u"inc\\long.txt",
                            [&pieces](const unsigned char*, std::size_t) {
                              ++pieces;
                              return false;
                            }),
            ArchiveFileRead::SinkFailed);
  EXPECT_EQ(pieces, 1);
}

TEST_F(ArchiveFileReadTest, SummaryFromTheDirectoryAlone) {
  const std::string zip = MakeZip(kEntries, 1024 * 1024);
  const std::string empty = MakeZip({});
  std::string spoilt = zip;
  // Spoils the first signature byte of main.pb's central record, so the directory can no longer be
  // read.
  spoilt[CentralRecord(zip, "Game/main.pb")] = 'X';
  struct Case {
    const char* what;
    Text path;
    ArchiveSummary::State state;
    std::uint64_t files;
    std::uint64_t bytes;
  };
  // The eight records give 6 files, so not every record counts as a file, and bytes is always the
  // archive's size on disk.
  const Case cases[] = {
      {"files, a folder and a link", Stored(zip), ArchiveSummary::State::Readable, 6, zip.size()},
      {"an empty zip", Stored(empty), ArchiveSummary::State::Readable, 0, empty.size()},
      {"a spoilt directory", Stored(spoilt), ArchiveSummary::State::Damaged, 0, spoilt.size()},
      {"not a zip", Stored("PK not a zip"), ArchiveSummary::State::Damaged, 0, 12},
      {"an empty file", Stored(""), ArchiveSummary::State::Damaged, 0, 0},
      {"no file", scratch / u"none.zip", ArchiveSummary::State::Missing, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ArchiveSummary summary = SummariseArchive(c.path);
    EXPECT_EQ(summary.state, c.state);
    EXPECT_EQ(summary.files, c.files);
    EXPECT_EQ(summary.bytes, c.bytes);
  }
  EXPECT_EQ(empty.size(), 22u);  // the end record alone
}

}  // namespace
