// A unified diff of two texts, as `diff -u` and `patch` read it, and the patch of one file of a
// project as `git apply` and `patch -p1` read it.
//
// The shortest edit script comes from the Diff Template Library (dtl); the hunks and their headers
// are made here, in the form GNU diff gives them.
#include "run/unified_diff.h"

#include <algorithm>
#include <dtl/dtl.hpp>
#include <vector>

#include "platform/console.h"
#include "platform/text_rules.h"

namespace {

constexpr std::size_t kBinaryProbe = 8000;
constexpr long long kContext = 3;

// The lines of a text, each with its line end; the last one may lack it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

// "start,count" of a hunk's side; a side without lines starts at the line
// before it, and a count of one is left out, as GNU diff writes them.
std::string Range(long long firstLine, long long count) {
  if (count == 0) return std::to_string(firstLine - 1) + ",0";
  if (count == 1) return std::to_string(firstLine);
  return std::to_string(firstLine) + "," + std::to_string(count);
}

void AppendLine(std::string& out, char mark, const std::string& line) {
  out += mark;
  out += line;
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// A header's name of the file at `path` with the prefix "a/" or "b/", in
// double quotes with C escapes where git would quote it, so that a tab or a
// line end in a name cannot end it early.
std::string HeaderName(const std::string& prefix, const std::string& path) {
  const bool quoted = std::any_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
  if (!quoted) return prefix + path;
  std::string out = "\"" + prefix;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                static_cast<char>('0' + ((byte >> 3) & 7)),
                                static_cast<char>('0' + (byte & 7))};
          out.append(octal, sizeof octal);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

bool LooksBinary(const std::string& content) {
  return content.find('\0') < std::min(content.size(), kBinaryProbe);
}

std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeLabel, const std::string& afterLabel) {
  if (before == after) return std::string();
  const std::vector<std::string> a = Lines(before);
  const std::vector<std::string> b = Lines(after);
  dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
  diff.onHuge();
  diff.compose();
  const auto script = diff.getSes().getSequence();
  const long long total = static_cast<long long>(script.size());

  std::string out = "--- " + beforeLabel + "\n+++ " + afterLabel + "\n";
  // Lines of each side before a position of the script, for the headers.
  std::vector<long long> beforeCount(script.size() + 1, 0), afterCount(script.size() + 1, 0);
  for (long long i = 0; i < total; ++i) {
    const dtl::edit_t type = script[static_cast<std::size_t>(i)].second.type;
    beforeCount[static_cast<std::size_t>(i + 1)] =
        beforeCount[static_cast<std::size_t>(i)] + (type != dtl::SES_ADD ? 1 : 0);
    afterCount[static_cast<std::size_t>(i + 1)] =
        afterCount[static_cast<std::size_t>(i)] + (type != dtl::SES_DELETE ? 1 : 0);
  }
  auto isChange = [&script](long long i) {
    return script[static_cast<std::size_t>(i)].second.type != dtl::SES_COMMON;
  };

  long long i = 0;
  while (i < total) {
    if (!isChange(i)) {
      ++i;
      continue;
    }
    // A hunk runs from three lines before its first change to three after
    // its last, taking in later changes whose context would meet its own.
    const long long start = std::max(0LL, i - kContext);
    long long lastChange = i;
    for (long long j = i + 1; j < total && j <= lastChange + 2 * kContext + 1; ++j) {
      if (isChange(j)) lastChange = j;
    }
    const long long end = std::min(total, lastChange + kContext + 1);
    const auto s = static_cast<std::size_t>(start);
    const auto e = static_cast<std::size_t>(end);
    out += "@@ -" + Range(beforeCount[s] + 1, beforeCount[e] - beforeCount[s]) + " +" +
           Range(afterCount[s] + 1, afterCount[e] - afterCount[s]) + " @@\n";
    // Within a run of changes the removed lines come first, as GNU diff
    // writes them; the script may interleave them.
    for (std::size_t k = s; k < e;) {
      if (script[k].second.type == dtl::SES_COMMON) {
        AppendLine(out, ' ', script[k++].first);
        continue;
      }
      std::size_t runEnd = k;
      while (runEnd < e && script[runEnd].second.type != dtl::SES_COMMON) ++runEnd;
      for (const dtl::edit_t type : {dtl::SES_DELETE, dtl::SES_ADD}) {
        for (std::size_t m = k; m < runEnd; ++m) {
          if (script[m].second.type == type)
            AppendLine(out, type == dtl::SES_ADD ? '+' : '-', script[m].first);
        }
      }
      k = runEnd;
    }
    i = end;
  }
  return out;
}

std::string FilePatch(ChangeKind kind, const std::u16string& path, const std::string& before,
                      const std::string& after) {
  const std::string nothing;
  const std::string& older = kind == ChangeKind::Added ? nothing : before;
  const std::string& newer = kind == ChangeKind::Removed ? nothing : after;
  if (LooksBinary(older) || LooksBinary(newer)) return std::string();
  if (kind == ChangeKind::Changed && older == newer) return std::string();
  std::u16string slashed = path;
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  const std::string name = platform::Utf8FromText(platform::RedirectedText(slashed));
  const std::string a = HeaderName("a/", name);
  const std::string b = HeaderName("b/", name);
  // GNU patch reads a name up to a space unless a tab follows it; git too
  // writes the tab.
  const std::string tab = name.find(' ') != std::string::npos ? "\t" : "";
  std::string out = "diff --git " + a + " " + b + "\n";
  switch (kind) {
    case ChangeKind::Added:
      out += "new file mode 100644\n";
      // An empty file has no line for a diff to add; the index line of
      // git's empty blob says what it holds.
      if (newer.empty()) return out + "index 0000000..e69de29\n";
      return out + UnifiedDiff(older, newer, "/dev/null", b + tab);
    case ChangeKind::Removed:
      out += "deleted file mode 100644\n";
      if (older.empty()) return out + "index e69de29..0000000\n";
      return out + UnifiedDiff(older, newer, a + tab, "/dev/null");
    case ChangeKind::Changed:
      break;
  }
  return out + UnifiedDiff(older, newer, a + tab, b + tab);
}
