// Fuzz target: the text and path operations that names and switches go through.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/text_case.h"
#include "platform/text_rules.h"
#include "run/path_helpers.h"

namespace {

using platform::IsSeparator;

// One unit lowered on its own by the layer's mapping.
char16_t LowerOne(char16_t unit) {
  // The layer's mapping works on strings, so a single unit is lowered by wrapping it in a one-unit
  // string; this per-unit result is the reference for MatchesAt and CheckCase.
  std::u16string one(1, unit);
  platform::LowerUnits(one);
  return one[0];
}

Text FoldedAscii(Text text) {
  for (char16_t& c : text) c = platform::FoldAscii(c);
  return text;
}

// Replace-all through the standard library's search, on ASCII-folded copies
// when the case is ignored; positions carry over since folding keeps lengths.
Text ReplaceByFind(const Text& text, const Text& find, const Text& replacement, bool ignoreCase) {
  // An empty needle is found at every position and would not move `from` forward, so the loop
  // would never end; returning the text as it is gives the model a defined result for that case.
  if (find.empty()) return text;
  const Text haystack = ignoreCase ? FoldedAscii(text) : text;
  const Text needle = ignoreCase ? FoldedAscii(find) : find;
  Text result;
  std::size_t from = 0;
  // Each search resumes after the previous hit, so hits never overlap: "aaa" with "aa" gets one
  // replacement at 0, and the last "a" is kept.
  for (std::size_t at = haystack.find(needle); at != Text::npos; at = haystack.find(needle, from)) {
    // The pieces come from the original text, not the folded copy, so the parts between hits keep
    // their case.
    result += text.substr(from, at - from) + replacement;
    from = at + find.size();
  }
  return result + text.substr(from);
}

// The caller must keep at + pattern.size() within the text. When the case is ignored, both sides
// go through the layer's full lowering, not only ASCII folding.
bool MatchesAt(const Text& text, const Text& pattern, std::size_t at, bool ignoreCase) {
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    char16_t a = text[at + k], b = pattern[k];
    if (ignoreCase) {
      a = LowerOne(a);
      b = LowerOne(b);
    }
    if (a != b) return false;
  }
  return true;
}

void CheckRightText(const Text& a, std::int64_t n2) {
  const auto length = static_cast<std::int64_t>(a.size());
  const Text right = RightText(a, n2);
  // A negative count gives an empty text. Otherwise the result is a suffix of length min(n2,
  // length), so "abc" with 5 gives "abc".
  if (n2 < 0) {
    FUZZ_CHECK(right.empty());
  } else {
    FUZZ_CHECK(static_cast<std::int64_t>(right.size()) == std::min(n2, length));
    FUZZ_CHECK(a.compare(a.size() - right.size(), right.size(), right) == 0);
  }
}

void CheckSearch(const Text& a, const Text& b, const Text& c, std::int64_t n1, bool ignoreCase) {
  FUZZ_CHECK(ReplaceText(a, b, c, ignoreCase) == ReplaceByFind(a, b, c, ignoreCase));
  FUZZ_CHECK(ReplaceText(a, b, b, false) == a);

  // The trim character is b's first unit, or a backslash when b is empty, so it follows the fuzzed
  // input.
  const char16_t ch = b.empty() ? u'\\' : b[0];
  const Text trimmed = TrimTrailing(a, ch);
  FUZZ_CHECK(trimmed.empty() || trimmed.back() != ch);
  // Adding back as many trim characters as were removed must rebuild a, so only trailing ones go:
  // "a\\\\" trims to "a".
  FUZZ_CHECK(trimmed + Text(a.size() - trimmed.size(), ch) == a);

  // Positions are 1-based and 0 means no hit. A start below 1 counts as 1: "xabab" searched for
  // "ab" from 3 gives 4.
  const std::int64_t found = FindText(a, b, n1, ignoreCase);
  const std::int64_t start = std::max<std::int64_t>(n1, 1);
  const auto length = static_cast<std::int64_t>(a.size());
  const auto patternLength = static_cast<std::int64_t>(b.size());
  if (a.empty() || b.empty() || start > length) {
    FUZZ_CHECK(found == 0);
    return;
  }
  // Every position from the start up to the one found is tried by hand; the
  // work is held down on long inputs, where only the hit itself is checked.
  const std::int64_t end = found > 0 ? found - 1 : length - patternLength + 1;
  if (found > 0) {
    FUZZ_CHECK(found >= start && found - 1 + patternLength <= length);
    FUZZ_CHECK(MatchesAt(a, b, static_cast<std::size_t>(found - 1), ignoreCase));
  }
  if ((end - start + 1) * patternLength <= 200000) {
    for (std::int64_t at = start - 1; at < end; ++at)
      FUZZ_CHECK(!MatchesAt(a, b, static_cast<std::size_t>(at), ignoreCase));
  }
}

