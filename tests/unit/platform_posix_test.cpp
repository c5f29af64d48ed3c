// Tests of what only the POSIX back end does: byte names, links, pipes,
// permission bits, the socket lock, signals and terminals.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <langinfo.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "case_mapping.h"
#include "platform/console.h"
#include "platform/entry_names.h"
#include "platform/files.h"
#include "platform/posix/console_internal.h"
#include "platform/posix/native_text.h"
#include "platform/process.h"
#include "platform_scratch.h"
#include "run/command_line.h"
#include "run/path_helpers.h"
#include "u16_display.h"

namespace {

using platform::FoundEntry;
using platform::ListStatus;
using Names = std::vector<std::u16string>;

std::string NativeIn(const ScratchFolder& dir, const std::string& name) {
  return dir.NativeRoot().string() + "/" + name;
}

bool MakeNativeFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
  return close(fd) == 0 && written;
}

struct NameCase {
  std::string bytes;
  std::u16string text;
};

const NameCase kNameCases[] = {
    {"ab.pb", u"ab.pb"},
    {"a:b.pb", u"a\uF03Ab.pb"},
    {"back\\slash", u"back\uF05Cslash"},
    {"q?*\"<>|", u"q\uF03F\uF02A\uF022\uF03C\uF03E\uF07C"},
    {"new\nline", u"new\nline"},
    {"caf\xC3\xA9 \xF0\x9F\x98\x80", u"caf\u00E9 \U0001F600"},
    // Bytes of invalid sequences each become U+DC00 + byte: stray, cut
    // short, overlong, an encoded surrogate, beyond U+10FFFF.
    {"bad\xFF\xFE", u"bad\xDCFF\xDCFE"},
    {"cut\xC3", u"cut\xDCC3"},
    {"over\xC0\xAF", u"over\xDCC0\xDCAF"},
    {"surr\xED\xA0\x80", u"surr\xDCED\xDCA0\xDC80"},
    {"big\xF4\x90\x80\x80", u"big\xDCF4\xDC90\xDC80\xDC80"},
    // A real U+F03A would read as a mapped colon, so its bytes stay bytes.
    {"real\xEF\x80\xBA", u"real\xDCEF\xDC80\xDCBA"},
};

TEST(PosixNamesTest, NativeNamesMapIntoTextAndOpenAgain) {
  ScratchFolder dir;
  for (const NameCase& c : kNameCases) ASSERT_TRUE(MakeNativeFile(NativeIn(dir, c.bytes), c.bytes));

  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"*.*", entries), ListStatus::Opened);
  ASSERT_EQ(entries.size(), std::size(kNameCases) + 2);
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(ShowText(c.text));
    EXPECT_TEXT_EQ(platform::posix::NameFromNative(c.bytes), c.text);
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const FoundEntry& e) {
      return e.name == c.text && !e.isDirectory;
    });
    EXPECT_TRUE(listed);
    std::string content;
    ASSERT_TRUE(ReadThroughLayer(dir / c.text, content));
    EXPECT_EQ(content, c.bytes);
    FoundEntry entry;
    ASSERT_TRUE(platform::FindPath(dir / c.text, entry));
    EXPECT_EQ(entry.size, std::int64_t(c.bytes.size()));
  }

  // Made through the layer, a mapped name gets the native characters back.
  ASSERT_TRUE(WriteThroughLayer(dir / u"made\uF03A\uF05C\xDCFF", "m"));
  struct stat info {};
  EXPECT_EQ(lstat(NativeIn(dir, "made:\\\xFF").c_str(), &info), 0);
}

TEST(PosixNamesTest, EveryByteStringSurvivesTheRoundTrip) {
  std::mt19937 random(20310407);
  std::uniform_int_distribution<int> length(0, 12);
  // Mostly high bytes, where the decoding has its edges.
  const std::string alphabet =
      "a:\\*\x80\xBF\xC0\xC1\xC2\xC3\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF\x9F\xA0\x90\x8F";
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int i = length(random); i > 0; --i) {
      const auto pick = random() % (alphabet.size() + 4);
      bytes += pick < alphabet.size() ? alphabet[pick] : char(1 + random() % 255);
      if (bytes.back() == '/' || bytes.back() == '\0') bytes.back() = 'x';
    }
    const std::u16string text = platform::posix::NameFromNative(bytes);
    ASSERT_EQ(platform::posix::NativePath(text), bytes) << ShowText(text);
    // No unit of a name may read as a separator, colon, wildcard or quote.
    EXPECT_EQ(text.find_first_of(u"\\/:*?\"<>|"), std::u16string::npos) << ShowText(text);
  }
}

TEST(PosixNamesTest, ConversionTables) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  // Typed text: no character is mapped, stray bytes are kept.
  const Case typed[] = {
      {"/p", u"/p"},         {"C:\\Work\\", u"C:\\Work\\"},           {"a*b?\"", u"a*b?\""},
      {"\xFFx", u"\xDCFFx"}, {"\xEF\x80\xBA", u"\xDCEF\xDC80\xDCBA"},
  };
  for (const Case& c : typed) {
    SCOPED_TRACE(c.bytes);
    EXPECT_TEXT_EQ(platform::posix::TextFromUtf8(c.bytes), c.text);
  }
  // Layer paths: both separators are '/', U+0000 names nothing, lone
  // surrogates that were not bytes become U+FFFD.
  const Case paths[] = {
      {"/home/u/Game/inc", u"\\home\\u\\Game/inc"},
      {"a:b/x", u"a\uF03Ab\\x"},
      {"\xEF\xBF\xBDx\xEF\xBF\xBD\xFF", u"\xD800x\xDC10\xDCFF"},
      {"", std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : paths) {
    SCOPED_TRACE(ShowText(c.text));
    EXPECT_EQ(platform::posix::NativePath(c.text), c.bytes);
  }
  EXPECT_TEXT_EQ(platform::posix::PathFromNative("/x/a:b/\xFF"), u"\\x\\a\uF03Ab\\\xDCFF");
}

TEST(PosixListingTest, DotsFirstThenUpperCasedNamesInUnitOrder) {
  ScratchFolder dir;
  // Created in an order unlike the expected one. Upper-casing puts "_" and
  // "[" after the letters and "A.txt" before "a_b", which neither the raw
  // names nor lower-cased ones would do.
  for (const char16_t* name :
       {u"_x", u"b.pb", u"Zed", u"a_b", u"\u00E9", u"[y", u"A.txt", u"\u00E4.pb"})
    ASSERT_TRUE(WriteThroughLayer(dir / name, "x"));
  ASSERT_TRUE(platform::MakeFolder(dir / u"Mid"));

  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"*.*", entries), ListStatus::Opened);
  EXPECT_EQ(ListedNames(entries), (Names{u"./", u"../", u"A.txt", u"a_b", u"b.pb", u"Mid/", u"Zed",
                                         u"[y", u"_x", u"\u00E4.pb", u"\u00E9"}));
}

