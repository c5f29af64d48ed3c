// The text rules that every part of the program shares: surrogate pairs, UTF-8 in and out, UTF-16LE
// bytes, ASCII case folding and separators.
//
// Plain computation with no system call, so that both back ends and the code
// above the layer use the same definition; each rule is written here once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Surrogate pairs.

/// U+FFFD, written where a text cannot hold what was there.
constexpr char32_t kReplacementCharacter = 0xFFFD;

/// True for U+D800..U+DFFF, either half of a pair.
constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
/// True for U+D800..U+DBFF, the first half of a pair.
constexpr bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
/// True for U+DC00..U+DFFF, the second half of a pair.
constexpr bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

/// The character that starts at `at` and moves `at` past it: a high surrogate
/// followed by a low one is one character above U+FFFF; any other unit (a
/// lone surrogate too) is itself.
char32_t NextCodePoint(const std::u16string& text, std::size_t& at);

/// Appends one code point as UTF-16: above U+FFFF as a pair, anything else
/// (a surrogate code point too) as one unit.
void AppendUtf16(std::u16string& out, char32_t c);

/// The text with each unpaired surrogate replaced by U+FFFD, as UTF-8 and
/// the archive's names need well-formed text.
std::u16string WellFormedText(std::u16string text);

// UTF-8.

/// Appends one code point as UTF-8 (one to four bytes). A surrogate code point
/// is encoded like any other, so that a text holding a lone surrogate can be
/// packed and unpacked exactly.
void AppendUtf8(std::string& out, char32_t c);

/// The text as well-formed UTF-8: a pair as one character, a lone surrogate
/// as U+FFFD.
std::string Utf8FromText(const std::u16string& text);

/// True for a byte that continues a UTF-8 sequence (10xxxxxx).
constexpr bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// The length of the sequence that a lead byte begins by its form alone: 1
/// for ASCII, 2 to 4 for 110xxxxx, 1110xxxx and 11110xxx, 0 for a byte that
/// cannot begin one.
std::size_t Utf8SequenceLength(unsigned char lead);

/// Lenient decoding: the length of the sequence at `at` and its value, from
/// the bytes' form alone (a lead byte and its continuation bytes); overlongs,
/// surrogates and values beyond U+10FFFF are taken as they come. 0 when the
/// lead byte cannot begin a sequence or its continuation bytes are not all
/// there.
std::size_t DecodeUtf8Lenient(std::string_view bytes, std::size_t at, char32_t& c);

/// Strict decoding: as DecodeUtf8Lenient, but 0 as well for an overlong
/// form, a surrogate or a value beyond U+10FFFF.
std::size_t DecodeUtf8(std::string_view bytes, std::size_t at, char32_t& c);

/// True when the bytes are well-formed UTF-8 (DecodeUtf8 takes all of them).
bool IsUtf8(std::string_view bytes);

// UTF-16LE bytes.

/// The unit whose two bytes begin at `at`, low byte first; `at + 1` must be
/// within the bytes.
char16_t Utf16LeUnitAt(std::string_view bytes, std::size_t at);

/// Appends each unit as two bytes, low byte first, without a byte-order mark.
void AppendUtf16Le(std::string& out, const std::u16string& text);

/// The units of UTF-16LE bytes; an odd last byte is dropped.
std::u16string TextFromUtf16Le(std::string_view bytes);

// ASCII case folding.

/// A..Z as a..z; every other unit as it is.
constexpr char16_t FoldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
}

/// a..z as A..Z; every other unit as it is.
constexpr char16_t UpperAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

/// True when `text` begins with `prefix`, ASCII letters compared folded and
/// every other unit exactly.
bool StartsWithFoldedAscii(std::u16string_view text, std::u16string_view prefix);

// Separators.

/// True for the units that separate a path's names: backslash and slash.
constexpr bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

/// The path up to and including its last separator: the folder that holds
/// what the path names. Empty when the path has no separator.
std::u16string_view FolderOfPath(std::u16string_view path);

/// A typed path as Windows' own path parsing reads it: a name followed by a
/// separator loses one trailing dot, and the name at the end loses its whole
/// run of trailing dots and spaces. Names made only of dots stay (they are
/// steps or names of their own), and so does a path in the \\?\ form, which
/// the system takes as it is. The result, taken as it is, names what the
/// system opens for the typed text.
std::u16string WindowsParsedPath(const std::u16string& path);

/// True when `name` matches `pattern`, unit by unit: `*` is any run of
/// units, `?` one unit, anything else itself. Callers that compare without
/// case upper-case both sides first.
bool WildcardMatch(std::u16string_view name, std::u16string_view pattern);

/// One spelling of an absolute path, worked out from its text alone (no link
/// is looked at): its names with "." dropped and ".." taking away the name
/// before it (never above the root), each after a single backslash; the root
/// alone is a backslash.
std::u16string LexicallyNormalPath(const std::u16string& path);

}  // namespace platform
