// How typed paths, the root and entry names come out on POSIX: a typed path
// is mapped as names from a listing are, "/" is a drive root, and every file
// keeps an entry name of its own, flagged as UTF-8 only where it is.
#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_name.h"
#include "archive/archive_writer.h"
#include "platform/entry_names.h"
#include "platform/files.h"
#include "platform/name_rules.h"
#include "run/path_helpers.h"
#include "run/project.h"
#include "run/source_collection.h"
#include "u16_display.h"
#include "zip_records.h"

namespace {

using platform::EntryNameForm;

struct TextCase {
  std::u16string input;
  std::u16string expected;
};

TEST(TypedPathTest, OnlyTheSlashSeparatesAndNamesAreMappedAsListed) {
  const TextCase cases[] = {
      {u"/home/u/T/a|b/tool.pb", u"\\home\\u\\T\\a\uF07Cb\\tool.pb"},
      {u"/home/u/v1:2/", u"\\home\\u\\v1\uF03A2"},
      // Relative: "a:b" is a folder name, not a drive.
      {u"a:b", u"a\uF03Ab"},
      {u"C:\\Work\\Game", u"C\uF03A\uF05CWork\uF05CGame"},
      {u"q?*\"<>.pb", u"q\uF03F\uF02A\uF022\uF03C\uF03E.pb"},
      // Bytes that were not text stay those bytes; a real U+F03A is held as
      // its bytes, as a listing holds it.
      {u"x\xDCFF/y", u"x\xDCFF\\y"},
      {u"\xDCEF\xDC80\xDCBA", u"\xDCEF\xDC80\xDCBA"},
      // The root is a single separator, however it is written.
      {u"/", u"\\"},
      {u"///", u"\\"},
      {u"/tmp/..", u"\\"},
      {u"", u""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(ShowText(c.input));
    EXPECT_TEXT_EQ(SourcePathFromTyped(c.input), c.expected);
  }
  // A relative "." names the current folder, wherever that is.
  EXPECT_TEXT_EQ(SourcePathFromTyped(u"."), platform::FullPath(u"."));
}

TEST(TypedPathTest, LabelsFromANameSeeItsCharactersAsTyped) {
  EXPECT_TEXT_EQ(platform::PlainName(u"a\uF03Ab\uF05C\uF07C.pb"), u"a:b\\|.pb");
  // Stray bytes and other private-use characters stay.
  EXPECT_TEXT_EQ(platform::PlainName(u"\xDCFF\uF041"), u"\xDCFF\uF041");
}

TEST(ArchiveNamePosixTest, ALabelWithAMappedCharacterIsNoNameARunWrites) {
  // A listing hands `RELEASE: V1` over as RELEASE U+F03A V1; a run cleans a
  // typed or file-given ':' to '_' and never writes that name.
  const Text stamp = u"(2031-04-07) 09-05-03 [PJ] \u2014 ";
  for (const Text mapped :
       {u"\uF05C", u"\uF03A", u"\uF02A", u"\uF03F", u"\uF022", u"\uF03C", u"\uF03E", u"\uF07C"}) {
    SCOPED_TRACE(ShowText(mapped));
    ArchiveName parsed;
    EXPECT_FALSE(ParseArchiveName(stamp + u"RELEASE" + mapped + u" V1.zip", parsed));
    EXPECT_FALSE(ParsePartialArchiveName(stamp + u"RELEASE" + mapped + u" V1.zip.partial", parsed));
  }
  // Bytes that are not UTF-8 are written back as they came: they stay.
  ArchiveName parsed;
  EXPECT_TRUE(ParseArchiveName(stamp + u"A\xDCFF.zip", parsed));
  EXPECT_TEXT_EQ(parsed.label, u"A\xDCFF");
}

TEST(RootFolderTest, OnlySeparatorsNameTheRoot) {
  for (const char16_t* root : {u"\\", u"/", u"\\\\", u"/\\/"}) {
    SCOPED_TRACE(ShowText(root));
    EXPECT_TRUE(platform::IsRootFolder(root));
    EXPECT_EQ(QueryFileKind(root), FileKind::Folder);
  }
  for (const char16_t* other : {u"", u"\\tmp", u"a", u"\\.", u"C:"}) {
    SCOPED_TRACE(ShowText(other));
    EXPECT_FALSE(platform::IsRootFolder(other));
  }
  EXPECT_EQ(QueryFileKind(u"\\tmp\\"), FileKind::Folder);
  EXPECT_EQ(QueryFileKind(u""), FileKind::NothingUsable);
}

// The process locales under which names must come out the same: the one the
// program sets and the one a process starts in.
const char* const kProcessLocales[] = {"C.UTF-8", "C"};

// The archive's records as libarchive writes them through the layer: each
// name as its bytes, the UTF-8 flag exactly on the names that are UTF-8 and
// not plain ASCII, in the central directory and in the local headers alike,
// whatever the process's locale.
TEST(EntryNameFlagTest, OnlyUtf8NamesCarryTheFlag) {
  struct Case {
    std::u16string name;
    EntryNameForm form;
    std::string bytes;
    bool utf8;
  };
  constexpr EntryNameForm kUsual = EntryNameForm::Usual;
  const Case cases[] = {
      {u"Game\\inc\\util.pbi", kUsual, "Game/inc/util.pbi", false},
      {u"Game\\caf\u00E9.pb", kUsual, "Game/caf\xC3\xA9.pb", true},
      {u"Game\\\xDC80x.txt", kUsual, "Game/\x80x.txt", false},
      // After a name without the flag the next one gets it again.
      {u"\u00E9t\u00E9\\\xDCFFx.txt", kUsual, "\xC3\xA9t\xC3\xA9/\xFFx.txt", false},
      {u"\u00E9t\u00E9\\ok.txt", kUsual, "\xC3\xA9t\xC3\xA9/ok.txt", true},
      {u"P\\back\uF05Cslash.pb", kUsual, "P/back\xEF\x81\x9Cslash.pb", true},
      {u"P\\back\uF05Cslash.pb", EntryNameForm::Exact, "P/back\\slash.pb", false},
      {u"P\\real\xDCEF\xDC81\xDC9C.pb", kUsual, "P/real\xEF\x81\x9C.pb", true},
  };
  std::vector<NamedEntry> entries;
  for (const Case& c : cases) entries.push_back(NamedEntry{c.name, c.form});
  const std::string previous = setlocale(LC_CTYPE, nullptr);
  for (const char* locale : kProcessLocales) {
    SCOPED_TRACE(locale);
    ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr);
    const std::string zip = ZipThroughLayer(entries);
    setlocale(LC_CTYPE, previous.c_str());
    ASSERT_FALSE(zip.empty());

    for (const bool central : {true, false}) {
      const std::vector<StoredName> stored = ZipRecordNames(zip, central);
      ASSERT_EQ(stored.size(), std::size(cases));
      for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(std::string(central ? "central " : "local ") + ShowText(cases[i].name));
        EXPECT_EQ(stored[i].name, cases[i].bytes);
        EXPECT_EQ((stored[i].flags & 0x0800u) != 0, cases[i].utf8);
      }
    }
  }
}