TEST(PosixNamesTest, MappedNamesRoundTripAndStayDistinct) {
  ScratchFolder dir;
  // U+F000 + a character that a path cannot hold is that character in a name;
  // each name must open again under exactly the name that the listing gives.
  const std::u16string names[] = {
      u"ab.pb",
      u"a\uF03Ab.pb",
      u"q\uF03F\uF02A\uF022\uF03C\uF03E\uF07C.txt",
      u"back\uF05Cslash",
  };
  for (const auto& name : names)
    ASSERT_TRUE(WriteThroughLayer(dir / name, "content of " + platform::posix::DisplayUtf8(name)));

  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"*.*", entries), ListStatus::Opened);
  ASSERT_EQ(entries.size(), 6u);
  for (std::size_t i = 2; i < entries.size(); ++i) {
    SCOPED_TRACE(ShowText(entries[i].name));
    EXPECT_NE(std::find(std::begin(names), std::end(names), entries[i].name), std::end(names));
    std::string content;
    ASSERT_TRUE(ReadThroughLayer(dir / entries[i].name, content));
    EXPECT_EQ(content, "content of " + platform::posix::DisplayUtf8(entries[i].name));
  }
  // A mapped character is no wildcard: only the name with a real "*" matches.
  FoundEntry entry;
  ASSERT_TRUE(platform::FindPath(dir / u"q\uF03F\uF02A*", entry));
  EXPECT_TEXT_EQ(entry.name, names[2]);
  EXPECT_FALSE(platform::FindPath(dir / u"q\uF03F\uF02Ax", entry));
}

