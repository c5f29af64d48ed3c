// The archive writer's failure paths over the in-memory file services: each
// failure either ends in the matching report with nothing left behind, or
// the archive is complete and reads back to the tree.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "fake/fake_files.h"
#include "fake/pack_outcome.h"
#include "run/source_collection.h"
#include "unit/u16_display.h"

using fake_files::Call;

namespace {

const Text kCannotCreate = u"cannot create backup!";
const Text kCannotAdd = u"don't know why, but Tarn packer failed to add this file";

const Text kProject = u"\\proj";
const Text kBackups = u"\\proj\\_backups\\";
const Text kArchive = kBackups + u"(2024-01-02) 03-04-05 [PJ].zip";
const Text kArchiveName = u"(2024-01-02) 03-04-05 [PJ].zip";
// The name the run takes when kArchiveName stands: never replaced.
const Text kNextName = u"(2024-01-02) 03-04-06 [PJ].zip";
const Text kNextArchive = kBackups + kNextName;

// Incompressible bytes, so that the archive grows as its sources do.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

struct Outcome {
  std::optional<PackFailure> report;
  int handlesOpenAtEnd = 0;
};

// A project tree in the fake, collected as the run collects it and packed.
class WriterTest : public testing::Test {
 protected:
  void SetUp() override { fake_files::Reset(); }
  void TearDown() override { fake_files::Reset(); }

  // Adds a source file under the project; `relative` uses backslashes.
  void AddSource(const std::string& relative, const std::string& content) {
    const Text path = kProject + u"\\" + Text(relative.begin(), relative.end());
    fake_files::AddFile(path, content);
    std::string name = "proj/" + relative;
    for (char& c : name)
      if (c == '\\') c = '/';
    expected_[name] = content;
  }

  // What stands in the backup folder before the run and must stand after it:
  // an older backup, and what a killed run left, which goes either way.
  void AddBackups() {
    fake_files::AddFile(kBackups + u"older.zip", "older backup");
    fake_files::AddFile(kBackups + u"(2023-05-06) 07-08-09 [PJ].zip.partial", "killed run");
  }

  // As the run does: leftovers go before the collection.
  Outcome Pack() {
    RemovePartialArchives(kBackups);
    SourceList sources(1);
    CollectSources(kProject, sources, u"\\proj\\_backups", SourceSelection());
    return PackCollected(sources);
  }

  Outcome PackCollected(const SourceList& sources) {
    Outcome outcome;
    // One more name to try, as the run's next second gives it.
    ArchiveNaming naming;
    int given = 0;
    naming.nextPath = [&given]() -> Text { return given++ == 0 ? kNextArchive : Text(); };
    outcome.report = PackOutcome(kArchive, kProject, sources, naming);
    outcome.handlesOpenAtEnd = fake_files::OpenHandles();
    return outcome;
  }

