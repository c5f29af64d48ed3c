// Fuzz target: collecting and packing a tree held by the in-memory file
// services, with failures armed at fuzzed calls and sources that change or
// vanish. Either the run ends in the report that matches a failure and
// leaves nothing behind, or its archive is complete and reads back to the tree.
#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "fake/fake_files.h"
#include "fake/pack_outcome.h"
#include "fuzz_support.h"
#include "run/source_collection.h"

using fake_files::Call;

namespace {

const Text kProject = u"\\p";
const Text kBackups = u"\\p\\_backups\\";
const Text kArchiveName = u"(2024-01-02) 03-04-05 [PJ].zip";
const Text kArchive = kBackups + kArchiveName;
const Text kCannotCreate = u"cannot create backup!";
const Text kCannotAdd = u"don't know why, but Tarn packer failed to add this file";

// Names a file may get, with their UTF-8 form. One is shaped as a run names
// its archive while writing it: in the backup folder, what a killed run left.
struct Name {
  const char16_t* text;
  const char* utf8;
  bool leftover;
};
const Name kNames[] = {
    {u"a.txt", "a.txt", false},
    {u"B.PB", "B.PB", false},
    {u"noext", "noext", false},
    {u"old.zip", "old.zip", false},
    {u"sp ace.pbi", "sp ace.pbi", false},
    {u"\u00e9t\u00e9.txt", "\xc3\xa9t\xc3\xa9.txt", false},
    {u"y.zip.partial", "y.zip.partial", false},
    {u"(2020-01-01) 00-00-00 [PJ].zip.partial", "(2020-01-01) 00-00-00 [PJ].zip.partial", true},
};
// Folders below the project; the backup folder holds no sources.
const char16_t* const kFolders[] = {u"",       u"src\\",     u"src\\deep\\",
                                    u"Docs\\", u"z\\y\\x\\", u"_backups\\"};
constexpr std::size_t kBackupFolder = 5;

// The packing's calls whose failure the run must survive with a report or a
// complete archive. A failed removal is left out: it leaves its file behind
// by nature (the next run removes a partial archive).
const Call kFailingCalls[] = {
    Call::IsReplaceable,
    Call::RemoveAbandonedFile,
    Call::CreateNewForWriting,
    Call::WriteToFile,
    Call::SyncFile,
    Call::CloseFile,
    Call::RenameFile,
    Call::SyncFolder,
    Call::OpenForReading,
    Call::FileSize,
    Call::ReadFromFile,
};

// File contents: a run of one byte, or a slice of a fixed pool of random
// bytes, incompressible enough to fill the archive's blocks.
constexpr std::size_t kMostBytes = 400000;
std::string Bytes(std::size_t size, std::uint8_t seed, bool random) {
  static const std::string pool = [] {
    std::string bytes(kMostBytes + 256 * 1021, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& byte : bytes) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;  // xorshift64
      byte = static_cast<char>(state >> 24);
    }
    return bytes;
  }();
  if (!random) return std::string(size, static_cast<char>(seed));
  return pool.substr(seed * std::size_t{1021}, size);
}

// One run's tree and events, decoded from the input before anything runs, so
// that the run can be repeated.
struct Plan {
  struct File {
    std::size_t folder;
    const Name* name;
    std::string content;
  };
  std::vector<File> files;
  bool earlier = false;
  bool earlierReadOnly = false;
  struct Change {
    std::size_t source;  // 1-based in the collected list, taken modulo its length
    bool vanish;
    std::string content;
  };
  std::vector<Change> changes;
  std::size_t readLimit = 0;
  struct Failure {
    Call call;
    std::uint16_t point;  // which of the clean run's calls of that kind, as a fraction
  };
  std::vector<Failure> failures;
};

Plan Decode(FuzzedDataProvider& in) {
  Plan plan;
  const int files = in.ConsumeIntegralInRange(0, 20);
  std::size_t total = 0;
  for (int i = 0; i < files; ++i) {
    Plan::File file;
    file.folder = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kFolders) - 1);
    file.name = &kNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
    // Small files and large ones, which span the archive's blocks.
    std::size_t bytes = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 4000)
                                         : in.ConsumeIntegralInRange<std::size_t>(0, 200000);
    bytes = std::min(bytes, kMostBytes - std::min(total, kMostBytes));
    total += bytes;
    const std::uint8_t seed = in.ConsumeIntegral<std::uint8_t>();
    file.content = Bytes(bytes, seed, in.ConsumeBool());
    plan.files.push_back(std::move(file));
  }
  plan.earlier = in.ConsumeBool();
  plan.earlierReadOnly = plan.earlier && in.ConsumeBool();
  const int changes = in.ConsumeIntegralInRange(0, 2);
  for (int i = 0; i < changes; ++i) {
    Plan::Change change;
    change.source = in.ConsumeIntegralInRange<std::size_t>(1, 20);
    change.vanish = in.ConsumeBool();
    if (!change.vanish) {
      const std::size_t bytes = in.ConsumeIntegralInRange<std::size_t>(0, 5000);
      change.content = Bytes(bytes, in.ConsumeIntegral<std::uint8_t>(), in.ConsumeBool());
    }
    plan.changes.push_back(std::move(change));
  }
  if (in.ConsumeBool()) plan.readLimit = in.ConsumeIntegralInRange<std::size_t>(1, 70000);
  const int failures = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < failures; ++i) {
    const Call call =
        kFailingCalls[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kFailingCalls) - 1)];
    plan.failures.push_back({call, in.ConsumeIntegral<std::uint16_t>()});
  }
  return plan;
}