TEST(PosixNamesTest, ArchiveNamesAreTheNamesOwnBytes) {
  struct Case {
    std::u16string name;
    std::string usual;
    std::string exact;
  };
  const Case cases[] = {
      // Slashes between folders, whichever separator the path held.
      {u"Game\\inc\\util.pbi", "Game/inc/util.pbi", "Game/inc/util.pbi"},
      {u"Game/inc\\util.pbi", "Game/inc/util.pbi", "Game/inc/util.pbi"},
      {u"a\uF03Ab.pb", "a:b.pb", "a:b.pb"},
      {u"\uF02A\uF03F\uF022\uF03C\uF03E\uF07C", "*?\"<>|", "*?\"<>|"},
      // A backslash of a name would read as a separator: U+F05C, or itself
      // in the exact form.
      {u"x\uF05Cy\\z", "x\xEF\x81\x9Cy/z", "x\\y/z"},
      {u"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // Bytes that were not text are those bytes again, in any folder.
      {u"bad\xDCFF\\\xDC80x", "bad\xFF/\x80x", "bad\xFF/\x80x"},
      {u"real\xDCEF\xDC81\xDC9C", "real\xEF\x81\x9C", "real\xEF\x81\x9C"},
      // Surrogates that no byte gave cannot be stored.
      {u"\xD83Dx\xDE00", "\xEF\xBF\xBDx\xEF\xBF\xBD", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {u"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.name));
    EXPECT_EQ(platform::ArchiveNameBytes(c.name, platform::EntryNameForm::Usual), c.usual);
    EXPECT_EQ(platform::ArchiveNameBytes(c.name, platform::EntryNameForm::Exact), c.exact);
  }
}

TEST(PosixFindPathTest, WildcardsTakeTheFirstInSortedOrder) {
  ScratchFolder dir;
  ASSERT_TRUE(WriteThroughLayer(dir / u"Gamma", "12345"));
  ASSERT_TRUE(platform::MakeFolder(dir / u"Game"));
  FoundEntry entry;
  ASSERT_TRUE(platform::FindPath(dir / u"Ga*", entry));  // GAME before GAMMA
  EXPECT_TEXT_EQ(entry.name, u"Game");
  EXPECT_TRUE(entry.isDirectory);
  ASSERT_TRUE(platform::FindPath(dir / u"*", entry));
  EXPECT_TEXT_EQ(entry.name, u".");
  EXPECT_TRUE(entry.isDirectory);
}

TEST(PosixTextCaseTest, UnicodeSimpleMappingOfTheSpecialLetters) {
  const CaseMapping rows[] = {
      // Final sigma uppers to sigma.
      {u"\u03C2", u"\u03A3", u"\u03C2"},
      // Dotted capital I lowers to i; dotless i uppers to I.
      {u"\u0130\u0131", u"\u0130I", u"i\u0131"},
  };
  for (const CaseMapping& row : rows) ExpectCaseMapping(row);
}

TEST(PosixFilesTest, AWalkLeavesTheKernelsFileSystemsOut) {
  struct statfs proc {
  }, sys{};
  if (statfs("/proc/self", &proc) != 0 || proc.f_type != PROC_SUPER_MAGIC ||
      statfs("/sys/kernel", &sys) != 0 || sys.f_type != SYSFS_MAGIC)
    GTEST_SKIP() << "no procfs and sysfs mounted at /proc and /sys";
  ScratchFolder dir;
  ASSERT_TRUE(WriteThroughLayer(dir / u"f.pb", "f"));
  ASSERT_EQ(symlink("/proc/self", NativeIn(dir, "self").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/status", NativeIn(dir, "status").c_str()), 0);
  ASSERT_EQ(symlink("/sys/kernel", NativeIn(dir, "kernel").c_str()), 0);
  ASSERT_EQ(symlink("f.pb", NativeIn(dir, "f-link").c_str()), 0);

  // On its own a listing shows what is there; a walk leaves the link to a
  // kernel file out and cannot enter the kernel's folders, however reached.
  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"*.*", entries), ListStatus::Opened);
  EXPECT_EQ(ListedNames(entries),
            (Names{u"./", u"../", u"f-link", u"f.pb", u"kernel/", u"self/", u"status"}));
  platform::Walk* walk = platform::BeginWalk();
  platform::Listing* listing = nullptr;
  FoundEntry entry;
  ASSERT_EQ(platform::OpenListing(dir / u"*.*", listing, entry, walk), ListStatus::Opened);
  entries = {entry};
  while (platform::NextListed(listing, entry)) entries.push_back(entry);
  EXPECT_EQ(ListedNames(entries), (Names{u"./", u"../", u"f-link", u"f.pb", u"kernel/", u"self/"}));
  for (const std::u16string& search :
       {dir / u"self\\*.*", dir / u"kernel\\*.*", std::u16string(u"\\proc\\*.*"),
        std::u16string(u"\\sys\\*.*")}) {
    SCOPED_TRACE(ShowText(search));
    platform::Listing* refused = nullptr;
    EXPECT_EQ(platform::OpenListing(search, refused, entry, walk), ListStatus::Failed);
    EXPECT_EQ(refused, nullptr);
  }
  platform::CloseListing(listing);
  platform::EndWalk(walk);
}

TEST(PosixFilesTest, LinksAreFollowedAndSpecialFilesAndDanglingLinksLeftOut) {
  ScratchFolder dir;
  ASSERT_TRUE(platform::MakeFolder(dir / u"real"));
  ASSERT_TRUE(WriteThroughLayer(dir / u"real\\f.pb", "12345"));
  ASSERT_EQ(symlink("real", NativeIn(dir, "dirlink").c_str()), 0);
  ASSERT_EQ(symlink("real/f.pb", NativeIn(dir, "filelink").c_str()), 0);
  // Nothing behind them: a missing target, a file taken for a folder, a loop.
  ASSERT_EQ(symlink("nowhere", NativeIn(dir, "dangling").c_str()), 0);
  ASSERT_EQ(symlink("real/f.pb/x", NativeIn(dir, "through-file").c_str()), 0);
  ASSERT_EQ(symlink("loop", NativeIn(dir, "loop").c_str()), 0);
  ASSERT_EQ(mkfifo(NativeIn(dir, "pipe").c_str(), 0644), 0);

  std::vector<FoundEntry> entries;
  ASSERT_EQ(ListThroughLayer(dir / u"*.*", entries), ListStatus::Opened);
  EXPECT_EQ(ListedNames(entries), (Names{u"./", u"../", u"dirlink/", u"filelink", u"real/"}));
  ASSERT_EQ(ListThroughLayer(dir / u"dirlink\\*.pb", entries), ListStatus::Opened);
  EXPECT_EQ(ListedNames(entries), Names{u"f.pb"});
  EXPECT_EQ(ListThroughLayer(dir / u"p*", entries), ListStatus::NothingMatches);

  struct Case {
    std::u16string name;
    bool found;
    bool isDirectory;
    std::int64_t size;
  };
  const Case cases[] = {
      {u"dirlink", true, true, 0},    {u"filelink", true, false, 5},
      {u"dangling", false, false, 0}, {u"through-file", false, false, 0},
      {u"loop", false, false, 0},     {u"dang*", false, false, 0},
      {u"pipe", false, false, 0},     {u"pi*", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.name));
    FoundEntry entry;
    ASSERT_EQ(platform::FindPath(dir / c.name, entry), c.found);
    if (c.found) {
      EXPECT_EQ(entry.isDirectory, c.isDirectory);
      EXPECT_EQ(entry.size, c.size);
    }
  }

  // A pipe neither blocks nor opens; a link to a file reads the file.
  EXPECT_EQ(platform::OpenForReading(dir / u"pipe"), nullptr);
  EXPECT_FALSE(platform::IsReplaceable(dir / u"pipe"));
  EXPECT_EQ(platform::CreateNewForWriting(dir / u"pipe"), nullptr);
  EXPECT_EQ(platform::OpenForReading(dir / u"dangling"), nullptr);
  std::string content;
  ASSERT_TRUE(ReadThroughLayer(dir / u"filelink", content));
  EXPECT_EQ(content, "12345");
  // Removing a link removes the link only.
  EXPECT_TRUE(platform::RemoveFile(dir / u"filelink"));
  FoundEntry entry;
  EXPECT_FALSE(platform::FindPath(dir / u"filelink", entry));
  EXPECT_TRUE(platform::FindPath(dir / u"real\\f.pb", entry));
}

TEST(PosixFilesTest, LinkLoopIsRefusedWhileTheOuterListingIsOpen) {
  ScratchFolder dir;
  ASSERT_TRUE(platform::MakeFolder(dir / u"top"));
  ASSERT_TRUE(platform::MakeFolder(dir / u"top\\sub"));
  ASSERT_EQ(symlink("..", NativeIn(dir, "top/sub/back").c_str()), 0);
  ASSERT_EQ(symlink(".", NativeIn(dir, "top/self").c_str()), 0);

  platform::Walk* walk = platform::BeginWalk();
  platform::Listing* top = nullptr;
  platform::Listing* sub = nullptr;
  platform::Listing* loop = nullptr;
  FoundEntry entry;
  ASSERT_EQ(platform::OpenListing(dir / u"top\\*.*", top, entry, walk), ListStatus::Opened);
  ASSERT_EQ(platform::OpenListing(dir / u"top\\sub\\*.*", sub, entry, walk), ListStatus::Opened);
  EXPECT_EQ(platform::OpenListing(dir / u"top\\sub\\back\\*.*", loop, entry, walk),
            ListStatus::Failed);
  EXPECT_EQ(platform::OpenListing(dir / u"top\\self\\*.*", loop, entry, walk), ListStatus::Failed);
  EXPECT_EQ(loop, nullptr);

  // Another walk, and a listing on its own, know nothing of this one.
  platform::Walk* other = platform::BeginWalk();
  std::vector<FoundEntry> entries;
  ASSERT_EQ(platform::OpenListing(dir / u"top\\sub\\back\\*.*", loop, entry, other),
            ListStatus::Opened);
  platform::CloseListing(loop);
  platform::EndWalk(other);
  ASSERT_EQ(ListThroughLayer(dir / u"top\\self\\*.*", entries), ListStatus::Opened);
  EXPECT_EQ(ListedNames(entries), (Names{u"./", u"../", u"self/", u"sub/"}));

  platform::CloseListing(sub);
  platform::CloseListing(top);
  platform::EndWalk(walk);
  // A new walk lists the same folder again.
  ASSERT_EQ(ListThroughLayer(dir / u"top\\sub\\back\\*.*", entries), ListStatus::Opened);
  EXPECT_EQ(ListedNames(entries), (Names{u"./", u"../", u"self/", u"sub/"}));
}

// A link named like a file to clean up must not lend its target the clean-up:
// every permission change and removal acts on the link itself.
TEST(PosixFilesTest, LinksAreNeverActedThrough) {
  struct Case {
    const char* what;
    bool (*act)(const std::u16string&);
    bool result;
    bool linkRemoved;
  };
  const Case cases[] = {
      {"MakeWritable", platform::MakeWritable, false, false},
      {"RemoveFile", platform::RemoveFile, true, true},
      {"RemoveAbandonedFile", platform::RemoveAbandonedFile, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    ASSERT_EQ(mkdir(NativeIn(dir, "elsewhere").c_str(), 0755), 0);
    ASSERT_TRUE(MakeNativeFile(NativeIn(dir, "elsewhere/secret"), "kept"));
    ASSERT_EQ(chmod(NativeIn(dir, "elsewhere/secret").c_str(), 0444), 0);
    ASSERT_EQ(symlink("elsewhere/secret", NativeIn(dir, "x.zip.partial").c_str()), 0);
    ASSERT_EQ(symlink("gone", NativeIn(dir, "dangling.zip.partial").c_str()), 0);

    EXPECT_EQ(c.act(dir / u"x.zip.partial"), c.result);
    EXPECT_EQ(c.act(dir / u"dangling.zip.partial"), c.result);
    struct stat info {};
    ASSERT_EQ(stat(NativeIn(dir, "elsewhere/secret").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    std::string content;
    ASSERT_TRUE(ReadThroughLayer(dir / u"elsewhere\\secret", content));
    EXPECT_EQ(content, "kept");
    for (const char* link : {"x.zip.partial", "dangling.zip.partial"})
      EXPECT_EQ(lstat(NativeIn(dir, link).c_str(), &info) != 0, c.linkRemoved) << link;
  }
}

// Within one walk a link leads only into a folder not listed before, however
// it was reached; real folders are listed as they come.
TEST(PosixFilesTest, WalkFollowsALinkOnlyIntoAFolderNotListedBefore) {
  ScratchFolder dir;
  for (const char* name : {"top", "top/a", "top/c", "top/c/inner"})
    ASSERT_EQ(mkdir(NativeIn(dir, name).c_str(), 0755), 0);
  ASSERT_EQ(symlink("a", NativeIn(dir, "top/b").c_str()), 0);
  ASSERT_EQ(symlink("c", NativeIn(dir, "top/d").c_str()), 0);
  ASSERT_EQ(symlink("../a", NativeIn(dir, "top/c/to-a").c_str()), 0);

  platform::Walk* walk = platform::BeginWalk();
  platform::Listing* top = nullptr;
  FoundEntry first;
  ASSERT_EQ(platform::OpenListing(dir / u"top\\*.*", top, first, walk), ListStatus::Opened);
  struct Step {
    std::u16string searchText;
    ListStatus status;
  };
  const Step steps[] = {
      {u"top\\a\\*.*", ListStatus::Opened},         // real
      {u"top\\b\\*.*", ListStatus::Failed},         // a link to a folder listed before
      {u"top\\c\\to-a\\*.*", ListStatus::Failed},   // the same, from elsewhere
      {u"top\\d\\*.*", ListStatus::Opened},         // a link to a folder not listed yet
      {u"top\\d\\inner\\*.*", ListStatus::Opened},  // a real folder below it
      {u"top\\c\\*.*", ListStatus::Opened},         // real folders are listed again
      {u"top\\c\\inner\\*.*", ListStatus::Opened},   {u"top\\d\\*.*", ListStatus::Failed},
      {u"top\\a\\*.pb", ListStatus::NothingMatches},  // real, nothing in it
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(ShowText(step.searchText));
    platform::Listing* listing = nullptr;
    FoundEntry entry;
    EXPECT_EQ(platform::OpenListing(dir / step.searchText, listing, entry, walk), step.status);
    platform::CloseListing(listing);
  }
  platform::CloseListing(top);
  platform::EndWalk(walk);
  // A new walk starts afresh.
  std::vector<FoundEntry> entries;
  EXPECT_EQ(ListThroughLayer(dir / u"top\\b\\*.*", entries), ListStatus::Opened);
}

TEST(PosixFilesTest, SizesAre64Bit) {
  ScratchFolder dir;
  const std::int64_t size = (std::int64_t(5) << 30) + 3;
  ASSERT_TRUE(MakeNativeFile(NativeIn(dir, "huge"), ""));
  ASSERT_EQ(truncate(NativeIn(dir, "huge").c_str(), size), 0);  // sparse
  FoundEntry entry;
  ASSERT_TRUE(platform::FindPath(dir / u"huge", entry));
  EXPECT_EQ(entry.size, size);
  ASSERT_TRUE(platform::FindPath(dir / u"hu?e", entry));
  EXPECT_EQ(entry.size, size);
  platform::File* file = platform::OpenForReading(dir / u"huge");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::FileSize(file), size);
  platform::CloseFile(file);
}

// How many pages of [first, first + count) of a file are in memory.
std::size_t ResidentPages(int fd, std::size_t fileSize, std::size_t first, std::size_t count) {
  void* map = mmap(nullptr, fileSize, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  std::vector<unsigned char> state(fileSize / 4096 + 1);
  std::size_t resident = 0;
  if (mincore(map, fileSize, state.data()) == 0) {
    for (std::size_t page = first; page < first + count; ++page) resident += state[page] & 1;
  }
  munmap(map, fileSize);
  return resident;
}

// How many descriptors the process has open (without /proc, which a test
// may have hidden).
int OpenDescriptors() {
  int open = 0;
  for (int fd = 0; fd < 1024; ++fd) open += fcntl(fd, F_GETFD) != -1;
  return open;
}

TEST(PosixFilesTest, ReadHintFetchesTheRangeIntoMemory) {
  ScratchFolder dir;
  constexpr std::size_t kSize = 4 << 20;
  ASSERT_TRUE(MakeNativeFile(NativeIn(dir, "cold"), std::string(kSize, 'c')));
  const int fd = open(NativeIn(dir, "cold").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Written back and dropped from memory, the file is as after a restart.
  ASSERT_EQ(fdatasync(fd), 0);
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  if (ResidentPages(fd, kSize, 0, kSize / 4096) != 0) {
    close(fd);
    GTEST_SKIP() << "this file system keeps the pages of a file in memory";
  }

  // 1 MiB from 512 KiB on: more than the smallest read-ahead window, which
  // the system fetches at most per request.
  platform::File* file = platform::OpenForReading(dir / u"cold");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::HintWillRead(file, 512 << 10, 1 << 20), 1 << 20);
  const std::size_t first = (512 << 10) / 4096, count = (1 << 20) / 4096;
  std::size_t resident = 0;
  for (int attempt = 0; attempt < 500 && resident < count; ++attempt) {
    resident = ResidentPages(fd, kSize, first, count);
    if (resident < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(resident, count);
  platform::CloseFile(file);

  // Asked for by path, the file's first bytes come in the same way, and the
  // file is not left open.
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ASSERT_EQ(ResidentPages(fd, kSize, 0, kSize / 4096), 0u);
  const int before = OpenDescriptors();
  EXPECT_EQ(platform::HintWillReadFile(dir / u"cold", 1 << 20), 1 << 20);
  EXPECT_EQ(OpenDescriptors(), before);
  resident = 0;
  for (int attempt = 0; attempt < 500 && resident < count; ++attempt) {
    resident = ResidentPages(fd, kSize, 0, count);
    if (resident < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(resident, count);
  close(fd);
}

TEST(PosixFilesTest, ReadOnlyMeansNoWriteBitForAnyUser) {
  ScratchFolder dir;
  struct Case {
    mode_t mode;
    bool readOnly;
  };
  const Case cases[] = {{0444, true},  {0000, true},  {0555, true},
                        {0644, false}, {0464, false}, {0446, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::u16string path = dir / u"f";
    ASSERT_TRUE(MakeNativeFile(NativeIn(dir, "f"), "x"));
    ASSERT_EQ(chmod(NativeIn(dir, "f").c_str(), c.mode), 0);
    EXPECT_EQ(platform::IsReplaceable(path), !c.readOnly);
    EXPECT_EQ(platform::RemoveFile(path), !c.readOnly);
    if (c.readOnly) {
      // Write permission for the owner, nothing else changed.
      EXPECT_TRUE(platform::MakeWritable(path));
      struct stat info {};
      ASSERT_EQ(stat(NativeIn(dir, "f").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.mode | S_IWUSR);
      EXPECT_TRUE(platform::RemoveFile(path));
    }
  }
}

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Another process's clean-up leaves a file this one writes, until the writer
// is gone, however it ended.
TEST(PosixFilesTest, AFileBeingWrittenIsMarkedForOtherProcesses) {
  ScratchFolder dir;
  const std::u16string path = dir / u"x.zip.partial";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    const char got = platform::CreateNewForWriting(path) != nullptr ? 'y' : 'n';
    (void)!write(ready[1], &got, 1);
    while (true) pause();
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 'y');
  EXPECT_FALSE(platform::RemoveAbandonedFile(path));
  struct stat info {};
  EXPECT_EQ(lstat(NativeIn(dir, "x.zip.partial").c_str(), &info), 0);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_TRUE(platform::RemoveAbandonedFile(path));
  EXPECT_NE(lstat(NativeIn(dir, "x.zip.partial").c_str(), &info), 0);
  close(ready[0]);
  close(ready[1]);
}

// A clean-up may open a new file before its writer has marked it; the writer
// must then not go on writing a file that the clean-up removes. Every file
// written here must reach its final name while another process keeps
// cleaning.
TEST(PosixFilesTest, CreatingAFileRacesNoCleanUp) {
  ScratchFolder dir;
  const std::u16string partial = dir / u"x.zip.partial";
  const pid_t cleaner = fork();
  if (cleaner == 0) {
    while (true) platform::RemoveAbandonedFile(partial);
  }
  int failures = 0;
  for (int i = 0; i < 1500; ++i) {
    platform::File* file = platform::CreateNewForWriting(partial);
    if (file == nullptr) {
      ++failures;
      continue;
    }
    const bool written = platform::WriteToFile(file, "data", 4);
    if (!platform::CloseAndRename(file, partial, dir / u"x.zip") || !written) ++failures;
  }
  kill(cleaner, SIGKILL);
  waitpid(cleaner, nullptr, 0);
  EXPECT_EQ(failures, 0);
  std::string content;
  ASSERT_TRUE(ReadThroughLayer(dir / u"x.zip", content));
  EXPECT_EQ(content, "data");
}

// Checks what a new file for writing must be wherever it is made, in the
// folder `layer` (the layer's path) = `native`; returns what went wrong, a
// line each.
std::string CheckNewFilesIn(const std::u16string& layer, const std::string& native) {
  std::string failures;
  const auto fail = [&failures](const std::string& what) { failures += what + "\n"; };
  const int openBefore = OpenDescriptors();
  const auto octal = [](mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%03o", unsigned(mode));
    return std::string(text);
  };
  const mode_t kept = umask(0);
  for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    umask(mask);
    const std::string name = "m" + octal(mask);
    const std::u16string partial =
        layer + u"\\" + platform::posix::PathFromNative(name + ".partial");
    const std::u16string final = layer + u"\\" + platform::posix::PathFromNative(name + ".zip");
    platform::File* file = platform::CreateNewForWriting(partial);
    if (file == nullptr) {
      fail("umask " + octal(mask) + ": not created");
      continue;
    }
    struct stat info {};
    if (lstat((native + "/" + name + ".partial").c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      fail("umask " + octal(mask) + ": no regular file under the name");
    else if ((info.st_mode & 07777) != (0666 & ~mask))
      fail("umask " + octal(mask) + ": mode " + octal(info.st_mode & 07777));
    if (platform::RemoveAbandonedFile(partial))
      fail("umask " + octal(mask) + ": a clean-up removed the file being written");
    const bool written = platform::WriteToFile(file, "data", 4);
    std::string content;
    if (!platform::CloseAndRename(file, partial, final) || !written ||
        !ReadThroughLayer(final, content) || content != "data")
      fail("umask " + octal(mask) + ": not written and renamed");
  }
  umask(kept);

  // A name that exists is never taken over: neither a file nor a link, which
  // is not followed either.
  if (!MakeNativeFile(native + "/taken", "kept") ||
      symlink("gone", (native + "/link").c_str()) != 0)
    return failures + "could not make the names that exist\n";
  for (const char16_t* name : {u"taken", u"link"}) {
    platform::File* file = platform::CreateNewForWriting(layer + u"\\" + name);
    if (file != nullptr) {
      fail("created over " + platform::posix::NativePath(name));
      platform::CloseFile(file);
    }
  }
  std::string content;
  if (!ReadThroughLayer(layer + u"\\taken", content) || content != "kept")
    fail("the file that existed changed");
  struct stat info {};
  if (lstat((native + "/link").c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
      lstat((native + "/gone").c_str(), &info) == 0)
    fail("the link that existed changed, or was followed");
  if (OpenDescriptors() != openBefore) fail("descriptors left open");
  return failures;
}

// Readies a place in a child process's own mount namespace; empty once ready,
// else why it cannot be.
using PlaceSetup = std::string (*)(const ScratchFolder& dir);

// Runs CheckNewFilesIn in a child process after `setup`, in `sub` (a folder
// of `dir`, or dir itself when empty); the test is skipped when the place
// cannot be made here.
void ExpectNewFilesRightIn(PlaceSetup setup, const std::string& sub) {
  ScratchFolder dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const std::string unready = setup(dir);
    const std::u16string layer =
        sub.empty() ? dir.root : dir / platform::posix::PathFromNative(sub);
    const std::string report =
        unready.empty() ? CheckNewFilesIn(layer, dir.Native(sub).string()) : unready;
    (void)!write(out[1], report.data(), report.size());
    _exit(unready.empty() ? 0 : 2);
  }
  close(out[1]);
  std::string report;
  char buffer[512];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) report.append(buffer, got);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << report;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "");
}

// A mount namespace of the process's own, whose mounts stay in it.
std::string OwnMounts() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "no mount namespace of its own (needs root)";
  return "";
}

TEST(PosixFilesTest, NewFileHasItsModeAndNeverTakesAName) {
  ExpectNewFilesRightIn([](const ScratchFolder&) { return std::string(); }, "");
}

// Without /proc the unnamed file cannot be linked: files are made the plain way.
TEST(PosixFilesTest, NewFileWithoutProcHasItsModeAndNeverTakesAName) {
  ExpectNewFilesRightIn(
      [](const ScratchFolder&) {
        std::string unready = OwnMounts();
        if (unready.empty() && mount("none", "/proc", "tmpfs", 0, "size=16k") != 0)
          unready = "/proc could not be hidden";
        if (unready.empty() && access("/proc/self/fd", F_OK) == 0) unready = "/proc still there";
        return unready;
      },
      "");
}

// A FUSE file system without unnamed files: files are made the plain way.
TEST(PosixFilesTest, NewFileOnAFileSystemWithoutUnnamedFilesHasItsModeAndNeverTakesAName) {
  ExpectNewFilesRightIn(
      [](const ScratchFolder& dir) {
        const std::string real = dir.Native("real").string(), mounted = dir.Native("mnt").string();
        if (mkdir(real.c_str(), 0755) != 0 || mkdir(mounted.c_str(), 0755) != 0)
          return std::string("no folders to mount");
        std::string unready = OwnMounts();
        if (!unready.empty()) return unready;
        const pid_t server = fork();
        if (server == 0) {
          prctl(PR_SET_PDEATHSIG, SIGKILL);  // goes with the test's child
          execlp("bindfs", "bindfs", "-f", real.c_str(), mounted.c_str(), nullptr);
          _exit(127);
        }
        // Waits for the mount, or for bindfs to give up.
        struct stat below {};
        struct stat above {};
        stat(real.c_str(), &below);
        for (int tries = 0; tries < 1000; ++tries) {
          if (stat(mounted.c_str(), &above) == 0 && above.st_dev != below.st_dev) break;
          if (waitpid(server, nullptr, WNOHANG) == server)
            return std::string("bindfs is missing or cannot mount here");
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (above.st_dev == below.st_dev) return std::string("bindfs did not mount");
        const int unnamed = open(mounted.c_str(), O_TMPFILE | O_WRONLY, 0666);
        if (unnamed >= 0) {
          close(unnamed);
          return std::string("this FUSE makes unnamed files");
        }
        return std::string();
      },
      "mnt");
}

std::u16string UniqueLockName() {
  return u"Quillfort test lock " + platform::posix::TextFromUtf8(std::to_string(getpid()));
}

TEST(PosixLockTest, HeldAcrossProcessesUntilTheHolderDies) {
  const std::u16string name = UniqueLockName();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    bool exists = true;
    const char got = platform::CreateNamedLock(name, exists) != nullptr && !exists ? 'y' : 'n';
    (void)!write(ready[1], &got, 1);
    while (true) pause();
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 'y');

  bool exists = false;
  platform::NamedLock* handle = platform::CreateNamedLock(name, exists);
  EXPECT_NE(handle, nullptr);
  EXPECT_TRUE(exists);
  platform::CloseNamedLock(handle);
  // The lock is per user: another user takes its own.
  if (geteuid() == 0) {
    const int status = InChild([&] {
      if (setuid(65534) != 0) return 2;
      bool other = true;
      return platform::CreateNamedLock(name, other) != nullptr && !other ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Killed without any chance to clean up, the holder leaves nothing behind.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  handle = platform::CreateNamedLock(name, exists);
  EXPECT_NE(handle, nullptr);
  EXPECT_FALSE(exists);
  platform::CloseNamedLock(handle);
  close(ready[0]);
  close(ready[1]);
}

TEST(PosixLockTest, OfManyStartedTogetherExactlyOneGetsTheLock) {
  const std::u16string name = UniqueLockName() + u" race";
  int go[2], results[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(done), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(done[1]);
      char c;
      (void)!read(go[0], &c, 1);  // returns when the parent closes its end
      bool exists = true;
      const char got = platform::CreateNamedLock(name, exists) != nullptr && !exists ? 'y' : 'n';
      (void)!write(results[1], &got, 1);
      (void)!read(done[0], &c, 1);  // hold the lock until all have tried
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[1]);
  int owners = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    char got = 0;
    ASSERT_EQ(read(results[0], &got, 1), 1);
    owners += got == 'y';
  }
  close(done[1]);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  EXPECT_EQ(owners, 1);
  close(go[0]);
  close(results[0]);
  close(results[1]);
  close(done[0]);
}

TEST(PosixProcessTest, StartProcessPreparesTextSignalsAndArguments) {
  const int status = InChild([] {
    // Each argument arrives exactly as given: no quote groups, ends or
    // escapes anything, and an empty one keeps its place.
    std::vector<std::string> given = {
        "/opt/my tools/q", "/p",   "\"abc", "a\"b", "\"a\"b", "my \"game\"/", "",     "  ",
        "C:\\Work\\",      "\\\"", "a\tb",  "\"",   "\"\"",   "caf\xC3\xA9",  "\xFF", "/silent"};
    const std::vector<std::u16string> expected = {
        u"/p",   u"\"abc", u"a\"b", u"\"a\"b", u"my \"game\"/", u"",       u"  ",     u"C:\\Work\\",
        u"\\\"", u"a\tb",  u"\"",   u"\"\"",   u"caf\u00E9",    u"\xDCFF", u"/silent"};
    std::vector<char*> argv;
    for (std::string& arg : given) argv.push_back(arg.data());
    argv.push_back(nullptr);
    platform::StartProcess(static_cast<int>(given.size()), argv.data());
    int failures = 0;
    const platform::CommandLine line = platform::ProcessCommandLine();
    if (line.isOneLine || line.arguments != expected) failures |= 1;
    if (std::string(nl_langinfo(CODESET)) != "UTF-8") failures |= 2;
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    if (action.sa_handler != SIG_IGN) failures |= 4;
    sigaction(SIGXFSZ, nullptr, &action);
    if (action.sa_handler != SIG_IGN) failures |= 8;
    return failures;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixConsoleTest, ColoursMapToAnsi) {
  struct Case {
    unsigned attribute;
    std::string sequence;
  };
  const Case cases[] = {
      {8, "\x1b[90;40m"},      // dark grey
      {7, "\x1b[37;40m"},      // light grey
      {12, "\x1b[91;40m"},     // bright red
      {14, "\x1b[93;40m"},     // yellow
      {1, "\x1b[34;40m"},      // blue
      {2, "\x1b[32;40m"},      // green
      {4, "\x1b[31;40m"},      // red
      {0x1F, "\x1b[97;44m"},   // white on blue
      {0xC0, "\x1b[30;101m"},  // black on bright red
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(platform::posix::AnsiColourSequence(c.attribute), c.sequence);
  }
}

// Puts `fd` in the place of a standard descriptor until destroyed.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
  ~Redirect() {
    dup2(saved_, target_);
    close(saved_);
  }

 private:
  int target_;
  int saved_;
};

std::string Drain(int fd) {
  std::string out;
  char buffer[4096];
  pollfd poller{fd, POLLIN, 0};
  while (poll(&poller, 1, 200) == 1 && (poller.revents & POLLIN)) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, std::size_t(n));
  }
  return out;
}

TEST(PosixConsoleTest, StreamsThatAreNoTerminal) {
  int out[2], in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "xyz", 3), 3);
  close(in[1]);
  bool consoleWrite, streamWrite, consoleRead;
  std::u16string line;
  char buffer[16];
  std::size_t got1 = 0, got2 = 0;
  platform::StreamRead read1, read2;
  {
    Redirect stdoutToPipe(STDOUT_FILENO, out[1]);
    Redirect stdinFromPipe(STDIN_FILENO, in[0]);
    platform::SetConsoleTitleText(u"title");
    platform::SetConsoleAttribute(12);
    consoleWrite = platform::WriteConsoleText(u"console");
    streamWrite = platform::WriteStandardOutput("a\0b", 3);
    platform::WriteDiagnosticOutput("+diag", 5);
    platform::FlushStandardOutput();
    consoleRead = platform::ReadConsoleLine(line);
    read1 = platform::ReadStandardInput(buffer, sizeof buffer, got1);
    read2 = platform::ReadStandardInput(buffer + got1, sizeof buffer - got1, got2);
  }
  close(out[1]);
  // Colours, title and the console write leave the stream alone.
  EXPECT_FALSE(consoleWrite);
  EXPECT_TRUE(streamWrite);
  EXPECT_EQ(Drain(out[0]), std::string("a\0b+diag", 8));
  EXPECT_FALSE(consoleRead);
  EXPECT_EQ(read1, platform::StreamRead::Data);
  EXPECT_EQ(std::string(buffer, got1), "xyz");
  EXPECT_EQ(read2, platform::StreamRead::End);
  EXPECT_EQ(got2, 0u);
  close(out[0]);
  close(in[0]);
}

TEST(PosixConsoleTest, OutputLineHasNamesAsOnDiskAndIsShownOnATerminal) {
  // A mapped colon, a stray byte, a name's own U+F05C (held as its bytes).
  const std::u16string text = u"since a\uF03Ab \xDCFF\u2014 \x1b[31m\u009B\u00E9\xDCEF\xDC81\xDC9C";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  bool toPipe;
  {
    Redirect stdoutToPipe(STDOUT_FILENO, out[1]);
    toPipe = platform::WriteOutputLine(text);
  }
  close(out[1]);
  EXPECT_TRUE(toPipe);
  // A pipe gets the text as it is, names in their very bytes.
  EXPECT_EQ(Drain(out[0]), "since a:b \xFF\xE2\x80\x94 \x1b[31m\xC2\x9B\xC3\xA9\xEF\x81\x9C\n");
  close(out[0]);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal";
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct termios raw {};
  ASSERT_EQ(tcgetattr(terminal, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
  bool toTerminal;
  {
    Redirect stdoutToTerminal(STDOUT_FILENO, terminal);
    toTerminal = platform::WriteOutputLine(text);
  }
  EXPECT_TRUE(toTerminal);
  // Control characters, C1 ones too, show as they do in the report.
  // A byte that is not UTF-8 shows as U+FFFD.
  EXPECT_EQ(Drain(master), "since a:b \xEF\xBF\xBD\xE2\x80\x94 ^[[31mM-^[\xC3\xA9\xEF\x81\x9C\n");
  close(terminal);
  close(master);

  // Without standard output the line goes nowhere.
  const int saved = dup(STDOUT_FILENO);
  close(STDOUT_FILENO);
  const bool toNothing = platform::WriteOutputLine(u"lost");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_FALSE(toNothing);
}

TEST(PosixConsoleTest, TerminalGetsUtf8ColoursTitleAndAnEchoedLine) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal";
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // Start from raw mode, so that the line mode must come from the layer.
  struct termios raw {};
  ASSERT_EQ(tcgetattr(terminal, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);

  bool written, readLine;
  std::u16string line;
  std::atomic<bool> done{false};
  std::thread typist([master, &done] {
    // In two pieces: only line mode makes one read wait for the whole line.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    (void)!write(master, "typed ", 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)!write(master, "\xC3\xA9\r", 3);
    // Should the carriage return not end the line, end it anyway rather
    // than hang; the line then fails its check.
    for (int i = 0; i < 40 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) (void)!write(master, "!\n", 2);
  });
  {
    Redirect stdoutToTerminal(STDOUT_FILENO, terminal);
    Redirect stdinFromTerminal(STDIN_FILENO, terminal);
    platform::SetConsoleTitleText(u"Quillfort \uF03A\n");
    platform::SetConsoleTitleText(u"second");
    platform::SetConsoleAttribute(12);
    platform::WriteDiagnosticOutput("diag", 4);  // not for a terminal
    written = platform::WriteConsoleText(u"a\uF03Ab \xDCFF\r\n");
    readLine = platform::ReadConsoleLine(line);
    done = true;
    platform::RestoreConsole();
    // Nothing is left to undo a second time.
    platform::RestoreConsole();
  }
  typist.join();
  struct termios after {};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  const std::string shown = Drain(master);
  close(terminal);
  close(master);

  EXPECT_TRUE(written);
  EXPECT_TRUE(readLine);
  EXPECT_TEXT_EQ(line, u"typed \u00E9");
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), 0u) << "the terminal's mode is restored";
  // The terminal's title is pushed once, before the first title of ours,
  // and popped with the colours' reset at the end.
  const std::string expected =
      "\x1b[22;0t\x1b]0;Quillfort :^J\x07\x1b]0;second\x07\x1b[91;40ma:b \xEF\xBF\xBD\r\n";
  EXPECT_EQ(shown.substr(0, expected.size()), expected);
  const std::size_t echo = shown.find("typed \xC3\xA9", expected.size());
  ASSERT_NE(echo, std::string::npos) << "echoed";
  const std::string restore = "\x1b[0m\x1b[23;0t";
  EXPECT_EQ(shown.find("\x1b", echo), shown.size() - restore.size()) << "one restore, at the end";
  EXPECT_EQ(shown.substr(shown.size() - restore.size()), restore);
}

TEST(PosixConsoleTest, ControlCharactersBecomeVisible) {
  struct Case {
    std::u16string text;
    std::u16string shown;
  };
  const Case cases[] = {
      {u"plain text \u00E9 \U0001F600", u"plain text \u00E9 \U0001F600"},
      {u"x\x1b[2J\x1b]0;PWNED\ay", u"x^[[2J^[]0;PWNED^Gy"},
      {u"line\nfeed\rreturn\ttab", u"line^Jfeed^Mreturn^Itab"},
      {std::u16string(u"nul\0end", 7), u"nul^@end"},
      // The last C0 control and the first and last printable ASCII.
      {u"\x1f \x20~", u"^_  ~"},
      {u"del\x7f", u"del^?"},
      // C1: U+0080 to U+009F (CSI, OSC, NEL among them); U+00A0 is printable.
      {u"\u0080\u0085\u009B\u009D\u009F\u00A0", u"M-^@M-^EM-^[M-^]M-^_\u00A0"},
      // Mapped characters and stray bytes are left to the display encoding.
      {u"a\uF03Ab\xDCFF", u"a\uF03Ab\xDCFF"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.text));
    EXPECT_TEXT_EQ(platform::ConsoleVisibleText(c.text), c.shown);
  }
}

TEST(PosixConsoleTest, RedirectedTextIsWellFormedWithNamesAsOnDisk) {
  struct Case {
    std::u16string text;
    std::u16string written;
  };
  const Case cases[] = {
      {u"\\home\\a\uF03Ab\uF05Cc\uF02A\uF03F\uF022\uF03C\uF03E\uF07C.pb",
       u"\\home\\a:b\\c*?\"<>|.pb"},
      // Stray bytes and every other lone surrogate; a pair stays a pair.
      {u"x\xDC80\xDCFF\xDC41\xD800y\xD83D\xDE00", u"x\uFFFD\uFFFD\uFFFD\uFFFDy\U0001F600"},
      // A name's own U+F05C, held as its three bytes, is that character;
      // bytes that would spell a C1 control or are cut short are not.
      {u"a\xDCEF\xDC81\xDC9C"
       u"b",
       u"a\uF05Cb"},
      {u"\xDCFF\xDCEF\xDC81\xDC9C\xDCEF\xDC81", u"\uFFFD\uF05C\uFFFD\uFFFD"},
      {u"\xDCC2\xDC9B", u"\uFFFD\uFFFD"},
      // U+F0xx of a character that is not mapped is an ordinary character.
      {u"\uF041\uF000", u"\uF041\uF000"},
      // Control characters are left as they are: the stream is not a terminal.
      {u"a\x1b\nb", u"a\x1b\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.text));
    EXPECT_TEXT_EQ(platform::RedirectedText(c.text), c.written);
  }
}

TEST(PosixConsoleTest, ShownPathsAreLinuxPaths) {
  struct Case {
    std::u16string path;
    std::u16string shown;
  };
  const Case cases[] = {
      {u"\\tmp\\work\\proj\\locked.txt", u"/tmp/work/proj/locked.txt"},
      {u"\\srv\\p\\_backups\\", u"/srv/p/_backups/"},
      {u"\\", u"/"},
      {u"rel\\a\uF03Ab", u"rel/a\uF03Ab"},
      // A backslash within a name is held mapped and stays a backslash when
      // shown; so does one written as its bytes.
      {u"\\p\\x\uF05Cy", u"/p/x\uF05Cy"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowText(c.path));
    EXPECT_TEXT_EQ(platform::ShownPath(c.path), c.shown);
  }
  EXPECT_TEXT_EQ(platform::RedirectedText(platform::ShownPath(u"\\p\\x\uF05Cy\xDCEF\xDC81\xDC9C")),
                 u"/p/x\\y\uF05C");
}

// The handler of the child below: reports each event on a pipe; handles the
// first one, leaves the rest to the default action.
int g_eventPipe = -1;
int g_eventsSeen = 0;
bool ReportingHandler(int event) {
  const char code = static_cast<char>(event);
  (void)!write(g_eventPipe, &code, 1);
  return g_eventsSeen++ == 0;
}

TEST(PosixConsoleTest, SignalsReachTheHandlerOnItsThreadAndThenEndTheProcess) {
  struct Case {
    int first;  // handled: the process goes on
    int firstEvent;
    int second;  // not handled: the process ends by this signal
    int secondEvent;
  };
  const Case cases[] = {
      {SIGQUIT, platform::kCtrlBreak, SIGINT, platform::kCtrlC},
      {SIGINT, platform::kCtrlC, SIGHUP, platform::kConsoleClose},
      {SIGHUP, platform::kConsoleClose, SIGTERM, platform::kShutDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    int events[2];
    ASSERT_EQ(pipe(events), 0);
    const pid_t child = fork();
    if (child == 0) {
      g_eventPipe = events[1];
      platform::SetConsoleHandler(ReportingHandler);
      (void)!write(events[1], "r", 1);
      while (true) sleep(1);  // blocked signals never interrupt this
    }
    char got = 0;
    ASSERT_EQ(read(events[0], &got, 1), 1);
    ASSERT_EQ(got, 'r');
    kill(child, c.first);
    ASSERT_EQ(read(events[0], &got, 1), 1);
    EXPECT_EQ(got, c.firstEvent);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "still running";
    kill(child, c.second);
    ASSERT_EQ(read(events[0], &got, 1), 1);
    EXPECT_EQ(got, c.secondEvent);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && ended == 0; ++i) {
      ended = waitpid(child, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      ADD_FAILURE() << "the unhandled signal did not end the process";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.second) << status;
    close(events[0]);
    close(events[1]);
  }
}

}  // namespace
