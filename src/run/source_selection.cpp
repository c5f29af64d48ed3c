// Which files of a project a run takes: the extensions given by /ext, the patterns left out by
// /x and /xf, and what git ignores (/gitignore).
#include "run/source_selection.h"

#include <algorithm>

#include "platform/name_rules.h"
#include "platform/text_rules.h"
#include "run/path_helpers.h"

namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

Text TrimSpaces(const Text& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The names of `path` from `from` on: the entry's folders, then its own name.
struct EntryPath {
  const std::vector<Text>& folders;
  const Text& name;
  size_t Size() const { return folders.size() + 1; }
  const Text& At(size_t i) const { return i < folders.size() ? folders[i] : name; }
};

// Whether pattern names [p..] match entry names [e..] to the end of both; a
// "**" takes any number of names, none included.
bool MatchFrom(const std::vector<Text>& pattern, size_t p, const EntryPath& entry, size_t e) {
  while (p < pattern.size()) {
    if (pattern[p] == u"**") {
      // Consecutive "**" are one.
      while (p + 1 < pattern.size() && pattern[p + 1] == u"**") ++p;
      if (p + 1 == pattern.size()) return true;
      for (size_t k = e; k < entry.Size(); ++k)
        if (MatchFrom(pattern, p + 1, entry, k)) return true;
      return false;
    }
    if (e >= entry.Size() || !platform::WildcardMatch(entry.At(e), pattern[p])) return false;
    ++p;
    ++e;
  }
  return e == entry.Size();
}

}  // namespace

bool ParseExtensionList(const Text& value, std::vector<Text>& extensions) {
  extensions.clear();
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find_first_of(u",|", start);
    if (end == Text::npos) end = value.size();
    Text item = TrimSpaces(value.substr(start, end - start));
    if (!item.empty() && item[0] == u'.') item.erase(0, 1);
    if (item.empty()) return false;
    for (char16_t c : item)
      if (c == u'.' || c == u'*' || c == u'?' || IsSpace(c) || platform::IsSeparator(c))
        return false;
    extensions.push_back(ToLowerText(item));
    start = end + 1;
  }
  return true;
}

Text MatchForm(const Text& name, bool ignoreCase) {
  Text form = platform::PlainName(name);
  return ignoreCase ? ToUpperText(form) : form;
}

bool ParsePattern(const Text& pattern, bool ignoreCase, ExcludePattern& parsed) {
  parsed = ExcludePattern();
  if (pattern.empty()) return false;
  parsed.foldersOnly = platform::IsSeparator(pattern.back());
  parsed.anchored = platform::IsSeparator(pattern.front());
  size_t start = 0;
  while (start < pattern.size()) {
    size_t end = start;
    while (end < pattern.size() && !platform::IsSeparator(pattern[end])) ++end;
    if (end > start) {
      const Text name = pattern.substr(start, end - start);
      if (name == u"." || name == u"..") return false;
      parsed.names.push_back(name == u"**" ? name : MatchForm(name, ignoreCase));
    }
    start = end + 1;
  }
  if (parsed.names.empty()) return false;
  // As in git's rules, a separator between names ties the pattern to the top
  // as much as a leading one does.
  if (parsed.names.size() > 1) parsed.anchored = true;
  return true;
}

std::vector<Text> PatternLines(const Text& content, std::vector<int>& lineNumbers) {
  std::vector<Text> lines;
  lineNumbers.clear();
  size_t start = 0;
  int number = 0;
  while (start < content.size()) {
    size_t end = content.find(u'\n', start);
    if (end == Text::npos) end = content.size();
    Text line = content.substr(start, end - start);
    ++number;
    start = end + 1;
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    while (!line.empty() && IsSpace(line.back())) line.pop_back();
    if (TrimSpaces(line).empty() || line[0] == u'#') continue;
    lines.push_back(line);
    lineNumbers.push_back(number);
  }
  return lines;
}

bool PatternMatches(const ExcludePattern& pattern, const std::vector<Text>& folders,
                    const Text& name, bool isFolder) {
  if (pattern.foldersOnly && !isFolder) return false;
  const EntryPath entry{folders, name};
  // A pattern of one name, not anchored, is that name at any depth.
  if (!pattern.anchored) return platform::WildcardMatch(name, pattern.names.front());
  return MatchFrom(pattern.names, 0, entry, 0);
}

Text ExtensionFilterLookup(const Text& extensionFilter) {
  return extensionFilter.empty() ? Text() : extensionFilter + u"|";
}

// The default filter's test is a text search, not a list lookup, and that is
// meant: the name's extension followed by "|" is looked for anywhere in the
// filter followed by "|", without case. So besides each listed extension
// every ending of one passes ("b" and "bi" pass "pb|pbi"), and so does a name
// without extension (its "|" is in the filter) unless the filter is empty,
// which takes every file.
bool PassesExtensionFilter(const Text& filterLookup, const Text& name) {
  return filterLookup.empty() || FindText(filterLookup, ExtensionPart(name) + u"|", 1, true) != 0;
}

bool SourceSelection::TakesExtension(const Text& name) const {
  if (!useExtensionList) return PassesExtensionFilter(filterLookup, name);
  const Text extension = ExtensionPart(name);
  // Files without an extension (Makefile, LICENSE) go in as with the
  // default filter.
  if (extension.empty()) return true;
  const Text lower = ToLowerText(extension);
  return std::find(extensions.begin(), extensions.end(), lower) != extensions.end();
}

bool SourceSelection::LeavesOut(const std::vector<Text>& folders, const Text& name,
                                std::u16string_view relativeFolder, bool isFolder) const {
  if (!patterns.empty()) {
    const Text form = MatchForm(name, ignoreCase);
    for (const ExcludePattern& pattern : patterns)
      if (PatternMatches(pattern, folders, form, isFolder)) return true;
  }
  if (ignoredByGit) {
    // Git's own store (or, in a linked work tree, the file that points to
    // it) is never part of the sources.
    if (name == u".git") return true;
    if (ignoredByGit(Text(relativeFolder) + name, isFolder)) return true;
  }
  return false;
}

bool SourceSelection::TakesFile(const std::vector<Text>& folders, const Text& name,
                                std::u16string_view relativeFolder) const {
  return TakesExtension(name) && !LeavesOut(folders, name, relativeFolder, false);
}

SourceSelection SourceSelection::ByNameAlone() const {
  SourceSelection byName;
  byName.filterLookup = filterLookup;
  byName.useExtensionList = useExtensionList;
  byName.extensions = extensions;
  byName.ignoreCase = ignoreCase;
  for (const ExcludePattern& pattern : patterns)
    if (!pattern.anchored && !pattern.foldersOnly) byName.patterns.push_back(pattern);
  return byName;
}
