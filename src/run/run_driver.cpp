// One backup run from start to end, and the orderly end of the process.
#include "run/run_driver.h"

#include "archive/archive_name.h"
#include "archive/archive_writer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/git_ignore.h"
#include "platform/name_rules.h"
#include "platform/process.h"
#include "platform/text_rules.h"
#include "run/backup_label.h"
#include "run/backup_series.h"
#include "run/command_line.h"
#include "run/date_stamp.h"
#include "run/path_helpers.h"
#include "run/source_collection.h"
#include "run/source_selection.h"
#include "run/version_commands.h"
#include "run/watch_loop.h"
#include "sound/completion_sound.h"
#include "ui/error_console.h"
#include "ui/label_dialog.h"

const Text kInstanceName = u"Quillfort by Tamsel Ardy";

namespace {

// How many seconds past its stamp a run looks for a free name.
constexpr int kMaxSecondsOn = 3;

Text NumberText(std::int64_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

// How often a waiting batch run tries the lock again.
constexpr int kLockRetryMilliseconds = 100;
// The longest waits the switches take: a day, and ten minutes.
constexpr int kMaxLockWaitSeconds = 86400;
constexpr int kMaxSettleMilliseconds = 600000;

// The single-instance lock of a default run, held until the process ends.
platform::NamedLock* g_instanceLock = nullptr;
// Git's rules behind /gitignore, open until the services shut down, which
// removes the scratch repository they may have made.
platform::GitIgnoreRules* g_gitRules = nullptr;

// A path normalised. The one root of a system without drives (POSIX's /)
// would be left empty: it stays a single separator.
Text NormalisedPath(const Text& path) {
  if (platform::IsRootFolder(path)) return u"\\";
  return NormaliseSourcePath(path);
}

// A path whose last segment is "." or ".." is replaced by the full path of the
// folder it really is, as the file system finds it, so that entry names never
// climb out of the extraction folder. Other paths come back as they are.
Text ResolveTrailingDotSegment(const Text& path) {
  const Text last = FilePart(path);
  if (last == u"." || last == u"..") return NormalisedPath(platform::FullPath(path));
  return path;
}

// The run's sources: the project's files, or the one file.
void CollectRunSources(const RunSettings& settings, const RunState& state,
                       const SourceSelection& selection, SourceList& sources) {
  sources = SourceList(1);
  if (QueryFileKind(state.sourcePath) == FileKind::Folder) {
    CollectSources(state.sourcePath, sources, settings.extensionFilter,
                   TrimTrailing(state.backupFolder, u'\\'), &selection);
  } else {
    sources.Resize(2);
    sources.Set(1, state.sourcePath);
  }
}

// What /p or /f names: the source path, the backup folder, the mode's tag and
// the label offered. A failure when neither names something usable.
RunFailure ResolveSource(const RunSettings& settings, RunState& state) {
  state.defaultLabel = settings.defaultLabel;
  if (!settings.projectPath.empty()) {
    state.sourcePath = SourcePathFromTyped(settings.projectPath);
    if (QueryFileKind(state.sourcePath) != FileKind::Folder)
      return RunFailure{kExitFailed, state.sourcePath,
                        u"is not a directory! Cannot use with /P switch", true};
    // Only the root keeps a separator at its end.
    state.backupFolder = TrimTrailing(state.sourcePath, u'\\') + u"\\_backups\\";
    state.modeTag = u" [PJ]" + settings.modeTag;
  } else if (!settings.filePath.empty()) {
    state.sourcePath = SourcePathFromTyped(settings.filePath);
    if (QueryFileKind(state.sourcePath) != FileKind::File)
      return RunFailure{kExitFailed, state.sourcePath, u"is not a file! Cannot use with /F switch",
                        true};
    state.backupFolder = PathPart(state.sourcePath) + u"_backups\\";
    state.modeTag = u" [SS]" + settings.modeTag;
    // The label rules see the name's characters as the user knows them.
    state.defaultLabel = platform::PlainName(FilePart(state.sourcePath));
  } else {
    return RunFailure{kExitCommandLine, Text(), u"No valid arguments", false};
  }
  return RunFailure{};
}

BackupOutcome Failed(int exitCode, const Text& subject, const Text& message, bool subjectIsPath) {
  BackupOutcome outcome;
  outcome.failure = RunFailure{exitCode, subject, message, subjectIsPath};
  return outcome;
}

// The help and version texts go to standard output; a program with none (the
// Windows program started from a desktop) shows them in its console, which
// waits for Enter as the report does.
[[noreturn]] void PrintAndEnd(const Text& text) {
  Text rest = text;
  bool written = true;
  while (!rest.empty() && written) {
    const std::size_t end = rest.find(u'\n');
    written = platform::WriteOutputLine(rest.substr(0, end));
    rest = end == Text::npos ? Text() : rest.substr(end + 1);
  }
  if (!written) {
    ShutDownServices();
    OpenReportConsole(kReportTitle);
    Text remaining = text;
    while (!remaining.empty()) {
      const std::size_t end = remaining.find(u'\n');
      PrintReportLine(remaining.substr(0, end));
      remaining = end == Text::npos ? Text() : remaining.substr(end + 1);
    }
    ReadReportLine();
    platform::RestoreConsole();
  }
  EndRunWith(kExitDone);
}

[[noreturn]] void EndBatchWithFailure(const RunFailure& failure) {
  platform::WriteErrorLine(FailureLine(failure));
  EndRunWith(failure.exitCode);
}

enum class TextFileRead { Read, Unreadable, NotText };

// The whole content of a small text file in UTF-8 (a byte-order mark
// allowed).
TextFileRead ReadTextFile(const Text& path, Text& content) {
  content.clear();
  platform::File* file = platform::OpenForReading(path);
  if (file == nullptr) return TextFileRead::Unreadable;
  const std::int64_t size = platform::FileSize(file);
  std::string bytes;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = platform::ReadFromFile(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  platform::CloseFile(file);
  // A read that stopped short is a failure, not the file's end.
  if (size < 0 || static_cast<std::int64_t>(bytes.size()) < size) return TextFileRead::Unreadable;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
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
bool AddPattern(SourceSelection& selection, const Text& typed) {
  ExcludePattern pattern;
  if (!ParsePattern(platform::PathFromTyped(typed), selection.ignoreCase, pattern)) return false;
  selection.patterns.push_back(pattern);
  return true;
}

RunFailure WrongSwitch(const Text& subject, const Text& message, bool subjectIsPath = false) {
  return RunFailure{kExitCommandLine, subject, message, subjectIsPath};
}

// /ext, /x and /xf as the run's selection; every bad or missing value is a
// fault of the command line, found before anything is written.
RunFailure ReadSelection(const RunSettings& settings, bool fileMode, SourceSelection& selection) {
  selection = SourceSelection();
  selection.ignoreCase = platform::NamesIgnoreCase();
  if (settings.allFiles && settings.extGiven)
    return WrongSwitch(Text(), u"/ALL and /EXT cannot be used together");
  if (fileMode && !settings.excludePatterns.empty())
    return WrongSwitch(Text(), u"/X cannot be used with /F switch");
  if (fileMode && !settings.patternFiles.empty())
    return WrongSwitch(Text(), u"/XF cannot be used with /F switch");

  if (settings.extGiven) {
    if (settings.extValue.empty())
      return WrongSwitch(Text(), u"No extensions given for /EXT switch");
    if (!ParseExtensionList(settings.extValue, selection.extensions))
      return WrongSwitch(settings.extValue,
                         u"is not a list of extensions! Cannot use with /EXT switch");
    selection.useExtensionList = true;
  }
  for (const Text& typed : settings.excludePatterns) {
    if (typed.empty()) return WrongSwitch(Text(), u"No pattern given for /X switch");
    if (!AddPattern(selection, typed))
      return WrongSwitch(typed, u"is not a pattern! Cannot use with /X switch");
  }
  for (const Text& typed : settings.patternFiles) {
    if (typed.empty()) return WrongSwitch(Text(), u"No file given for /XF switch");
    const Text path = SourcePathFromTyped(typed);
    Text content;
    const TextFileRead read = ReadTextFile(path, content);
    if (read == TextFileRead::Unreadable)
      return WrongSwitch(path, u"cannot be read! Cannot use with /XF switch", true);
    if (read == TextFileRead::NotText)
      return WrongSwitch(path, u"is not UTF-8 text! Cannot use with /XF switch", true);
    std::vector<int> lineNumbers;
    const std::vector<Text> lines = PatternLines(content, lineNumbers);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!AddPattern(selection, lines[i]))
        return WrongSwitch(path,
                           u"line " + NumberText(lineNumbers[i]) +
                               u" is not a pattern! Cannot use with /XF switch",
                           true);
    }
  }
  return RunFailure{};
}

// Git's rules for the project, once every argument has been found good.
RunFailure OpenGitRules(const Text& project, SourceSelection& selection) {
  switch (platform::OpenGitIgnore(project, g_gitRules)) {
    case platform::GitIgnoreStatus::Ready:
      break;
    case platform::GitIgnoreStatus::Unavailable:
      return WrongSwitch(Text(),
                         u"/GITIGNORE is not available: git's library (libgit2) is missing");
    case platform::GitIgnoreStatus::Failed:
      return RunFailure{kExitFailed, project,
                        u"git's ignore rules cannot be read! Cannot use with /GITIGNORE switch",
                        true};
  }
  platform::GitIgnoreRules* rules = g_gitRules;
  selection.ignoredByGit = [rules](const Text& relativePath, bool isFolder) {
    return platform::IsGitIgnored(rules, relativePath, isFolder);
  };
  return RunFailure{};
}

// /list: each entry name in the archive's order, then their count and size.
void ListSources(const RunState& state, const SourceList& sources) {
  const Text base = PathPart(state.sourcePath);
  std::int64_t total = 0;
  for (int i = 1; i <= sources.LastIndex(); ++i) {
    const Text path = sources.Get(static_cast<std::size_t>(i));
    platform::WriteOutputLine(platform::ShownEntryName(MakeEntryName(path, base)));
    platform::FoundEntry entry;
    if (platform::FindPath(path, entry) && !entry.isDirectory) total += entry.size;
  }
  const int count = sources.LastIndex();
  platform::WriteOutputLine(NumberText(count) + (count == 1 ? u" file, " : u" files, ") +
                            NumberText(total) + u" bytes");
}

}  // namespace

Text SourcePathFromTyped(const Text& typed) {
  // Read as a path in the layer's form first, so that what the user typed
  // names what a listing would name so.
  return ResolveTrailingDotSegment(NormalisedPath(platform::PathFromTyped(typed)));
}

bool IsAnotherInstanceRunning(const Text& name) {
  bool alreadyExists = false;
  platform::NamedLock* lock = platform::CreateNamedLock(name, alreadyExists);
  if (lock != nullptr && alreadyExists) {
    platform::CloseNamedLock(lock);
    return true;
  }
  // The lock is held until the process ends.
  g_instanceLock = lock;
  return false;
}

bool WaitForInstanceLock(int seconds, platform::NamedLock*& held) {
  held = nullptr;
  const long long deadline =
      platform::MonotonicMilliseconds() + static_cast<long long>(seconds) * 1000;
  for (;;) {
    bool alreadyExists = false;
    platform::NamedLock* lock = platform::CreateNamedLock(kInstanceName, alreadyExists);
    if (lock == nullptr || !alreadyExists) {
      held = lock;
      return true;
    }
    platform::CloseNamedLock(lock);
    if (platform::MonotonicMilliseconds() >= deadline) return false;
    platform::SleepMilliseconds(kLockRetryMilliseconds);
  }
}

Text NormaliseSourcePath(const Text& text) {
  return TrimTrailing(ReplaceText(text, u"/", u"\\", false), u'\\');
}

bool LooksLikeSwitch(const Text& argument) {
  return argument.size() >= 2 && argument[0] == u'/' &&
         argument.find_first_of(u"/\\", 1) == Text::npos;
}

namespace {

// The arguments after `index` up to the next switch, at most `most`; the
// index is moved past them.
std::vector<Text> ValuesUpToSwitch(int& index, std::size_t most) {
  std::vector<Text> values;
  while (values.size() < most && index + 1 <= ArgumentCount() - 1) {
    const Text next = ArgumentAt(index + 1);
    if (LooksLikeSwitch(next)) break;
    values.push_back(next);
    ++index;
  }
  return values;
}

}  // namespace

void ReadSwitches(RunSettings& s) {
  const int count = ArgumentCount();
  // The value of a switch is the next argument; one that stands last has
  // none, which /batch refuses.
  const auto value = [&](int index, const Text& argument) {
    if (index + 1 > count - 1 && s.switchWithoutValue.empty()) s.switchWithoutValue = argument;
    return NextArgument();
  };
  for (int index = 0; index <= count - 1; ++index) {
    const Text typed = ArgumentAt(index);
    const Text argument = ToLowerText(typed);
    if (argument == u"/p") {
      s.projectPath = value(index, typed);
      ++index;
    } else if (argument == u"/f") {
      s.filePath = value(index, typed);
      ++index;
    } else if (argument == u"/w") {
      s.defaultLabel = value(index, typed);
      ++index;
    } else if (argument == u"/all") {
      s.allFiles = true;
      s.extensionFilter.clear();
      s.modeTag = u" [A]";
    } else if (argument == u"/silent") {
      s.silent = true;
    } else if (argument == u"/changed") {
      s.changedOnly = true;
    } else if (argument == u"/keep") {
      s.keepGiven = true;
      s.keepValue = value(index, typed);
      ++index;
    } else if (argument == u"/history") {
      s.historyGiven = true;
      s.historyPath = value(index, typed);
      ++index;
    } else if (argument == u"/diff") {
      s.diffGiven = true;
      s.diffArchives = ValuesUpToSwitch(index, 2);
    } else if (argument == u"/patch") {
      s.patch = true;
    } else if (argument == u"/restore") {
      s.restoreGiven = true;
      s.restoreArchive = value(index, typed);
      ++index;
      s.restorePaths = ValuesUpToSwitch(index, static_cast<std::size_t>(-1));
    } else if (argument == u"/force") {
      s.force = true;
    } else if (argument == u"/into") {
      s.intoGiven = true;
      s.intoFolder = value(index, typed);
      ++index;
    } else if (argument == u"/ext") {
      s.extGiven = true;
      s.extValue = value(index, typed);
      ++index;
    } else if (argument == u"/x") {
      s.excludePatterns.push_back(value(index, typed));
      ++index;
    } else if (argument == u"/xf") {
      s.patternFiles.push_back(value(index, typed));
      ++index;
    } else if (argument == u"/gitignore") {
      s.gitIgnore = true;
    } else if (argument == u"/list") {
      s.listOnly = true;
    } else if (argument == u"/batch") {
      s.batch = true;
    } else if (argument == u"/wait") {
      s.waitGiven = true;
      s.waitValue = value(index, typed);
      ++index;
    } else if (argument == u"/watch") {
      s.watch = true;
    } else if (argument == u"/settle") {
      s.settleGiven = true;
      s.settleValue = value(index, typed);
      ++index;
    } else if (argument == u"--help" || argument == u"-h" || argument == u"/?") {
      s.help = true;
    } else if (argument == u"--version") {
      s.version = true;
    } else if (s.strayArgument.empty()) {
      // Kept apart so that an empty argument is told from none.
      s.strayArgument = typed.empty() ? Text(u"\"\"") : typed;
    }
  }
}

int ParseSwitchNumber(const Text& value, int low, int high, const Text& switchName, Text& message) {
  message.clear();
  const Text named = ToUpperText(switchName);
  if (value.empty()) {
    message = u"No number given for " + named + u" switch";
    return -1;
  }
  long long number = 0;
  for (char16_t unit : value) {
    if (unit < u'0' || unit > u'9') {
      message = u"is not a number! Cannot use with " + named + u" switch";
      return -1;
    }
    if (number <= high) number = number * 10 + (unit - u'0');
  }
  if (number < low || number > high) {
    message = u"is not from " + NumberText(low) + u" to " + NumberText(high) +
              u"! Cannot use with " + named + u" switch";
    return -1;
  }
  return static_cast<int>(number);
}

RunFailure CheckBatchCommandLine(const RunSettings& s, int& waitSeconds, int& settleMilliseconds) {
  waitSeconds = kDefaultLockWaitSeconds;
  settleMilliseconds = kDefaultSettleMilliseconds;
  if (!s.strayArgument.empty())
    return RunFailure{kExitCommandLine, s.strayArgument, u"is not a switch", false};
  if (!s.switchWithoutValue.empty())
    return RunFailure{kExitCommandLine, s.switchWithoutValue, u"needs a value", false};
  if (s.projectPath.empty() && s.filePath.empty())
    return RunFailure{kExitCommandLine, Text(), u"No valid arguments", false};
  if (s.watch && s.projectPath.empty())
    return RunFailure{kExitCommandLine, u"/watch", u"needs a project folder: /p FOLDER", false};
  if (s.watch && s.listOnly)
    return RunFailure{kExitCommandLine, u"/list", u"cannot be used with /watch", false};
  Text message;
  if (s.keepGiven && ParseKeepCount(s.keepValue, message) == 0)
    return RunFailure{kExitCommandLine, s.keepValue, message, false};
  if (s.waitGiven) {
    waitSeconds = ParseSwitchNumber(s.waitValue, 0, kMaxLockWaitSeconds, u"/wait", message);
    if (waitSeconds < 0) return RunFailure{kExitCommandLine, s.waitValue, message, false};
  }
  if (s.settleGiven) {
    settleMilliseconds =
        ParseSwitchNumber(s.settleValue, 0, kMaxSettleMilliseconds, u"/settle", message);
    if (settleMilliseconds < 0) return RunFailure{kExitCommandLine, s.settleValue, message, false};
  }
  return RunFailure{};
}

void EndRun() { EndRunWith(0); }

void EndRunWith(int exitCode) {
  ShutDownServices();
  platform::ExitProcess(exitCode);
}

Text UsageText() {
  return u"Usage: quillfort /p FOLDER [switches]   back up a project folder\n"
         u"       quillfort /f FILE [switches]     back up one file\n"
         u"  /w LABEL       the archive's label\n"
         u"  /all           every file, not only source files\n"
         u"  /silent        ask for no label\n"
         u"  /changed       no backup when nothing changed since the newest archive\n"
         u"  /keep N        keep the newest N archives of the series (labelled ones apart)\n"
         u"  /ext LIST      take files with these extensions (\"c,h\" or \".py|.toml\")\n"
         u"  /x PATTERN     leave out what the pattern names (repeatable)\n"
         u"  /xf FILE       leave out the patterns in FILE, one a line (repeatable)\n"
         u"  /gitignore     leave out what git ignores in the project\n"
         u"  /list          show what a backup would take, write nothing\n"
         u"  /batch         for scripts: no dialog or chime, failures on standard error\n"
         u"  /wait SECONDS  with /batch: wait that long for another run (default 60)\n"
         u"  /watch         stay running; back up the project whenever it changes\n"
         u"  /settle MS     with /watch: quiet time before a backup (default 1000)\n"
         u"  /history PATH  the backups in which a file or folder of the project changed\n"
         u"  /diff [A [B]]  what changed between two backups, or a backup and the tree\n"
         u"  /patch         with /diff: unified diffs of changed text files\n"
         u"  /restore ARCHIVE PATH...  files or folders back from a backup\n"
         u"  /force         with /restore: replace files, kept first in a new backup\n"
         u"  /into DIR      with /restore: write into another folder\n"
         u"  --help, -h, /? this text\n"
         u"  --version      the program's version\n"
         u"Exit codes with /batch: 0 written or unchanged, 1 failed, 2 wrong command line,\n"
         u"3 another run held the lock too long.\n"
         u"Manual: man quillfort (Windows: README.txt beside Quillfort.exe)";
}

Text FailureLine(const RunFailure& failure) {
  Text line = u"quillfort: ";
  if (!failure.subject.empty()) {
    line += failure.subjectIsPath ? platform::ShownPath(failure.subject) : failure.subject;
    line += u": ";
  }
  return line + failure.message;
}

RunFailure PrepareSelection(const RunSettings& settings, const Text& sourcePath,
                            RunSelection& chosen) {
  const bool fileMode = settings.projectPath.empty();
  RunFailure wrong = ReadSelection(settings, fileMode, chosen.selection);
  if (wrong.exitCode == kExitDone && settings.gitIgnore && !fileMode)
    wrong = OpenGitRules(sourcePath, chosen.selection);
  chosen.ready = wrong.exitCode == kExitDone;
  return wrong;
}

BackupOutcome BackUpOnce(const RunSettings& settings, RunSelection& chosen) {
  RunState state;
  const RunFailure unusable = ResolveSource(settings, state);
  if (unusable.exitCode != kExitDone) {
    BackupOutcome outcome;
    outcome.failure = unusable;
    return outcome;
  }

  int keepCount = 0;
  if (settings.keepGiven) {
    Text message;
    keepCount = ParseKeepCount(settings.keepValue, message);
    if (keepCount == 0) return Failed(kExitCommandLine, settings.keepValue, message, false);
  }
  if (!chosen.ready) {
    const RunFailure wrong = PrepareSelection(settings, state.sourcePath, chosen);
    if (wrong.exitCode != kExitDone) {
      BackupOutcome outcome;
      outcome.failure = wrong;
      return outcome;
    }
  }
  const SeriesKey series = MakeSeriesKey(state.backupFolder, state.modeTag, state.sourcePath,
                                         settings.projectPath.empty(), state.defaultLabel);

  DateValue stampValue = LocalDateNow();
  const ArchiveStamp stamp = StampFromDate(stampValue);
  state.stampText = FormatStamp(stamp);

  SourceList sources(1);
  if (settings.listOnly) {
    // A dry run: nothing is cleaned, asked, made or played.
    CollectRunSources(settings, state, chosen.selection, sources);
    if (sources.LastIndex() < 1)
      return Failed(kExitFailed, Text(), u"No files found to backup", false);
    ListSources(state, sources);
    BackupOutcome listed;
    listed.listed = true;
    return listed;
  }

  bool collected = false;
  if (settings.changedOnly) {
    CollectRunSources(settings, state, chosen.selection, sources);
    collected = true;
    BackupOutcome unchanged;
    if (UnchangedSinceNewest(series, state.sourcePath, sources, unchanged.unchangedSince))
      return unchanged;
  }

  state.label = ObtainLabel(state.defaultLabel, settings.silent);

  state.archiveName = FormatArchiveName(ArchiveName{stamp, state.modeTag, state.label});

  if (QueryFileKind(state.backupFolder) != FileKind::Folder && !CreateFolder(state.backupFolder))
    return Failed(kExitFailed, state.backupFolder, u"path cannot be accessed!", true);

  // Only a run that is about to write cleans up: an unchanged /changed run
  // deletes nothing. Before the sources are collected, so that a leftover
  // reached through a link into the backup folder is gone rather than
  // collected.
  const bool removedLeftovers = RemovePartialArchives(state.backupFolder) > 0;

  // What a dialog kept waiting may have changed meanwhile; a silent run
  // packs what it has just compared, unless the clean-up removed what it
  // may have collected.
  if (!collected || !settings.silent || removedLeftovers)
    CollectRunSources(settings, state, chosen.selection, sources);
  if (sources.LastIndex() < 1)
    return Failed(kExitFailed, Text(), u"No files found to backup", false);

  // With /keep the series is noted under the backup folder's lock before the
  // archive takes its name, and pruned after; a failure that ends the run
  // ends the lock with the process.
  SeriesPruning pruning(series, keepCount);
  ArchiveNaming naming;
  if (keepCount > 0) naming.beforeNaming = [&pruning] { pruning.BeforeNaming(); };
  // A name that stands (another file's backup of the same second, another
  // run's) is never replaced: the next second's name is taken once that
  // second has come, a few seconds on at most.
  int secondsOn = 0;
  naming.nextPath = [&]() -> Text {
    if (++secondsOn > kMaxSecondsOn) return Text();
    ++stampValue;
    for (unsigned int waited = 0; LocalDateNow() < stampValue && waited < 3000; waited += 20)
      platform::SleepMilliseconds(20);
    state.stampText = FormatStamp(StampFromDate(stampValue));
    state.archiveName =
        FormatArchiveName(ArchiveName{StampFromDate(stampValue), state.modeTag, state.label});
    return state.backupFolder + state.archiveName;
  };
  PackFailure failure;
  if (!PackSources(state.backupFolder + state.archiveName, PathPart(state.sourcePath), sources,
                   failure, naming, series.file.neighbours))
    return Failed(kExitFailed, failure.subject, failure.message, true);
  if (keepCount > 0) pruning.Prune(state.archiveName);
  BackupOutcome written;
  written.archiveName = state.archiveName;
  return written;
}

void ShutDownServices() {
  // Main thread only: the report runs it before its console exists, so that
  // the console's handler thread never needs to.
  CloseAudioOutput();
  platform::CloseGitIgnore(g_gitRules);
  g_gitRules = nullptr;
}

void RunBackup() {
  PrepareDialogs();
  RunSettings settings;
  // Whatever reports from here on stops the services first, as EndRun does.
  InstallServiceStop(ShutDownServices);
  ReadSwitches(settings);

  if (settings.help) PrintAndEnd(UsageText());
  if (settings.version) PrintAndEnd(u"quillfort " QUILLFORT_VERSION);
  // Reading the series back: no label, no chime, lines on the streams.
  if (IsVersionCommand(settings)) {
    // The tree is compared as a backup with the same switches would take it.
    const bool fileMode = settings.projectPath.empty();
    SourceSelection selection;
    RunFailure wrong = ReadSelection(settings, fileMode, selection);
    const Text project = SourcePathFromTyped(settings.projectPath);
    if (wrong.exitCode == kExitDone && settings.gitIgnore && !fileMode &&
        QueryFileKind(project) == FileKind::Folder)
      wrong = OpenGitRules(project, selection);
    if (wrong.exitCode != kExitDone) {
      if (settings.batch) EndBatchWithFailure(wrong);
      ReportErrorAndExit(wrong.subject, wrong.message);
    }
    RunVersionCommand(settings, &selection);
  }

  if (settings.batch || settings.watch) {
    int waitSeconds = 0;
    int settleMilliseconds = 0;
    const RunFailure wrong = CheckBatchCommandLine(settings, waitSeconds, settleMilliseconds);
    if (wrong.exitCode != kExitDone) EndBatchWithFailure(wrong);
    // Nothing here may wait for a person.
    settings.silent = true;
    if (settings.watch) {
      settings.changedOnly = true;
      EndRunWith(WatchProject(settings, waitSeconds, settleMilliseconds));
    }
    platform::NamedLock* lock = nullptr;
    if (!WaitForInstanceLock(waitSeconds, lock))
      EndBatchWithFailure(RunFailure{kExitLockWait, Text(), u"Another instance running", false});
    RunSelection chosen;
    const BackupOutcome outcome = BackUpOnce(settings, chosen);
    if (outcome.failure.exitCode != kExitDone) EndBatchWithFailure(outcome.failure);
    if (!outcome.unchangedSince.empty())
      platform::WriteOutputLine(u"unchanged since " + outcome.unchangedSince);
    EndRunWith(kExitDone);
  }

  // The default run: the lock is looked at before the command line, so that
  // a second instance reports even without arguments.
  if (IsAnotherInstanceRunning(kInstanceName))
    ReportErrorAndExit(Text(), u"Another instance running");
  RunSelection chosen;
  const BackupOutcome outcome = BackUpOnce(settings, chosen);
  if (outcome.failure.exitCode != kExitDone)
    ReportErrorAndExit(outcome.failure.subject, outcome.failure.message);
  if (outcome.listed) EndRun();
  if (!outcome.unchangedSince.empty()) {
    platform::WriteOutputLine(u"unchanged since " + outcome.unchangedSince);
    EndRun();
  }
  PlayCompletionSound();
  EndRun();
}
