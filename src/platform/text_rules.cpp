// The shared text rules: surrogate pairs, UTF-8, UTF-16LE bytes, ASCII folding, paths' separators
// and dot segments.
#include "platform/text_rules.h"

#include <vector>

namespace platform {

// The caller must have `at` below the text's size, since the first unit is read unchecked; for
// example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and `at` moves by two.
char32_t NextCodePoint(const std::u16string& text, std::size_t& at) {
  const char16_t unit = text[at++];
  // A high surrogate at the very end, or one followed by anything but a low surrogate, falls
  // through and comes back alone, moving `at` by one.
  if (IsHighSurrogate(unit) && at < text.size() && IsLowSurrogate(text[at])) {
    return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[at++]) - 0xDC00);
  }
  return unit;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // For U+1F600, 0xF600 leaves 0x3D for the high half (D83D) and 0x200 for the low half (DE00).
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

std::u16string WellFormedText(std::u16string text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // Only a lone surrogate comes back as a surrogate, because a pair decodes above U+FFFF; so
    // only the one unit at `start` is ever replaced, and pairs stay untouched.
    if (IsSurrogate(NextCodePoint(text, at)))
      text[start] = static_cast<char16_t>(kReplacementCharacter);
  }
  return text;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8FromText(const std::u16string& text) {
  std::string out;
  // Only a first guess of one and a half bytes per unit; the string still grows past it for
  // three-byte characters.
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = NextCodePoint(text, at);
    // A pair becomes one four-byte sequence, and a lone surrogate becomes U+FFFD's three bytes.
    AppendUtf8(out, IsSurrogate(c) ? kReplacementCharacter : c);
  }
  return out;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;  // a continuation byte
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

std::size_t DecodeUtf8Lenient(std::string_view bytes, std::size_t at, char32_t& c) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  const std::size_t length = Utf8SequenceLength(lead);
  // A sequence cut off by the end of the bytes also gives 0, so no continuation byte is read past
  // the view.
  if (length == 0 || at + length > bytes.size()) return 0;
  // The lead byte's value bits: 7 for ASCII, then one fewer per extra byte.
  c = lead & (0x7Fu >> (length == 1 ? 0 : length));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if (!IsUtf8Continuation(next)) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  return length;
}

std::size_t DecodeUtf8(std::string_view bytes, std::size_t at, char32_t& c) {
  const std::size_t length = DecodeUtf8Lenient(bytes, at, c);
  // The smallest value that needs each length; anything less is overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length 1..4; C0 80, for instance, decodes leniently to 0 with length
  // 2, which is below 0x80 and so overlong.
  if (length == 0 || c < kSmallest[length] || c > 0x10FFFF || IsSurrogate(c)) return 0;
  return length;
}

bool IsUtf8(std::string_view bytes) {
  std::size_t at = 0;
  char32_t c;
  while (at < bytes.size()) {
    const std::size_t length = DecodeUtf8(bytes, at, c);
    // Empty bytes never enter the loop and count as UTF-8.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

char16_t Utf16LeUnitAt(std::string_view bytes, std::size_t at) {
  // Bytes 41 00 give u'A'.
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void AppendUtf16Le(std::string& out, const std::u16string& text) {
  out.reserve(out.size() + text.size() * 2);
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
}

std::u16string TextFromUtf16Le(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // Stopping while `at + 1` is still inside the bytes is what drops an odd last byte.
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) text += Utf16LeUnitAt(bytes, at);
  return text;
}

bool StartsWithFoldedAscii(std::u16string_view text, std::u16string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

std::u16string WindowsParsedPath(const std::u16string& path) {
  // An rfind from position 0 tests only whether the path starts with the prefix.
  if (path.rfind(u"\\\\?\\", 0) == 0) return path;
  std::u16string parsed;
  parsed.reserve(path.size());
  std::size_t start = 0;
  // `i == path.size()` serves as a final separator, so the last name is handled too; "a.\b. ."
  // becomes "a\b".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    std::u16string_view name(path.data() + start, i - start);
    const bool onlyDots = name.find_first_not_of(u'.') == std::u16string_view::npos;
    // When the name is not only dots it cannot be empty, so `back()` is safe; an empty name
    // between two separators counts as only dots and is kept.
    if (!onlyDots && i < path.size()) {
      if (name.back() == u'.') name.remove_suffix(1);
    } else if (!onlyDots) {
      while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
    }
    parsed += name;
    if (i < path.size()) parsed += path[i];
    start = i + 1;
  }
  return parsed;
}

bool WildcardMatch(std::u16string_view name, std::u16string_view pattern) {
  std::size_t n = 0, p = 0;
  std::size_t starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    // Backtracking returns only to the latest `*`, each time letting it take one more unit; "abc"
    // against "*c" retries at n = 1, then n = 2, and then matches.
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Stars left over at the end of the pattern match nothing and are skipped by the loop above.
  return p == pattern.size();
}

std::u16string_view FolderOfPath(std::u16string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  // "a\b\c.txt" gives "a\b\".
  return path.substr(0, end);
}

std::u16string LexicallyNormalPath(const std::u16string& path) {
  std::vector<std::u16string> names;
  std::size_t start = 0;
  // Running to `start == size` handles the last name; empty names from leading or doubled
  // separators are skipped.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::u16string name = path.substr(start, end - start);
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::u16string result;
  for (const std::u16string& name : names) result += u'\\' + name;
  // "/a/./b/../c" gives "\a\c", while "/.." and the empty path give "\".
  return result.empty() ? u"\\" : result;
}

}  // namespace platform