// Read back, as /changed reads earlier backups, every name comes back as the
// bytes it was stored under, apart from every other.
TEST(EntryNameFlagTest, NamesReadBackAsTheirBytes) {
  const std::vector<NamedEntry> entries = {
      {u"P\\\xDC80x.txt"},
      {u"P\\\xDC81x.txt"},
      {u"\xDCE9t\xDCE9\\caf\u00E9.pb"},
      {u"P\\a\uF05Cb.pb"},
      {u"P\\a\uF05Cb.pb", EntryNameForm::Exact},
      {u"x\uF05Cy.pb"},
  };
  const std::vector<std::string> bytes = {"P/\x80x.txt",
                                          "P/\x81x.txt",
                                          "\xE9t\xE9/caf\xC3\xA9.pb",
                                          "P/a\xEF\x81\x9C"
                                          "b.pb",
                                          "P/a\\b.pb",
                                          "x\xEF\x81\x9Cy.pb"};
  const std::string previous = setlocale(LC_CTYPE, nullptr);
  for (const char* locale : kProcessLocales) {
    SCOPED_TRACE(locale);
    ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr);
    const std::string zip = ZipThroughLayer(entries);
    ASSERT_FALSE(zip.empty());
    std::vector<std::string> keys;
    struct archive* reader = archive_read_new();
    ASSERT_EQ(archive_read_support_format_zip_seekable(reader), ARCHIVE_OK);
    ASSERT_EQ(archive_read_open_memory(reader, zip.data(), zip.size()), ARCHIVE_OK);
    struct archive_entry* entry = nullptr;
    int status;
    while ((status = platform::ReadArchiveEntryHeader(reader, &entry)) == ARCHIVE_OK) {
      std::string key;
      EXPECT_TRUE(platform::ArchiveEntryNameKey(entry, key));
      keys.push_back(key);
    }
    EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(reader);
    archive_read_free(reader);
    setlocale(LC_CTYPE, previous.c_str());
    EXPECT_EQ(keys, bytes);
  }
}