  // The backup folder as it must be after the run: the older backup intact,
  // no partial archive, and the new archive only when the run succeeded,
  // complete with every source. An earlier archive of the same name always
  // stays, and the new one takes the next name.
  void ExpectResult(const Outcome& outcome, const std::optional<std::string>& earlier) {
    EXPECT_EQ(outcome.handlesOpenAtEnd, 0) << "files or listings left open";
    std::string content;
    EXPECT_TRUE(fake_files::ReadContent(kBackups + u"older.zip", content));
    EXPECT_EQ(content, "older backup");
    std::vector<Text> names = {u"older.zip"};
    if (earlier) names.push_back(kArchiveName);
    if (!outcome.report) names.push_back(earlier ? kNextName : kArchiveName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(fake_files::NamesIn(kBackups), names);
    if (earlier) {
      ASSERT_TRUE(fake_files::ReadContent(kArchive, content));
      EXPECT_EQ(content, *earlier) << "the earlier archive was changed";
    }
    if (outcome.report) return;
    ASSERT_TRUE(fake_files::ReadContent(earlier ? kNextArchive : kArchive, content));
    std::map<std::string, std::string> entries;
    EXPECT_TRUE(ReadArchive(content, entries)) << "the archive is incomplete";
    EXPECT_EQ(entries, expected_);
  }

  std::map<std::string, std::string> expected_;  // entry name to content
};

TEST_F(WriterTest, CompleteArchiveReadsBackToTheTree) {
  AddBackups();
  AddSource("a.txt", "alpha");
  AddSource("empty.txt", "");
  AddSource("sub\\deep\\c.bin", RandomBytes(300000, 1));
  // Larger than one read, so that it takes several.
  AddSource("sub\\zeros.bin", std::string(kReadChunkSize + 17, '\0'));
  const Outcome outcome = Pack();
  EXPECT_FALSE(outcome.report) << ShowText(outcome.report->subject);
  ExpectResult(outcome, std::nullopt);
  EXPECT_GE(fake_files::CallCount(Call::WriteToFile), 3) << "expected several blocks";
}

TEST_F(WriterTest, ShortReadsAreNotTakenForTheEnd) {
  AddBackups();
  AddSource("a.txt", "alpha beta gamma");
  AddSource("b.bin", RandomBytes(70000, 2));
  fake_files::LimitReads(7);
  const Outcome outcome = Pack();
  EXPECT_FALSE(outcome.report) << ShowText(outcome.report->subject);
  ExpectResult(outcome, std::nullopt);
}

// One failure or change per case, on a small tree whose sources are packed
// in this order: a.txt (5 bytes), b.txt (empty), sub\c.txt (5 bytes). The
// whole archive fits in one block, written when it is finished.
struct FailureCase {
  const char* what;
  std::function<void()> arrange;  // after the collection, before the packing
  const char16_t* subject;        // null: the run succeeds
  const char16_t* message;
  bool earlierArchive = false;  // an archive of the same name stands before
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.what; }

class WriterFailureTable : public WriterTest, public testing::WithParamInterface<FailureCase> {};

const Text kA = u"\\proj\\a.txt";
const Text kC = u"\\proj\\sub\\c.txt";

const FailureCase kFailureCases[] = {
    {"a read-only archive of the same name", [] { fake_files::AddFile(kArchive, "earlier", true); },
     nullptr, nullptr, true},
    // The next name is free, but cannot be replaced either; there is no third.
    {"the next name not replaceable", [] { fake_files::FailCall(Call::IsReplaceable, 1); },
     kArchive.c_str(), kCannotCreate.c_str(), true},
    // Failing twice where nothing stands in the way: the name is tried once
    // more, then the run gives up.
    {"create fails",
     [] {
       fake_files::FailCall(Call::CreateNewForWriting, 1);
       fake_files::FailCall(Call::CreateNewForWriting, 2);
     },
     kArchive.c_str(), kCannotCreate.c_str(), true},
    {"open fails", [] { fake_files::FailCall(Call::OpenForReading, 3); }, kC.c_str(),
     kCannotAdd.c_str(), true},
    {"size fails", [] { fake_files::FailCall(Call::FileSize, 1); }, kA.c_str(), kCannotAdd.c_str()},
    {"first read fails", [] { fake_files::FailCall(Call::ReadFromFile, 1); }, kA.c_str(),
     kCannotAdd.c_str(), true},
    {"read fails in the last file", [] { fake_files::FailCall(Call::ReadFromFile, 4); }, kC.c_str(),
     kCannotAdd.c_str()},
    // A read that fails once the whole file is in cannot lose anything.
    {"read at the end fails", [] { fake_files::FailCall(Call::ReadFromFile, 2); }, nullptr, nullptr,
     true},
    {"the file vanished", [] { fake_files::Remove(kC); }, kC.c_str(), kCannotAdd.c_str()},
    {"the file is now a folder",
     [] {
       fake_files::Remove(kA);
       fake_files::AddFolder(kA);
     },
     kA.c_str(), kCannotAdd.c_str()},
    {"the file grows while read", [] { fake_files::ChangeWhenRead(kA, "alpha and more"); },
     kA.c_str(), kCannotAdd.c_str(), true},
    {"an empty file grows while read",
     [] { fake_files::ChangeWhenRead(u"\\proj\\b.txt", "now beta"); }, u"\\proj\\b.txt",
     kCannotAdd.c_str()},
    // The first read takes exactly the measured size; the growth comes after.
    {"growth from a read's end",
     [] {
       fake_files::LimitReads(5);
       fake_files::ChangeWhenRead(kA, "alpha and more");
     },
     kA.c_str(), kCannotAdd.c_str()},
    {"the file shrinks while read", [] { fake_files::ChangeWhenRead(kC, "ga"); }, kC.c_str(),
     kCannotAdd.c_str()},
    {"the finish fails to write", [] { fake_files::FailCall(Call::WriteToFile, 1); },
     kArchive.c_str(), kCannotCreate.c_str(), true},
    {"sync fails", [] { fake_files::FailCall(Call::SyncFile, 1); }, kArchive.c_str(),
     kCannotCreate.c_str(), true},
    // Three sources are closed before the archive.
    {"closing the archive fails", [] { fake_files::FailCall(Call::CloseFile, 4); },
     kArchive.c_str(), kCannotCreate.c_str()},
    {"closing a source fails", [] { fake_files::FailCall(Call::CloseFile, 2); }, nullptr, nullptr},
    {"rename fails", [] { fake_files::FailCall(Call::RenameFile, 1); }, kArchive.c_str(),
     kCannotCreate.c_str(), true},
    // The archive stands complete under its name already.
    {"syncing the folder fails", [] { fake_files::FailCall(Call::SyncFolder, 1); }, nullptr,
     nullptr, true},
};

TEST_P(WriterFailureTable, ReportsAndLeavesNothingOrCompletes) {
  const FailureCase& c = GetParam();
  AddBackups();
  AddSource("a.txt", "alpha");
  AddSource("b.txt", "");
  AddSource("sub\\c.txt", "gamma");
  RemovePartialArchives(kBackups);
  SourceList sources(1);
  CollectSources(kProject, sources, u"\\proj\\_backups", SourceSelection());
  ASSERT_EQ(sources.LastIndex(), 3);
  ASSERT_EQ(sources.Get(1), kA);
  ASSERT_EQ(sources.Get(3), kC);

  std::optional<std::string> earlier;
  if (c.earlierArchive) {
    fake_files::AddFile(kArchive, "earlier");
    earlier = "earlier";
  }
  c.arrange();
  const Outcome outcome = PackCollected(sources);

  if (c.subject == nullptr) {
    EXPECT_FALSE(outcome.report) << ShowText(outcome.report->subject);
  } else {
    ASSERT_TRUE(outcome.report);
    // Beside an earlier archive the run writes under the next name.
    const Text subject = c.earlierArchive && Text(c.subject) == kArchive ? kNextArchive : c.subject;
    EXPECT_EQ(outcome.report->subject, subject);
    EXPECT_EQ(outcome.report->message, Text(c.message));
  }
  ExpectResult(outcome, earlier);
}

// Another run's partial file of the same name becomes its archive just as
// this run fails to create its own: the name is looked at again, found taken,
// and the next one is written; the other run's archive stays as it is.
TEST_F(WriterTest, AnotherRunNamingItsArchiveMeanwhileMeansTheNextName) {
  AddBackups();
  AddSource("a.txt", "alpha");
  fake_files::FailCallWhile(Call::CreateNewForWriting, 1,
                            [] { fake_files::AddFile(kArchive, "another run's"); });
  const Outcome outcome = Pack();
  EXPECT_FALSE(outcome.report) << ShowText(outcome.report->subject);
  ExpectResult(outcome, std::string("another run's"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterFailureTable, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// Where a failed write lands depends on where libarchive's blocks end: in the
// header of an entry (which also finishes the entry before it), in its data,
// or in the archive's end. Every write of a larger tree is made to fail in
// turn, and all three places must come up.
TEST_F(WriterTest, EveryFailedWriteReportsWhereItHappened) {
  auto build = [&] {
    fake_files::Reset();
    expected_.clear();
    AddBackups();
    fake_files::AddFile(kArchive, "earlier");
    for (int i = 0; i < 24; ++i) {
      const std::string name = "small\\s" + std::to_string(100 + i) + ".bin";
      AddSource(name, RandomBytes(9000, 10 + i));
    }
    AddSource("big.bin", RandomBytes(400000, 3));
    AddSource("empty.txt", "");
  };
  build();
  const Outcome clean = Pack();
  ASSERT_FALSE(clean.report);
  ExpectResult(clean, std::string("earlier"));
  const int writes = fake_files::CallCount(Call::WriteToFile);
  ASSERT_GE(writes, 4);

  std::set<std::string> places;
  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE("failing write " + std::to_string(nth) + " of " + std::to_string(writes));
    build();
    fake_files::FailCall(Call::WriteToFile, nth);
    const Outcome outcome = Pack();
    ASSERT_EQ(fake_files::FailuresMet().size(), 1u);
    const fake_files::Failure& failure = fake_files::FailuresMet()[0];
    ASSERT_TRUE(outcome.report);
    if (failure.reading.empty()) {
      places.insert("end");
      EXPECT_EQ(outcome.report->subject, kNextArchive);
      EXPECT_EQ(outcome.report->message, kCannotCreate);
    } else {
      places.insert(failure.readStarted ? "data" : "header");
      EXPECT_EQ(outcome.report->subject, failure.reading);
      EXPECT_EQ(outcome.report->message, kCannotAdd);
    }
    ExpectResult(outcome, std::string("earlier"));
  }
  EXPECT_EQ(places, (std::set<std::string>{"data", "end", "header"}));
}

// A failure while removing what a killed run left keeps that file, and the
// run goes on; the next run removes it.
TEST_F(WriterTest, LeftoverThatCannotBeRemovedGoesNextTime) {
  AddBackups();
  AddSource("a.txt", "alpha");
  const Text leftover = kBackups + u"(2023-05-06) 07-08-09 [PJ].zip.partial";
  fake_files::FailCall(Call::RemoveAbandonedFile, 1);
  Outcome outcome = Pack();
  EXPECT_FALSE(outcome.report);
  std::string content;
  EXPECT_TRUE(fake_files::ReadContent(leftover, content));
  ASSERT_TRUE(fake_files::Remove(kArchive));
  outcome = Pack();
  EXPECT_FALSE(outcome.report);
  ExpectResult(outcome, std::nullopt);
}

}  // namespace