void CheckPaths(const Text& a) {
  const Text path = PathPart(a);
  const Text file = FilePart(a);
  const Text extension = ExtensionPart(a);
  // One leading double quote is skipped, and the folder part must follow it as a prefix.
  const std::size_t begin = !a.empty() && a[0] == u'"' ? 1 : 0;

  FUZZ_CHECK(path.empty() || IsSeparator(path.back()));
  FUZZ_CHECK(path.find(u'|') == Text::npos);
  FUZZ_CHECK(a.compare(begin, path.size(), path) == 0);

  FUZZ_CHECK(std::none_of(file.begin(), file.end(), IsSeparator));
  FUZZ_CHECK(file.find(u'"') == Text::npos);
  FUZZ_CHECK(a.find(file) != Text::npos);

  for (char16_t c : extension) FUZZ_CHECK(c != u'.' && c != u' ' && c != u'"' && !IsSeparator(c));
  if (!extension.empty()) FUZZ_CHECK(a.find(u'.' + extension) != Text::npos);

  // A plain path is its folder part followed by its file part.
  const bool plain = a.find_first_of(u"|\"") == Text::npos;
  if (plain) {
    FUZZ_CHECK(path + file == a);
    if (!extension.empty()) {
      // A file part that is only a dot and the extension, such as ".txt", must give no extension.
      FUZZ_CHECK(file.size() > extension.size() + 1);
      FUZZ_CHECK(file.compare(file.size() - extension.size() - 1, Text::npos, u'.' + extension) ==
                 0);
    }
  }
}

void CheckCase(const Text& a) {
  const Text lower = ToLowerText(a);
  const Text upper = ToUpperText(a);
  FUZZ_CHECK(lower.size() == a.size() && upper.size() == a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t c = a[i];
    // The result for ASCII units is pinned exactly. Surrogates stay as they are, and every unit
    // agrees with one-unit lowering.
    if (c < 0x80) {
      // Spelt out rather than the shared ASCII folding, which is what is checked here.
      FUZZ_CHECK(lower[i] == (c >= u'A' && c <= u'Z' ? c + 32 : c));
      FUZZ_CHECK(upper[i] == (c >= u'a' && c <= u'z' ? c - 32 : c));
    }
    if (platform::IsSurrogate(c)) FUZZ_CHECK(lower[i] == c && upper[i] == c);
    FUZZ_CHECK(lower[i] == LowerOne(c));
  }
  // Lowering or upping a second time changes nothing.
  FUZZ_CHECK(ToLowerText(lower) == lower);
  FUZZ_CHECK(ToUpperText(upper) == upper);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parts come in order, separated by NULs: three texts, two numbers and a flag. Missing parts
  // read as empty or zero.
  fuzz::Parts parts(data, size);
  const Text a = parts.NextText();
  const Text b = parts.NextText();
  const Text c = parts.NextText();
  const std::int64_t n1 = parts.NextNumber();
  const std::int64_t n2 = parts.NextNumber();
  const bool ignoreCase = parts.NextFlag();

  FUZZ_CHECK(TextLength(a) == static_cast<std::int64_t>(a.size()));
  CheckRightText(a, n2);
  CheckSearch(a, b, c, n1, ignoreCase);
  CheckPaths(a);
  CheckCase(a);
  return 0;
}