TEST(SharedEntryNamesTest, OnlyNamesWhoseUsualFormsMeetAreMarked) {
  struct Case {
    const char* what;
    std::vector<std::u16string> files;
    std::vector<std::string> shared;
  };
  const std::u16string realF05C = u"\xDCEF\xDC81\xDC9C";
  const Case cases[] = {
      {"plain names", {u"\\w\\P\\a.pb", u"\\w\\P\\b.pb"}, {}},
      {"a backslash alone", {u"\\w\\P\\a\uF05Cb.pb", u"\\w\\P\\ab.pb"}, {}},
      {"a real U+F05C alone", {u"\\w\\P\\a" + realF05C + u"b.pb"}, {}},
      {"a backslash beside a real U+F05C",
       {u"\\w\\P\\a" + realF05C + u"b.pb", u"\\w\\P\\a\uF05Cb.pb"},
       {"P/a\xEF\x81\x9C"
        "b.pb"}},
      {"in folder names too",
       {u"\\w\\P\\d\uF05Ce\\x.pb", u"\\w\\P\\d" + realF05C + u"e\\x.pb", u"\\w\\P\\d\uF05Ce\\y.pb"},
       {"P/d\xEF\x81\x9C"
        "e/x.pb"}},
      {"two backslash names",
       {u"\\w\\P\\x\uF05Cy" + realF05C + u"z", u"\\w\\P\\x" + realF05C + u"y\uF05Cz"},
       {"P/x\xEF\x81\x9Cy\xEF\x81\x9Cz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceList sources(c.files.size() + 1);
    for (std::size_t i = 0; i < c.files.size(); ++i) sources.Set(i + 1, c.files[i]);
    const std::unordered_set<std::string> shared = SharedEntryNames(sources, u"\\w\\");
    EXPECT_EQ(shared, std::unordered_set<std::string>(c.shared.begin(), c.shared.end()));
  }
}

TEST(StoredEntryPathTest, EitherBuildsNamesReadAsTheListingHoldsThem) {
  const struct {
    std::string stored;
    std::u16string path;
  } cases[] = {
      {"Game/inc/util.pbi", u"Game\\inc\\util.pbi"},
      {"Game\\inc\\util.pbi", u"Game\\inc\\util.pbi"},  // the Windows build's
      {"main.pb", u"main.pb"},
      {"Game/a:b?.pb", u"Game\\a\uF03Ab\uF03F.pb"},  // characters Windows forbids
      {"Game/caf\xE9.pb", u"Game\\caf\xDCE9.pb"},    // not UTF-8: its bytes
      {"Game/\xC3\xA9t\xC3\xA9.pb", u"Game\\\u00E9t\u00E9.pb"},
      // The usual form's stand-in for a backslash of a name...
      {"Game/back\xEF\x81\x9Cslash.pb", u"Game\\back\uF05Cslash.pb"},
      // ...and the exact form, where a backslash is itself and U+F05C too.
      {"Game/a\\b/\xEF\x81\x9C.pb", u"Game\\a\uF05Cb\\\xDCEF\xDC81\xDC9C.pb"},
      {"/etc/passwd", u"\\etc\\passwd"},
      {"../../x", u"..\\..\\x"},
      {"Game/inc/", u"Game\\inc\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_TEXT_EQ(platform::EntryPathFromStored(c.stored, false), c.path);
    EXPECT_TEXT_EQ(platform::EntryPathFromStored(c.stored, true), c.path);
  }
  // What a listing gives a file is what the archive's name gives back.
  EXPECT_TEXT_EQ(
      platform::EntryPathFromStored(
          platform::ArchiveNameBytes(u"Game\\back\uF05Cslash.pb", EntryNameForm::Usual), true),
      u"Game\\back\uF05Cslash.pb");
}

}  // namespace
