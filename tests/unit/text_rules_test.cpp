// Tables of cases for the shared text rules, each expectation written out literally.
#include <gtest/gtest.h>

#include <string>

#include "platform/text_rules.h"

namespace {

using namespace std::string_literals;

// Bytes as hex for trace lines, so that a failing case is readable.
std::string Hex(const std::string& bytes) {
  // Each byte becomes two upper-case hex digits, high half first, and bytes are joined by spaces,
  // so C3 A9 reads "C3 A9".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char b : bytes) {
    // char may be signed; without the cast a byte such as 0xC3 would be negative, and byte >> 4
    // would index outside kDigits.
    const auto byte = static_cast<unsigned char>(b);
    if (!out.empty()) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Units are written in decimal, not hex, joined by spaces: the high half D83D shows as 55357.
std::string Hex(const std::u16string& units) {
  std::string out;
  for (char16_t unit : units) {
    if (!out.empty()) out += ' ';
    out += std::to_string(unit);
  }
  return out;
}

// Cases sit on each side of D800 to DBFF (high) and DC00 to DFFF (low). 0x1D800 checks that the
// whole value is compared, not only its low 16 bits.
TEST(SurrogateRuleTest, HalvesAreToldApartAtTheirBounds) {
  const struct {
    char32_t c;
    bool surrogate, high, low;
  } cases[] = {
      {0xD7FF, false, false, false}, {0xD800, true, true, false},    {0xDBFF, true, true, false},
      {0xDC00, true, false, true},   {0xDFFF, true, false, true},    {0xE000, false, false, false},
      {0x0041, false, false, false}, {0x1D800, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.c));
    EXPECT_EQ(platform::IsSurrogate(c.c), c.surrogate);
    EXPECT_EQ(platform::IsHighSurrogate(c.c), c.high);
    EXPECT_EQ(platform::IsLowSurrogate(c.c), c.low);
  }
}

// Only a high half directly followed by a low half is joined. Each other half comes out as its own
// value: D83D DE00 gives (0x3D * 0x400) + 0x200 + 0x10000 = 0x1F600.
TEST(SurrogateRuleTest, NextCodePointJoinsOnlyAHighThenALowHalf) {
  const struct {
    const char* what;
    std::u16string text;
    std::u32string expected;
  } cases[] = {
      {"empty", u"", U""},
      {"one unit each", u"a\u00E9\uFFFF", {0x61, 0xE9, 0xFFFF}},
      {"a pair", u"\xD83D\xDE00", {0x1F600}},
      {"the lowest pair", u"\xD800\xDC00", {0x10000}},
      {"the highest pair", u"\xDBFF\xDFFF", {0x10FFFF}},
      {"a high half at the end", u"a\xD83D", {0x61, 0xD83D}},
      {"a high half before a letter", u"\xD83Dx", {0xD83D, 0x78}},
      {"a low half alone", u"\xDE00x", {0xDE00, 0x78}},
      {"halves the wrong way round", u"\xDE00\xD83D", {0xDE00, 0xD83D}},
      {"two high halves, then a low one", u"\xD800\xD83D\xDE00", {0xD800, 0x1F600}},
      {"a pair between letters", u"a\xD83D\xDE00z", {0x61, 0x1F600, 0x7A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u32string read;
    // The loop has no step of its own; NextCodePoint must move at past what it read, by one unit
    // or two for a pair, or the loop would never end.
    for (std::size_t at = 0; at < c.text.size();) read += platform::NextCodePoint(c.text, at);
    EXPECT_EQ(read, c.expected);
  }
}

// Values up to FFFF, surrogate code points included, stay one unit; higher ones become a high and
// a low half, e.g. 0x10000 gives D800 DC00.
TEST(SurrogateRuleTest, AppendUtf16SplitsOnlyWhatIsAboveTheBasicPlane) {
  const struct {
    char32_t c;
    std::u16string expected;
  } cases[] = {
      {0x41, u"A"},
      {0xFFFF, u"\xFFFF"},
      {0x10000, u"\xD800\xDC00"},
      {0x1F600, u"\xD83D\xDE00"},
      {0x10FFFF, u"\xDBFF\xDFFF"},
      // A surrogate code point (an unpacked lone half) is one unit.
      {0xDC80, u"\xDC80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.c));
    // Starting from "<" shows that AppendUtf16 adds to out and does not replace it.
    std::u16string out = u"<";
    platform::AppendUtf16(out, c.c);
    EXPECT_EQ(out, u"<" + c.expected);
  }
}

// Pairs are kept and each unpaired half becomes U+FFFD. In D800 D83D DE00 only the first half has
// no partner.
TEST(SurrogateRuleTest, WellFormedTextReplacesEachLoneHalf) {
  const struct {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u"", u""},
      {u"plain \u00E9", u"plain \u00E9"},
      {u"\xD83D\xDE00", u"\xD83D\xDE00"},
      {u"a\xD83D", u"a\uFFFD"},
      {u"\xDE00"
       u"b",
       u"\uFFFD"
       u"b"},
      {u"\xDE00\xD83D", u"\uFFFD\uFFFD"},
      {u"\xD800\xD83D\xDE00", u"\uFFFD\xD83D\xDE00"},
      {u"\xDC80x\xDCFF", u"\uFFFDx\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(platform::WellFormedText(c.text), c.expected);
  }
}

TEST(Utf8RuleTest, AppendUtf8WritesEachLengthAtItsBounds) {
  const struct {
    char32_t c;
    // Rows with a NUL byte use the s suffix; a plain "\0" literal would give an empty std::string,
    // since its length ends at the first NUL.
    std::string expected;
  } cases[] = {
      {0x00, "\0"s},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // A surrogate code point is encoded like any other.
      {0xD800, "\xED\xA0\x80"},
      {0xDCFF, "\xED\xB3\xBF"},
  };
  // Lengths change at 7F, 7FF and FFFF. 0xE9 splits into the bits 00011 and 101001, which become
  // C3 and A9.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.c));
    std::string out = "<";
    platform::AppendUtf8(out, c.c);
    // Comparing hex forms makes a mismatch print readable bytes instead of raw ones.
    EXPECT_EQ(Hex(out), Hex("<" + c.expected));
  }
}

// Unlike AppendUtf8, lone halves are not encoded as they are: each becomes EF BF BD, the UTF-8
// form of U+FFFD. Embedded NULs are kept.
TEST(Utf8RuleTest, Utf8FromTextIsAlwaysWellFormed) {
  const struct {
    std::u16string text;
    std::string expected;
  } cases[] = {
      {u"", ""},
      {u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"a\xD83D", "a\xEF\xBF\xBD"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\xDC80", "\xEF\xBF\xBD"},
      {u"a\0b"s, "a\0b"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(Hex(platform::Utf8FromText(c.text)), Hex(c.expected));
  }
}

// The length is read from the lead byte's form alone. C0 and C1 still give 2 and F5 to F7 give 4,
// though strict decoding refuses what follows them. Continuation bytes and F8 to FF give 0.
TEST(Utf8RuleTest, LeadAndContinuationBytesByTheirForm) {
  const struct {
    unsigned char byte;
    std::size_t length;
    bool continuation;
  } cases[] = {
      {0x00, 1, false}, {0x7F, 1, false}, {0x80, 0, true},  {0xBF, 0, true},
      {0xC0, 2, false}, {0xDF, 2, false}, {0xE0, 3, false}, {0xEF, 3, false},
      {0xF0, 4, false}, {0xF7, 4, false}, {0xF8, 0, false}, {0xFF, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.byte));
    EXPECT_EQ(platform::Utf8SequenceLength(c.byte), c.length);
    EXPECT_EQ(platform::IsUtf8Continuation(c.byte), c.continuation);
  }
}

TEST(Utf8RuleTest, StrictDecodingRefusesWhatLenientDecodingTakes) {
  // Length 0 means "no sequence here"; the value is checked only otherwise.
  const struct {
    const char* what;
    std::string bytes;
    std::size_t at;
    std::size_t strictLength;
    std::size_t lenientLength;
    char32_t value;
  } cases[] = {
      {"ASCII", "A", 0, 1, 1, 0x41},
      {"NUL", "\0"s, 0, 1, 1, 0x00},
      {"two bytes", "\xC3\xA9", 0, 2, 2, 0xE9},
      {"three bytes", "\xE2\x82\xAC", 0, 3, 3, 0x20AC},
      {"four bytes", "\xF0\x9F\x98\x80", 0, 4, 4, 0x1F600},
      {"at an offset", "a\xC3\xA9", 1, 2, 2, 0xE9},
      {"the lowest three-byte value", "\xE0\xA0\x80", 0, 3, 3, 0x800},
      {"just below the surrogates", "\xED\x9F\xBF", 0, 3, 3, 0xD7FF},
      {"just above the surrogates", "\xEE\x80\x80", 0, 3, 3, 0xE000},
      {"the highest value", "\xF4\x8F\xBF\xBF", 0, 4, 4, 0x10FFFF},
      {"overlong NUL", "\xC0\x80", 0, 0, 2, 0x00},
      {"overlong two bytes", "\xC1\xBF", 0, 0, 2, 0x7F},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0, 3, 0x7FF},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0, 4, 0xFFFF},
      {"an encoded high half", "\xED\xA0\x80", 0, 0, 3, 0xD800},
      {"an encoded low half", "\xED\xB2\x80", 0, 0, 3, 0xDC80},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 4, 0x110000},
      {"the largest four-byte form", "\xF7\xBF\xBF\xBF", 0, 0, 4, 0x1FFFFF},
      {"a five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0, 0, 0},
      {"0xFF", "\xFF", 0, 0, 0, 0},
      {"a continuation byte alone", "\x80", 0, 0, 0, 0},
      {"two bytes cut short", "\xC3", 0, 0, 0, 0},
      {"three bytes cut short", "\xE2\x82", 0, 0, 0, 0},
      {"four bytes cut short", "\xF0\x9F\x98", 0, 0, 0, 0},
      {"a letter where a continuation belongs",
       "\xC3"
       "A",
       0, 0, 0, 0},
      {"a bad third byte", "\xE2\x82(", 0, 0, 0, 0},
      {"a lead where a continuation belongs", "\xE2\xC3\xA9", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 0xABCDEF is no value any row expects, so a row with a length passes only if the decoder
    // wrote the value.
    char32_t strict = 0xABCDEF, lenient = 0xABCDEF;
    EXPECT_EQ(platform::DecodeUtf8(c.bytes, c.at, strict), c.strictLength);
    EXPECT_EQ(platform::DecodeUtf8Lenient(c.bytes, c.at, lenient), c.lenientLength);
    // Strict decoding refuses overlong forms, encoded halves and values above 10FFFF, all of which
    // lenient decoding takes. Both refuse cut-short sequences, stray continuations and leads of F8
    // and above.
    if (c.strictLength != 0) {
      EXPECT_EQ(strict, c.value);
    }
    if (c.lenientLength != 0) {
      EXPECT_EQ(lenient, c.value);
    }
  }
}

// The whole text must decode strictly; the empty text and an embedded NUL both pass.
TEST(Utf8RuleTest, IsUtf8TakesOnlyWholeWellFormedTexts) {
  const struct {
    std::string bytes;
    bool expected;
  } cases[] = {
      {"", true},
      {"plain.pb", true},
      {"a\0b"s, true},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xE9t\xE9", false},
      {"abc\xFF", false},
      {"a\xC3", false},
      {"\xED\xA0\x80", false},
      {"\xC0\xAF", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(platform::IsUtf8(c.bytes), c.expected);
  }
}

// Each unit is two bytes, low byte first: 20AC becomes AC 20.
TEST(Utf16LeRuleTest, UnitsAreTwoBytesLowFirst) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"A", "A\0"s},
      {u"\r\n", "\r\0\n\0"s},
      {u"\u00E9", "\xE9\0"s},
      {u"\u20AC", "\xAC\x20"},
      {u"\xD83D\xDE00", "\x3D\xD8\x00\xDE"s},
      {u"\xFFFF\x0100", "\xFF\xFF\x00\x01"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    std::string out = "kept";
    platform::AppendUtf16Le(out, c.text);
    EXPECT_EQ(Hex(out), Hex("kept" + c.bytes));
    EXPECT_EQ(platform::TextFromUtf16Le(c.bytes), c.text);
  }
  // The offset counts bytes, not units: offset 1 in "x", 0D, 00, "y" reads 000D.
  EXPECT_EQ(platform::Utf16LeUnitAt("\x34\x12"s, 0), u'\x1234');
  EXPECT_EQ(platform::Utf16LeUnitAt("x\x0D\x00y"s, 1), u'\r');
}

// Bytes are read in pairs; a last byte without a partner is dropped.
TEST(Utf16LeRuleTest, AnOddLastByteIsDropped) {
  EXPECT_EQ(platform::TextFromUtf16Le("\xFF"), u"");
  EXPECT_EQ(platform::TextFromUtf16Le("A\0B"s), u"A");
  EXPECT_EQ(platform::TextFromUtf16Le("A\0\xE9\0\x20"s), u"A\u00E9");
}

// FoldAscii lowers only A to Z and UpperAscii raises only a to z. @, [, ` and { border the letter
// ranges and stay. Every unit beyond ASCII, surrogate halves included, is returned unchanged.
TEST(AsciiFoldingRuleTest, OnlyTheAsciiLettersChange) {
  const struct {
    char16_t unit, folded, upper;
  } cases[] = {
      {u'@', u'@', u'@'},
      {u'A', u'a', u'A'},
      {u'M', u'm', u'M'},
      {u'Z', u'z', u'Z'},
      {u'[', u'[', u'['},
      {u'`', u'`', u'`'},
      {u'a', u'a', u'A'},
      {u'z', u'z', u'Z'},
      {u'{', u'{', u'{'},
      {u'0', u'0', u'0'},
      {u'\u00C9', u'\u00C9', u'\u00C9'},
      {u'\u00E9', u'\u00E9', u'\u00E9'},
      {u'\u0130', u'\u0130', u'\u0130'},
      {u'\u0131', u'\u0131', u'\u0131'},
      {u'\u212A', u'\u212A', u'\u212A'},
      {u'\uFF21', u'\uFF21', u'\uFF21'},
      {u'\xD83D', u'\xD83D', u'\xD83D'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.unit));
    EXPECT_EQ(platform::FoldAscii(c.unit), c.folded);
    EXPECT_EQ(platform::UpperAscii(c.unit), c.upper);
  }
}

// An empty prefix always matches, and a prefix longer than the text never does. Folding applies
// only to ASCII letters, so É and é differ.
TEST(AsciiFoldingRuleTest, StartsWithFoldedAscii) {
  const struct {
    std::u16string text, prefix;
    bool expected;
  } cases[] = {
      {u"", u"", true},
      {u"abc", u"", true},
      {u"", u"a", false},
      {u"Hello", u"hel", true},
      {u"hello", u"HEL", true},
      {u"hello", u"hello", true},
      {u"he", u"hel", false},
      {u"help", u"helo", false},
      // Only letters fold: these pairs differ by the same bit.
      {u"[x", u"{x", false},
      {u"@", u"`", false},
      // Letters beyond ASCII are compared exactly.
      {u"\u00C9cole", u"\u00E9cole", false},
      {u"\u00E9cole", u"\u00E9COLE", true},
      {u"C:\\Work\\Game", u"c:\\work\\", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " / " + Hex(c.prefix));
    EXPECT_EQ(platform::StartsWithFoldedAscii(c.text, c.prefix), c.expected);
  }
}

// Only the two ASCII slashes count; look-alike units, including the private-use F05C, are not
// separators.
TEST(SeparatorRuleTest, BackslashAndSlashOnly) {
  const struct {
    char16_t unit;
    bool expected;
  } cases[] = {
      {u'\\', true},      {u'/', true},       {u':', false},      {u'|', false},
      {u'.', false},      {u'a', false},      {u'\0', false},     {u'\uF05C', false},
      {u'\uFF3C', false}, {u'\uFF0F', false}, {u'\u2215', false}, {u'\u005B', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.unit));
    EXPECT_EQ(platform::IsSeparator(c.unit), c.expected);
  }
}