// Builds the plan's tree, collects it, packs it and checks the outcome. With
// `counts` given, the plan's failures are armed at points among that many
// calls of each kind; otherwise the packing's calls are counted into `made`.
void Run(const Plan& plan, const int* counts, int* made) {
  fake_files::Reset();
  // Sources by their entry name, and what the backup folder holds before.
  std::map<std::string, std::string> expected;
  std::map<Text, std::string> backups;
  std::map<Text, std::string> sourcePaths;  // path to entry name
  fake_files::AddFolder(kBackups);
  for (const Plan::File& file : plan.files) {
    const Text path = kProject + u"\\" + kFolders[file.folder] + file.name->text;
    fake_files::AddFile(path, file.content);
    if (file.folder == kBackupFolder) {
      if (!file.name->leftover) backups[file.name->text] = file.content;
    } else {
      std::string entry = "p/";
      for (const char16_t* c = kFolders[file.folder]; *c; ++c)
        entry += *c == u'\\' ? '/' : static_cast<char>(*c);
      entry += file.name->utf8;
      expected[entry] = file.content;
      sourcePaths[path] = entry;
    }
  }
  if (plan.earlier) {
    fake_files::AddFile(kArchive, "earlier", plan.earlierReadOnly);
    backups[kArchiveName] = "earlier";
  }

  // As the run does: leftovers go before the collection.
  RemovePartialArchives(kBackups);
  SourceList sources(1);
  const int collected =
      CollectSources(kProject, sources, TrimTrailing(kBackups, u'\\'), SourceSelection());
  FUZZ_CHECK(collected == static_cast<int>(expected.size()));
  FUZZ_CHECK(fake_files::OpenHandles() == 0);

  // What happens between the collection and the packing, and during it.
  std::set<Text> touched;                       // sources that vanish or change
  std::map<std::string, std::string> measured;  // changed ones as they were
  for (const Plan::Change& change : plan.changes) {
    if (collected == 0) break;
    const Text path = sources.Get((change.source - 1) % collected + 1);
    touched.insert(path);
    if (change.vanish) {
      fake_files::Remove(path);
    } else {
      fake_files::ChangeWhenRead(path, change.content);
      // Either is whole: what the reads see, should the sizes agree, or what
      // was measured, should a read fail right where the change begins.
      std::string& content = expected[sourcePaths[path]];
      if (!measured.count(sourcePaths[path])) measured[sourcePaths[path]] = content;
      content = change.content;
    }
  }
  fake_files::LimitReads(plan.readLimit);
  int before[fake_files::kCallKinds];
  for (int kind = 0; kind < fake_files::kCallKinds; ++kind)
    before[kind] = fake_files::CallCount(static_cast<Call>(kind));
  if (counts != nullptr) {
    for (const Plan::Failure& failure : plan.failures) {
      const int count = counts[static_cast<int>(failure.call)];
      if (count > 0) fake_files::FailCall(failure.call, 1 + failure.point % count);
    }
  }

  const std::optional<PackFailure> report = PackOutcome(kArchive, kProject, sources);
  FUZZ_CHECK(fake_files::OpenHandles() == 0);
  if (made != nullptr) {
    for (int kind = 0; kind < fake_files::kCallKinds; ++kind)
      made[kind] = fake_files::CallCount(static_cast<Call>(kind)) - before[kind];
  }
  const auto& met = fake_files::FailuresMet();
  FUZZ_CHECK(counts != nullptr || met.empty());

  // The backup folder holds what it held, without leftovers, and the new
  // archive only when the run succeeded; an earlier one of its name always
  // stays.
  std::map<Text, std::string> after;
  for (const Text& name : fake_files::NamesIn(kBackups))
    FUZZ_CHECK(fake_files::ReadContent(kBackups + name, after[name]));
  for (const auto& [name, content] : backups)
    FUZZ_CHECK(after.count(name) == 1 && after[name] == content);
  for (const auto& entry : after)
    FUZZ_CHECK(backups.count(entry.first) == 1 || (entry.first == kArchiveName && !report));

  if (report) {
    // The report names the archive or a source, and a cause stands behind it.
    if (report->subject == kArchive) {
      FUZZ_CHECK(report->message == kCannotCreate);
      // An earlier archive of the name is never replaced, and this run is
      // given no other name.
      bool cause = plan.earlier;
      for (const auto& failure : met) cause |= failure.reading.empty();
      FUZZ_CHECK(cause);
    } else {
      FUZZ_CHECK(report->message == kCannotAdd);
      FUZZ_CHECK(sourcePaths.count(report->subject) == 1);
      bool cause = touched.count(report->subject) == 1;
      for (const auto& failure : met)
        cause |= failure.reading == report->subject || failure.path == report->subject;
      FUZZ_CHECK(cause);
    }
  } else {
    // No source vanished, and the archive holds each whole.
    std::string bytes;
    FUZZ_CHECK(fake_files::ReadContent(kArchive, bytes));
    std::map<std::string, std::string> entries;
    FUZZ_CHECK(ReadArchive(bytes, entries));
    FUZZ_CHECK(entries.size() == expected.size());
    for (const auto& [name, content] : entries) {
      FUZZ_CHECK(expected.count(name) == 1);
      FUZZ_CHECK(content == expected[name] ||
                 (measured.count(name) == 1 && content == measured[name]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // As the program runs: the reader of ReadArchive, which is not ours, gives
  // names in the locale's form.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Plan plan = Decode(in);
  // A run without failures first: it must hold on its own, and its calls are
  // where the failures of the second run go.
  int counts[fake_files::kCallKinds];
  Run(plan, nullptr, counts);
  if (!plan.failures.empty()) Run(plan, counts, nullptr);
  return 0;
}
