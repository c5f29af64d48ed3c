// Text, path and file-system operations that the whole run relies on.
#include "run/path_helpers.h"

#include "platform/files.h"
#include "platform/name_rules.h"
#include "platform/text_case.h"
#include "platform/text_rules.h"

namespace {

using platform::FoldAscii;
using platform::IsSeparator;

}  // namespace

std::int64_t TextLength(const Text& text) { return static_cast<std::int64_t>(text.size()); }

// A negative count gives empty; for example, "backup" with 2 gives "up", and with 9 the whole
// text.
Text RightText(const Text& text, std::int64_t count) {
  if (count < 0) return Text();
  if (count >= TextLength(text)) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

Text ToLowerText(const Text& text) {
  Text result = text;
  platform::LowerUnits(result);
  return result;
}

Text ToUpperText(const Text& text) {
  Text result = text;
  platform::UpperUnits(result);
  return result;
}

Text ReplaceText(const Text& text, const Text& find, const Text& replacement, bool ignoreCase) {
  if (find.empty() || find.size() > text.size()) return text;
  Text result;
  result.reserve(text.size());
  size_t i = 0;
  // Past `last`, `find` no longer fits, so the match check stops there and the loop only copies
  // the remaining units.
  const size_t last = text.size() - find.size();
  while (i < text.size()) {
    bool match = i <= last;
    for (size_t k = 0; match && k < find.size(); ++k) {
      char16_t a = text[i + k], b = find[k];
      match = ignoreCase ? FoldAscii(a) == FoldAscii(b) : a == b;
    }
    // After a match the scan jumps past it, so matches never overlap; for example, "aaa" with "aa"
    // replaced by "b" gives "ba".
    if (match) {
      result += replacement;
      i += find.size();
    } else {
      result += text[i++];
    }
  }
  return result;
}

Text TrimTrailing(const Text& text, char16_t ch) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ch) --end;
  return text.substr(0, end);
}

// Empty text or pattern, or a start past the end, gives 0, and a start below 1 counts as 1. For
// example, "abcabc" with pattern "c" from 4 searches from index 3, finds index 5 and returns 6.
std::int64_t FindText(const Text& text, const Text& pattern, std::int64_t start, bool ignoreCase) {
  if (text.empty() || pattern.empty()) return 0;
  if (start < 1) start = 1;
  if (start > TextLength(text)) return 0;
  size_t found;
  if (ignoreCase) {
    found = ToLowerText(text).find(ToLowerText(pattern), static_cast<size_t>(start - 1));
  } else {
    found = text.find(pattern, static_cast<size_t>(start - 1));
  }
  return found == Text::npos ? 0 : static_cast<std::int64_t>(found) + 1;
}

Text PathPart(const Text& path) {
  // A leading double quote is skipped, and the text is cut at the first vertical bar before
  // platform::FolderOfPath takes the folder part.
  size_t begin = (!path.empty() && path[0] == u'"') ? 1 : 0;
  size_t end = path.find(u'|', begin);
  if (end == Text::npos) end = path.size();
  return Text(platform::FolderOfPath(std::u16string_view(path).substr(begin, end - begin)));
}

Text FilePart(const Text& path) {
  size_t begin = (!path.empty() && path[0] == u'"') ? 1 : 0;
  size_t nameStart = begin;
  // Every separator moves the name's start, so only the last one counts; for example,
  // "\"C:\a\b.txt\"" gives "b.txt".
  for (size_t i = begin; i < path.size(); ++i) {
    if (IsSeparator(path[i])) nameStart = i + 1;
  }
  size_t end = path.find(u'"', nameStart);
  if (end == Text::npos) end = path.size();
  return path.substr(nameStart, end - nameStart);
}

Text ExtensionPart(const Text& name) {
  // Scanning back, the dot must come before any space or separator.
  size_t i = name.size();
  while (i > 0) {
    char16_t c = name[i - 1];
    if (c == u'.') break;
    // A space or separator met before any dot means the last segment has no extension; for
    // example, "a.b c" gives empty.
    if (c == u' ' || IsSeparator(c)) return Text();
    --i;
  }
  if (i == 0) return Text();
  const size_t dot = i - 1;
  // A dot that opens the name, as in ".git" or "src\.git", marks no extension; "x.tar.gz" gives
  // "gz".
  if (dot == 0 || IsSeparator(name[dot - 1])) return Text();
  size_t end = name.find(u'"', dot + 1);
  if (end == Text::npos) end = name.size();
  return name.substr(dot + 1, end - dot - 1);
}

