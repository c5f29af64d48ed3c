// Lossless conversion between the layer's UTF-16 texts and POSIX byte strings.
//
// File names on POSIX are bytes, usually UTF-8, and may hold what a path above
// the layer cannot: the characters \ : * ? " < > | and bytes that are not
// UTF-8. Each such character becomes U+F000 plus its code and each stray byte
// the lone surrogate U+DC00 plus the byte, so that the text never reads as a
// separator, a drive colon, a wildcard or a quote, and converts back to the
// very same bytes.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

/// True for the characters that a name read from the file system holds
/// mapped to U+F000 + their code.
bool IsMappedAscii(char32_t c);

/// A layer path as a native path: both separators become '/', mapped
/// characters their ASCII selves, U+DC80..U+DCFF their raw bytes, other lone
/// surrogates U+FFFD; the rest is UTF-8. A text that holds U+0000 cannot name
/// anything and gives the empty string, which every system call refuses.
std::string NativePath(const std::u16string& path);

/// One native name (a single component) as layer text: strict UTF-8, the
/// characters \ : * ? " < > | mapped, each byte of an invalid sequence
/// U+DC00 + byte. A validly encoded U+F000 + one of those codes is taken as
/// its bytes, so that U+F0xx above the layer always means a mapped character.
std::u16string NameFromNative(std::string_view bytes);

/// A native path as layer text: each component as NameFromNative, each '/'
/// a backslash.
std::u16string PathFromNative(std::string_view bytes);

/// Command-line and typed text: strict UTF-8 without any character mapping;
/// stray bytes (and encoded U+F0xx of mapped characters) become U+DC00 + byte
/// as in names, so that a typed path still reaches the very same file.
std::u16string TextFromUtf8(std::string_view bytes);

/// Text for showing to a person, well-formed UTF-8: mapped characters as
/// themselves; stray bytes as the characters they spell where they are UTF-8
/// (a name's real U+F05C, say), otherwise, like other lone surrogates, as
/// U+FFFD; the rest UTF-8.
std::string DisplayUtf8(const std::u16string& text);

/// DisplayUtf8's text in UTF-16: well-formed; a U+F0xx in it is that very
/// character, not a mapped one.
std::u16string DisplayText(const std::u16string& text);

/// The text's very bytes, for a reader that takes bytes: mapped characters as
/// themselves, stray bytes as themselves, other lone surrogates U+FFFD;
/// separators untouched.
std::string ExactBytes(const std::u16string& text);

/// The bytes of an archive entry name: '/' between folders, mapped
/// characters as themselves, stray bytes as themselves (so that a name that
/// is not UTF-8 keeps its very bytes), other lone surrogates U+FFFD. A
/// backslash of a name would read as a separator to many extractors: it is
/// written as U+F05C, or as itself in the exact form.
std::string ArchiveName(const std::u16string& text, bool exact);

/// A typed path (TextFromUtf8 text) in the layer's path form: only the slash
/// separates, and each name between slashes is mapped as NameFromNative maps
/// it, so that a typed `\`, `:` or `|` is a character of that name.
std::u16string PathFromTyped(const std::u16string& typed);

/// Layer text with each mapped character as itself again, as a person types
/// it; stray bytes stay.
std::u16string UnmappedText(const std::u16string& text);

}  // namespace platform::posix
