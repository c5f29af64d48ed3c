// Lossless conversion between the layer's UTF-16 texts and POSIX byte strings.
#include "platform/posix/native_text.h"

#include <cstdint>

#include "platform/text_rules.h"

namespace platform::posix {
namespace {

constexpr char32_t kMappedBase = 0xF000;
constexpr char16_t kStrayByteBase = 0xDC00;

// Native: a path for the system. Typed: the bytes of typed text, separators
// untouched. Display: well-formed UTF-8 for a person. Archive and
// ArchiveExact: an entry name (see ArchiveName).
enum class Target { Native, Typed, Display, Archive, ArchiveExact };

// A run of stray bytes as a person should see it. A name read from disk holds
// a real U+F05C (and the like) as its three bytes, so that it never reads as
// a mapped character; shown, it is that character again. Bytes that are not
// UTF-8, or that would make a control character, are U+FFFD.
void AppendShownStrayBytes(const std::u16string& text, std::size_t& at, std::string& out) {
  std::string bytes;
  while (at < text.size() && text[at] >= 0xDC80 && text[at] <= 0xDCFF)
    bytes += static_cast<char>(text[at++] - kStrayByteBase);
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    const std::size_t length = DecodeUtf8(bytes, i, c);
    if (length == 0 || c < 0xA0) {
      AppendUtf8(out, kReplacementCharacter);
      ++i;
      continue;
    }
    out.append(bytes, i, length);
    i += length;
  }
}

// Returns false only for the native target when the text holds U+0000.
bool Encode(const std::u16string& text, Target target, std::string& out) {
  out.reserve(text.size() + text.size() / 2);
  const bool path =
      target == Target::Native || target == Target::Archive || target == Target::ArchiveExact;
  for (std::size_t at = 0; at < text.size();) {
    // Most names are ASCII, which every target takes as it is.
    if (text[at] != 0 && text[at] < 0x80 && !(path && IsSeparator(text[at]))) {
      out += static_cast<char>(text[at++]);
      continue;
    }
    if (target == Target::Display && text[at] >= 0xDC80 && text[at] <= 0xDCFF) {
      AppendShownStrayBytes(text, at, out);
      continue;
    }
    const char32_t c = NextCodePoint(text, at);
    if (c > 0xFFFF) {
      AppendUtf8(out, c);
      continue;
    }
    const auto unit = static_cast<char16_t>(c);
    if (IsSurrogate(unit)) {
      if (target != Target::Display && unit >= 0xDC80 && unit <= 0xDCFF)
        out += static_cast<char>(unit - kStrayByteBase);
      else
        AppendUtf8(out, kReplacementCharacter);
      continue;
    }
    if (target == Target::Native && unit == 0) return false;
    if (path && IsSeparator(unit)) {
      out += '/';
      continue;
    }
    if (unit >= kMappedBase && unit < kMappedBase + 0x80 && IsMappedAscii(unit - kMappedBase) &&
        !(target == Target::Archive && unit == kMappedBase + '\\')) {
      out += static_cast<char>(unit - kMappedBase);
      continue;
    }
    AppendUtf8(out, unit);
  }
  return true;
}

// `mapAscii` maps the characters that names may not hold above the layer;
// `keepPrivate` takes an encoded U+F0xx as the character (for shown text,
// which holds no mapped character) instead of as its bytes.
std::u16string Decode(std::string_view bytes, bool mapAscii, bool keepPrivate = false) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80 && !(mapAscii && IsMappedAscii(byte))) {  // most names are ASCII
      out += static_cast<char16_t>(byte);
      ++at;
      continue;
    }
    char32_t c;
    const std::size_t length = DecodeUtf8(bytes, at, c);
    if (length == 0) {
      out += static_cast<char16_t>(kStrayByteBase + static_cast<unsigned char>(bytes[at]));
      ++at;
      continue;
    }
    if (!keepPrivate && c >= kMappedBase && c < kMappedBase + 0x80 &&
        IsMappedAscii(c - kMappedBase)) {
      // A real U+F0xx would read as a mapped character; keep its bytes instead.
      for (std::size_t k = 0; k < length; ++k)
        out += static_cast<char16_t>(kStrayByteBase + static_cast<unsigned char>(bytes[at + k]));
    } else if (mapAscii && IsMappedAscii(c)) {
      out += static_cast<char16_t>(kMappedBase + c);
    } else {
      AppendUtf16(out, c);
    }
    at += length;
  }
  return out;
}

}  // namespace

bool IsMappedAscii(char32_t c) {
  switch (c) {
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

std::string NativePath(const std::u16string& path) {
  std::string out;
  if (!Encode(path, Target::Native, out)) return {};
  return out;
}

std::u16string NameFromNative(std::string_view bytes) { return Decode(bytes, true); }

std::u16string PathFromNative(std::string_view bytes) {
  std::u16string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = bytes.find('/', start);
    out += NameFromNative(
        bytes.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    out += u'\\';
    start = slash + 1;
  }
  return out;
}

std::u16string TextFromUtf8(std::string_view bytes) { return Decode(bytes, false); }

std::string DisplayUtf8(const std::u16string& text) {
  std::string out;
  Encode(text, Target::Display, out);
  return out;
}

std::u16string DisplayText(const std::u16string& text) {
  // DisplayUtf8 writes well-formed UTF-8 and no mapped character: each of its
  // characters, U+F0xx included, is itself.
  return Decode(DisplayUtf8(text), false, true);
}

std::string ExactBytes(const std::u16string& text) {
  std::string out;
  Encode(text, Target::Typed, out);
  return out;
}

std::string ArchiveName(const std::u16string& text, bool exact) {
  std::string out;
  Encode(text, exact ? Target::ArchiveExact : Target::Archive, out);
  return out;
}

std::u16string PathFromTyped(const std::u16string& typed) {
  std::string bytes;
  Encode(typed, Target::Typed, bytes);
  return PathFromNative(bytes);
}

std::u16string UnmappedText(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& unit : out) {
    if (unit >= kMappedBase && unit < kMappedBase + 0x80 && IsMappedAscii(unit - kMappedBase))
      unit = static_cast<char16_t>(unit - kMappedBase);
  }
  return out;
}

}  // namespace platform::posix