FileKind QueryFileKind(const Text& path) {
  if (path.empty()) return FileKind::NothingUsable;
  // Longer paths are looked at whole: the layer has no 260-unit limit.
  Text copy = path;
  // "C:" and "C:\" are judged by the drive type; "C:" first gets its backslash so that the root
  // form is asked about.
  if ((copy.size() == 2 || copy.size() == 3) && copy[1] == u':') {
    if (copy.size() == 2) copy += u'\\';
    auto type = platform::QueryDriveType(copy);
    return (type != platform::DriveType::Unknown && type != platform::DriveType::NoRootDirectory)
               ? FileKind::Folder
               : FileKind::NothingUsable;
  }
  // The one root of a system that has no drives (POSIX's /) is a drive root
  // too, though nothing is left of it once its separators go.
  if (platform::IsRootFolder(copy)) {
    bool isDirectory = false;
    return platform::ReadAttributes(copy, isDirectory) && isDirectory ? FileKind::Folder
                                                                      : FileKind::NothingUsable;
  }
  while (!copy.empty() && IsSeparator(copy.back())) copy.pop_back();
  if (copy.empty()) return FileKind::NothingUsable;

  platform::FoundEntry entry;
  if (platform::FindPath(copy, entry)) return entry.isDirectory ? FileKind::Folder : FileKind::File;

  // Network paths and paths starting with ".." that FindPath did not find fall back to their
  // attributes, then to the drive type; when the attributes show a file, the answer is nothing
  // usable.
  const bool network = copy.size() >= 2 && copy[0] == u'\\' && copy[1] == u'\\';
  const bool dots = copy.size() >= 2 && copy[0] == u'.' && copy[1] == u'.';
  if (network || dots) {
    bool isDirectory = false;
    if (platform::ReadAttributes(copy, isDirectory))
      return isDirectory ? FileKind::Folder : FileKind::NothingUsable;
    auto type = platform::QueryDriveType(copy);
    return (type != platform::DriveType::Unknown && type != platform::DriveType::NoRootDirectory)
               ? FileKind::Folder
               : FileKind::NothingUsable;
  }
  return FileKind::NothingUsable;
}

bool CreateFolder(const Text& path) {
  Text copy = path;
  while (!copy.empty() && (copy.back() == u' ' || IsSeparator(copy.back()))) copy.pop_back();
  if (copy.empty()) return false;
  return platform::MakeFolder(copy);
}

// OpenListing already fills `current` with the first entry, so `firstHandedOut` lets the first
// NextEntry return it without moving on.
struct FolderScan {
  platform::Listing* listing = nullptr;  // none when nothing matched
  bool firstHandedOut = false;
  platform::FoundEntry current;
};

FolderScan* OpenFolderScan(const Text& folder, const Text& pattern, platform::Walk* walk) {
  Text search = folder;
  // A backslash is added only when the folder does not already end with one.
  if (!search.empty() && search.back() != u'\\') search += u'\\';
  search += pattern.empty() ? Text(u"*.*") : pattern;

  auto* scan = new FolderScan;
  switch (platform::OpenListing(search, scan->listing, scan->current, walk)) {
    case platform::ListStatus::Opened:
      break;
    // An empty match keeps a scan with no listing, so NextEntry returns false at once; only a
    // listing that fails returns null. Every non-null scan must be closed with CloseFolderScan.
    case platform::ListStatus::NothingMatches:
      scan->listing = nullptr;
      break;
    case platform::ListStatus::Failed:
      delete scan;
      return nullptr;
  }
  return scan;
}

bool NextEntry(FolderScan* scan) {
  if (scan == nullptr || scan->listing == nullptr) return false;
  if (!scan->firstHandedOut) {
    scan->firstHandedOut = true;
    return true;
  }
  return platform::NextListed(scan->listing, scan->current);
}

// With no scan the name is empty.
Text EntryName(const FolderScan* scan) { return scan ? scan->current.name : Text(); }

FileKind EntryKind(const FolderScan* scan) {
  if (scan == nullptr) return FileKind::NothingUsable;
  // Anything that is not a directory counts as a file here, whatever its kind.
  return scan->current.isDirectory ? FileKind::Folder : FileKind::File;
}

void CloseFolderScan(FolderScan* scan) {
  if (scan == nullptr) return;
  // A scan with nothing matched has no listing to close, but the scan itself is still freed.
  if (scan->listing) platform::CloseListing(scan->listing);
  delete scan;
}
