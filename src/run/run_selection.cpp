// The run's selection: which files its backups and comparisons take, built once from the switches
// (/all, /ext, /x, /xf, /gitignore), holding git's rules open while it lives.
#include "run/run_selection.h"

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/name_rules.h"
#include "platform/git_ignore.h"
#include "platform/text_rules.h"

namespace {

// The filter of a run without /all or /ext, made for one language's projects.
const Text kDefaultExtensionFilter = u"pb|pbi|pbp|txt";

Text NumberText(std::size_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

enum class TextFileRead { Read, Unreadable, NotText };

// The whole content of a small text file in UTF-8 (a byte-order mark
// allowed).
TextFileRead ReadTextFile(const Text& path, Text& content) {
  content.clear();
  platform::File* file = platform::OpenForReading(path);
  if (file == nullptr) return TextFileRead::Unreadable;
  // The size is taken before reading so that the check below can tell a read that stopped early
  // from the file's real end; a negative size counts as unreadable.
  const std::int64_t size = platform::FileSize(file);
  std::string bytes;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = platform::ReadFromFile(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  platform::CloseFile(file);
  // A read that stopped short is a failure, not the file's end.
  if (size < 0 || static_cast<std::int64_t>(bytes.size()) < size) return TextFileRead::Unreadable;
  // A leading UTF-8 byte-order mark is dropped before the check, so a file saved with one still
  // reads as text; compare works safely on files shorter than three bytes.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  // The whole buffer is checked first, so the loop below only decodes valid sequences; each step
  // moves on by the length DecodeUtf8 reports and appends the character as one or two UTF-16
  // units.
  if (!platform::IsUtf8(bytes)) return TextFileRead::NotText;
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c = 0;
    at += platform::DecodeUtf8(bytes, at, c);
    platform::AppendUtf16(content, c);
  }
  return TextFileRead::Read;
}

// One pattern as typed, read in the layer's path form so that only the
// system's separators separate.
bool AddPattern(SourceSelection& rules, const Text& typed) {
  ExcludePattern pattern;
  // The pattern is parsed with rules.ignoreCase, so that flag must be set before any pattern is
  // added; ReadSelection sets it first.
  if (!ParsePattern(platform::PathFromTyped(typed), rules.ignoreCase, pattern)) return false;
  rules.patterns.push_back(pattern);
  return true;
}

Outcome WrongSwitch(const Text& subject, const Text& message) {
  return Failure(kExitCommandLine, subject, message);
}

Outcome ReadPatternFile(const Text& typed, SourceSelection& rules) {
  // An empty /xf value is reported before any path is resolved or file opened.
  if (typed.empty()) return WrongSwitch(Text(), u"No file given for /XF switch");
  const Text path = SourcePathFromTyped(typed);
  Text content;
  const TextFileRead read = ReadTextFile(path, content);
  if (read == TextFileRead::Unreadable)
    return PathFailure(kExitCommandLine, path, u"cannot be read! Cannot use with /XF switch");
  if (read == TextFileRead::NotText)
    return PathFailure(kExitCommandLine, path, u"is not UTF-8 text! Cannot use with /XF switch");
  // PatternLines pairs each pattern with its line in the file, so a message names the line the
  // user sees rather than the pattern's position in the list.
  std::vector<int> lineNumbers;
  const std::vector<Text> lines = PatternLines(content, lineNumbers);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Reading stops at the first bad line; patterns from earlier lines are already in rules.
    if (!AddPattern(rules, lines[i]))
      return PathFailure(kExitCommandLine, path,
                         u"line " + NumberText(static_cast<std::size_t>(lineNumbers[i])) +
                             u" is not a pattern! Cannot use with /XF switch");
  }
  return Outcome{};
}

}  // namespace

RunSelection::~RunSelection() { platform::CloseGitIgnore(git_); }

Outcome ReadSelection(const RunSettings& settings, bool fileMode, RunSelection& selection) {
  SourceSelection& rules = selection.rules_;
  // Starting from a fresh SourceSelection means nothing from an earlier call survives; ignoreCase
  // is set next, before AddPattern needs it.
  rules = SourceSelection();
  rules.ignoreCase = platform::NamesIgnoreCase();
  // With /all the filter is built from empty text instead of the default list.
  rules.filterLookup = ExtensionFilterLookup(settings.allFiles ? Text() : kDefaultExtensionFilter);
  // The conflicts are checked in this order, and only the first one found is reported.
  if (settings.allFiles && settings.extGiven)
    return WrongSwitch(Text(), u"/ALL and /EXT cannot be used together");
  if (fileMode && !settings.excludePatterns.empty())
    return WrongSwitch(Text(), u"/X cannot be used with /F switch");
  if (fileMode && !settings.patternFiles.empty())
    return WrongSwitch(Text(), u"/XF cannot be used with /F switch");

  if (settings.extGiven) {
    if (settings.extValue.empty())
      return WrongSwitch(Text(), u"No extensions given for /EXT switch");
    if (!ParseExtensionList(settings.extValue, rules.extensions))
      return WrongSwitch(settings.extValue,
                         u"is not a list of extensions! Cannot use with /EXT switch");
    // The extension list takes effect only once its value has parsed.
    rules.useExtensionList = true;
  }
  // Typed /x patterns go in before the lines of any /xf file, each group in the order given.
  for (const Text& typed : settings.excludePatterns) {
    if (typed.empty()) return WrongSwitch(Text(), u"No pattern given for /X switch");
    if (!AddPattern(rules, typed))
      return WrongSwitch(typed, u"is not a pattern! Cannot use with /X switch");
  }
  for (const Text& typed : settings.patternFiles) {
    const Outcome read = ReadPatternFile(typed, rules);
    if (!read.Succeeded()) return read;
  }
  return Outcome{};
}

Outcome OpenGitRules(const RunSettings& settings, const Project& project, RunSelection& selection) {
  // Without /gitignore, or in file mode, there is nothing to open and the call succeeds.
  if (!settings.gitIgnore || project.fileMode) return Outcome{};
  switch (platform::OpenGitIgnore(project.sourcePath, selection.git_)) {
    case platform::GitIgnoreStatus::Ready:
      break;
    case platform::GitIgnoreStatus::Unavailable:
      // A missing library is a fault of the command line (exit code 2), while rules that fail to
      // read end with exit code 1.
      return WrongSwitch(Text(),
                         u"/GITIGNORE is not available: git's library (libgit2) is missing");
    case platform::GitIgnoreStatus::Failed:
      return PathFailure(kExitFailed, project.sourcePath,
                         u"git's ignore rules cannot be read! Cannot use with /GITIGNORE switch");
  }
  platform::GitIgnoreRules* rules = selection.git_;
  // The test holds the same handle that the destructor closes, so the rules must not be used after
  // this RunSelection is gone.
  selection.rules_.ignoredByGit = [rules](const Text& relativePath, bool isFolder) {
    return platform::IsGitIgnored(rules, relativePath, isFolder);
  };
  return Outcome{};
}

Outcome BuildSelection(const RunSettings& settings, const Project& project,
                       RunSelection& selection) {
  // The switches' values are checked first, so command-line faults are reported before git's rules
  // are opened.
  const Outcome values = ReadSelection(settings, project.fileMode, selection);
  if (!values.Succeeded()) return values;
  return OpenGitRules(settings, project, selection);
}
