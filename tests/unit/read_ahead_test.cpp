// Asking for the coming source files ahead: its bounds, and that nothing it does shows in the
// archive or the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_compare.h"
#include "archive/archive_writer.h"
#include "platform_scratch.h"
#include "run/path_helpers.h"
#include "run/source_collection.h"

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

Text Digits(int number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

// Sources named by number, so that a fake hint can tell which one it is asked for.
SourceList Numbered(int count) {
  SourceList sources(static_cast<std::size_t>(count) + 1);
  for (int i = 1; i <= count; ++i) {
    Text name = u"f";
    name += Digits(i);
    sources.Set(static_cast<std::size_t>(i), name);
  }
  return sources;
}

int NumberOf(const Text& path) {
  int number = 0;
  for (char16_t unit : path.substr(path.rfind(u'f') + 1)) number = number * 10 + (unit - u'0');
  return number;
}

TEST(ReadAheadTest, AsksForEachComingFileOnceInOrderWithinItsBounds) {
  struct Case {
    const char* what;
    int count;
    std::int64_t (*size)(int index);  // of each file; -1: it cannot be opened
  };
  const Case cases[] = {
      {"small files: the count bounds", 100, [](int) -> std::int64_t { return 3000; }},
      {"large files: the bytes bound", 40, [](int) -> std::int64_t { return 50 * kMiB; }},
      {"files of 3 MiB: the last one asked for in part", 40,
       [](int) -> std::int64_t { return 3 * kMiB; }},
      {"mixed, some that do not open", 200,
       [](int i) -> std::int64_t { return i % 7 == 0   ? -1
                                          : i % 5 == 0 ? 9 * kMiB
                                                       : 100 * i; }},
      {"fewer files than the window", 5, [](int) -> std::int64_t { return 10; }},
      {"one file", 1, [](int) -> std::int64_t { return 10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SourceList sources = Numbered(c.count);
    std::vector<int> asked;            // indexes in the order asked for
    std::map<int, std::int64_t> held;  // what is ahead: index -> bytes granted
    int current = 0;
    ReadAhead ahead(sources, [&](const Text& path, std::int64_t length) -> std::int64_t {
      const int index = NumberOf(path);
      asked.push_back(index);
      EXPECT_GT(index, current);
      EXPECT_GT(length, 0);
      EXPECT_LE(length, kFetchAhead);
      const std::int64_t size = c.size(index);
      const std::int64_t granted = size < 0 ? 0 : std::min(size, length);
      held[index] = granted;
      return granted;
    });
    for (current = 1; current <= c.count; ++current) {
      ahead.Reached(current);
      held.erase(held.begin(), held.upper_bound(current));
      std::int64_t bytes = 0;
      for (const auto& [index, granted] : held) {
        EXPECT_LE(index - current, ReadAhead::kMaxFiles) << "at " << current;
        bytes += granted;
      }
      EXPECT_LE(bytes, ReadAhead::kMaxBytes) << "at " << current;
      // The window is full, or it reaches the last file.
      const bool full = held.size() == static_cast<std::size_t>(ReadAhead::kMaxFiles) ||
                        bytes == ReadAhead::kMaxBytes;
      EXPECT_TRUE(full || asked.empty() || asked.back() == c.count) << "at " << current;
      // The next file is always asked for before its turn, unless it is the first.
      if (current < c.count) {
        EXPECT_EQ(held.count(current + 1), 1u) << "at " << current;
      }
    }
    std::vector<int> every;
    for (int i = 2; i <= c.count; ++i) every.push_back(i);
    EXPECT_EQ(asked, every);
  }
}

// A project of more files than are asked for ahead, in two folders, some
// larger than the part of a file asked for ahead (the rest is asked for as
// it is read).
class AddSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeProject(); }

  void MakeProject() {
    project = dir / u"Proj";
    ASSERT_TRUE(platform::MakeFolder(project));
    ASSERT_TRUE(platform::MakeFolder(project + u"\\sub"));
    for (int i = 1; i <= 40; ++i) {
      const std::size_t size = i % 9 == 0 ? static_cast<std::size_t>(kFetchAhead) + 5000 * i
                                          : 50 * static_cast<std::size_t>(i);
      const Text name = (i % 2 ? u"\\f" : u"\\sub\\f") + Digits(i) + u".pb";
      ASSERT_TRUE(WriteThroughLayer(project + name, Noise(size, static_cast<unsigned>(i))));
    }
    sources = Collect();
    ASSERT_EQ(sources.LastIndex(), 40);
  }

  SourceList Collect() const {
    SourceList collected(1);
    CollectSources(project, collected, Text(), SourceSelection());
    return collected;
  }

  // Adds every source to a new archive; the index AddSources gave. Only a
  // complete archive is kept.
  int Pack(const Text& name, const ReadAhead::Hint& hint) {
    BackupArchive* archive = BackupArchive::Create(dir / name);
    EXPECT_NE(archive, nullptr);
    if (archive == nullptr) return -1;
    const int failed = AddSources(*archive, PathPart(project), sources, hint);
    if (failed == 0) {
      EXPECT_TRUE(archive->Close());
    } else {
      archive->Discard();
    }
    return failed;
  }

  // The real hint, recording the indexes asked for, with something done to
  // source `target` right after it was asked for.
  ReadAhead::Hint HintThen(int target, std::function<void(const Text& path)> change) {
    return [this, target, change](const Text& path, std::int64_t length) {
      for (int i = 1; i <= sources.LastIndex(); ++i)
        if (sources.Get(static_cast<std::size_t>(i)) == path) hinted.push_back(i);
      const std::int64_t asked = platform::HintWillReadFile(path, length);
      if (path == sources.Get(static_cast<std::size_t>(target))) change(path);
      return asked;
    };
  }

  ScratchFolder dir;
  Text project;
  SourceList sources{1};
  std::vector<int> hinted;
};

TEST_F(AddSourcesTest, TheArchiveIsByteForByteThatOfARunWithoutReadAhead) {
  ASSERT_EQ(Pack(u"ahead.zip", platform::HintWillReadFile), 0);
  ASSERT_EQ(Pack(u"plain.zip", ReadAhead::Hint()), 0);
  const std::string ahead = ReadNative(dir.Native("ahead.zip"));
  EXPECT_GT(ahead.size(), 4 * static_cast<std::size_t>(kFetchAhead));
  EXPECT_TRUE(ahead == ReadNative(dir.Native("plain.zip")));
  EXPECT_EQ(CompareArchiveWithSources(dir / u"ahead.zip", PathPart(project), sources),
            ArchiveVerdict::Same);
}

TEST_F(AddSourcesTest, AFileChangedOrGoneAfterItWasAskedForIsTakenAsItIsAtItsTurn) {
  struct Case {
    const char* what;
    int target;
    bool fails;
    std::function<void(const Text& path)> change;
  };
  const Case cases[] = {
      {"removed", 5, true, [](const Text& path) { EXPECT_TRUE(platform::RemoveFile(path)); }},
      {"removed, the last one", 40, true,
       [](const Text& path) { EXPECT_TRUE(platform::RemoveFile(path)); }},
      {"replaced by a folder", 17, true,
       [](const Text& path) {
         EXPECT_TRUE(platform::RemoveFile(path));
         EXPECT_TRUE(platform::MakeFolder(path));
       }},
      {"rewritten, shorter", 18, false,
       [](const Text& path) { EXPECT_TRUE(WriteThroughLayer(path, "new")); }},
      {"replaced by another file", 12, false,
       [](const Text& path) {
         EXPECT_TRUE(WriteThroughLayer(path + u".new", Noise(70000, 99)));
         EXPECT_TRUE(platform::RenameFile(path + u".new", path));
       }},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!first) {
      std::filesystem::remove_all(dir.Native("Proj"));
      MakeProject();
    }
    first = false;
    hinted.clear();
    const int failed = Pack(u"backup.zip", HintThen(c.target, c.change));
    // The file was asked for before its turn, so the change came in between.
    EXPECT_NE(std::find(hinted.begin(), hinted.end(), c.target), hinted.end());
    if (c.fails) {
      // Reported as that file, and nothing was asked for beyond its window.
      EXPECT_EQ(failed, c.target);
      ASSERT_FALSE(hinted.empty());
      EXPECT_LE(hinted.back() - c.target, ReadAhead::kMaxFiles);
      EXPECT_FALSE(std::filesystem::exists(dir.Native("backup.zip")));
    } else {
      // The archive holds the file as it is now, not as when it was asked for.
      ASSERT_EQ(failed, 0);
      EXPECT_EQ(CompareArchiveWithSources(dir / u"backup.zip", PathPart(project), Collect()),
                ArchiveVerdict::Same);
      std::filesystem::remove(dir.Native("backup.zip"));
    }
  }
}

}  // namespace