// The folder runs up to and including the last slash or backslash, or is empty when there is none.
// A bar or colon does not end it, so a|b\c:d gives a|b\.
TEST(SeparatorRuleTest, FolderOfAPathEndsAtItsLastSeparator) {
  const struct {
    std::u16string path;
    std::u16string expected;
  } cases[] = {
      {u"C:\\Work\\Game\\main.pb", u"C:\\Work\\Game\\"},
      {u"/home/ann/x.zip", u"/home/ann/"},
      {u"\\a/b\\", u"\\a/b\\"},
      {u"\\", u"\\"},
      {u"main.pb", u""},
      {u"", u""},
      {u"C:main.pb", u""},
      {u"a|b\\c:d", u"a|b\\"},
      {u"x\uF05Cy", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.path));
    EXPECT_EQ(std::u16string(platform::FolderOfPath(c.path)), c.expected);
  }
}

TEST(SeparatorRuleTest, WindowsParsingDropsTheDotsAndSpacesThatEndNames) {
  const struct {
    std::u16string typed;
    std::u16string parsed;
  } cases[] = {
      {u"C:\\Work\\Game.", u"C:\\Work\\Game"},
      {u"C:\\Work\\tool.pb ", u"C:\\Work\\tool.pb"},
      {u"C:\\Work\\tool.pb. . ", u"C:\\Work\\tool.pb"},
      // Inside the path only one dot goes, and no space.
      {u"C:\\Work\\Game.\\main.pb", u"C:\\Work\\Game\\main.pb"},
      {u"C:\\Work\\Game..\\main.pb", u"C:\\Work\\Game.\\main.pb"},
      {u"C:\\Work\\Game \\", u"C:\\Work\\Game \\"},
      {u"C:\\Work\\Game.\\", u"C:\\Work\\Game\\"},
      {u"/tmp/x/Game.", u"/tmp/x/Game"},
      {u"\\\\server\\share\\a. ", u"\\\\server\\share\\a"},
      // Steps and names made of dots stay.
      {u"..\\up\\.", u"..\\up\\."},
      {u"a\\...\\b...", u"a\\...\\b"},
      {u"..", u".."},
      // The long-path form is taken as it is.
      {u"\\\\?\\C:\\Work\\Game.", u"\\\\?\\C:\\Work\\Game."},
      {u"notes.txt", u"notes.txt"},
      {u" ", u""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.typed));
    EXPECT_EQ(platform::WindowsParsedPath(c.typed), c.parsed);
  }
}

// Star matches any run, even an empty one, and question mark matches exactly one unit. The whole
// name must match, so A.ZIP.PARTIAL fails *.ZIP. Case counts, so a.zip fails too, and *.* needs a
// dot.
TEST(WildcardRuleTest, StarIsAnyRunAndQuestionMarkOneUnit) {
  const struct {
    std::u16string name;
    std::u16string pattern;
    bool expected;
  } cases[] = {
      {u"A.ZIP", u"*.ZIP", true},
      {u"A.ZIP.PARTIAL", u"*.ZIP", false},
      {u"A.ZIP.PARTIAL", u"*.ZIP.PARTIAL", true},
      {u"NOEXT", u"*.*", false},
      {u"", u"*", true},
      {u"", u"?", false},
      {u"AB", u"A?", true},
      {u"A", u"A?", false},
      {u"ABCBC", u"*BC", true},
      {u"AXBXC", u"A*B*C", true},
      {u"ACB", u"A*B*C", false},
      {u"a.zip", u"*.ZIP", false},
      {u"\u00C9T\u00C9", u"?T?", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.name) + " / " + Hex(c.pattern));
    EXPECT_EQ(platform::WildcardMatch(c.name, c.pattern), c.expected);
  }
}

}  // namespace
