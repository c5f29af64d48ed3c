// Which files of a project a run takes: the extensions given by /ext, the patterns left out by
// /x and /xf, and what git ignores (/gitignore).
//
// The rules are the program's own, so they live here, above the platform
// layer, and are tested by tables; only git's own rules come from a library,
// through the service the run hands in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using Text = std::u16string;

/// One pattern of /x or /xf, split into the names between its separators.
struct ExcludePattern {
  std::vector<Text> names;   // in match form; a name "**" spans any number of folders
  bool anchored = false;     // a leading separator, or one between names
  bool foldersOnly = false;  // a trailing separator
};

/// Reads the value of /ext: extensions separated by `,` or `|`, each with or
/// without a leading dot, spaces around them ignored. They come back lower
/// case, without dots. False for an empty list, an empty item, or an item no
/// extension can be (one holding a dot after its first character, a
/// separator, `*`, `?` or a space).
bool ParseExtensionList(const Text& value, std::vector<Text>& extensions);

/// Reads one pattern, given in the layer's path form (a typed pattern goes
/// through platform::PathFromTyped first, so that only a separator of the
/// system separates), into names in match form (see MatchForm). False for a
/// pattern that names nothing: empty, separators only, or holding a name "."
/// or "..".
bool ParsePattern(const Text& pattern, bool ignoreCase, ExcludePattern& parsed);

/// The lines of a pattern file that hold patterns: one a line (LF or CR LF),
/// a line whose first character is `#` and a blank line (spaces only) left
/// out, trailing spaces dropped. `lineNumbers` gets each pattern's line
/// number (from 1).
std::vector<Text> PatternLines(const Text& content, std::vector<int>& lineNumbers);

/// A name as patterns compare it: as a person types it (platform::PlainName),
/// and upper-cased unit by unit where names compare without case.
Text MatchForm(const Text& name, bool ignoreCase);

/// True when `pattern` matches the entry whose folders below the project's
/// top are `folders` and whose own name is `name` (all in match form).
bool PatternMatches(const ExcludePattern& pattern, const std::vector<Text>& folders,
                    const Text& name, bool isFolder);

/// The filter as the extension test reads it: the filter followed by "|", or
/// empty for an empty filter (every file).
Text ExtensionFilterLookup(const Text& extensionFilter);

/// The default filter's extension test for a file's name (see the comment at
/// its definition); `filterLookup` is ExtensionFilterLookup's.
bool PassesExtensionFilter(const Text& filterLookup, const Text& name);

/// Everything that decides whether a project run takes a file or walks a
/// folder, besides the run's own backup folder. A default value takes every
/// file.
struct SourceSelection {
  /// The filter's text search ("pb|pbi|pbp|txt|", see ExtensionFilterLookup);
  /// empty takes every file. The /ext list takes its place when there is one.
  Text filterLookup;
  bool useExtensionList = false;
  std::vector<Text> extensions;  // lower case, without dots (/ext)
  std::vector<ExcludePattern> patterns;
  bool ignoreCase = false;  // names compare without case (the system's rule)
  /// True for what git ignores, given the path below the project's top (the
  /// layer's separators) and whether it is a folder; empty for none.
  std::function<bool(const Text& relativePath, bool isFolder)> ignoredByGit;

  /// True when a file of this name passes the extension rule: the /ext list
  /// where there is one, the filter otherwise.
  bool TakesExtension(const Text& name) const;
  /// True when the entry is left out by a pattern or by git's rules (one
  /// named ".git" too, when git's rules are in use). `folders` are in
  /// match form; `relativeFolder` is the path of the entry's folder below
  /// the top, with a trailing separator (empty at the top).
  bool LeavesOut(const std::vector<Text>& folders, const Text& name,
                 std::u16string_view relativeFolder, bool isFolder) const;
  /// True when the selection takes the file `name` in that folder (as for
  /// LeavesOut): its extension passes and nothing leaves it out.
  bool TakesFile(const std::vector<Text>& folders, const Text& name,
                 std::u16string_view relativeFolder) const;
  bool NeedsPaths() const { return !patterns.empty() || static_cast<bool>(ignoredByGit); }
  /// The part of the selection that a file's name alone decides, for a file
  /// whose folder is not known: the extension rule and the patterns that
  /// match a file by its name at any depth; no git rules.
  SourceSelection ByNameAlone() const;
};
