// One backup run from start to end, and the orderly end of the process.
#include "run/run_driver.h"

#include "archive/archive_name.h"
#include "archive/archive_writer.h"
#include "platform/archive_names.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/git_ignore.h"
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
#include "sound/completion_sound.h"
#include "ui/error_console.h"
#include "ui/label_dialog.h"

const Text kInstanceName = u"Quillfort by Tamsel Ardy";

namespace {

// How many seconds past its stamp a run looks for a free name.
constexpr int kMaxSecondsOn = 3;

}  // namespace

namespace {

// The single-instance lock, held until the process ends.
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
// the label offered. Reports and ends the run when neither names something
// usable.
void ResolveSource(const RunSettings& settings, RunState& state) {
  state.defaultLabel = settings.defaultLabel;
  if (!settings.projectPath.empty()) {
    state.sourcePath = SourcePathFromTyped(settings.projectPath);
    if (QueryFileKind(state.sourcePath) != FileKind::Folder)
      ReportErrorAndExit(state.sourcePath, u"is not a directory! Cannot use with /P switch");
    // Only the root keeps a separator at its end.
    state.backupFolder = TrimTrailing(state.sourcePath, u'\\') + u"\\_backups\\";
    state.modeTag = u" [PJ]" + settings.modeTag;
  } else if (!settings.filePath.empty()) {
    state.sourcePath = SourcePathFromTyped(settings.filePath);
    if (QueryFileKind(state.sourcePath) != FileKind::File)
      ReportErrorAndExit(state.sourcePath, u"is not a file! Cannot use with /F switch");
    state.backupFolder = PathPart(state.sourcePath) + u"_backups\\";
    state.modeTag = u" [SS]" + settings.modeTag;
    // The label rules see the name's characters as the user knows them.
    state.defaultLabel = platform::PlainName(FilePart(state.sourcePath));
  } else {
    ReportErrorAndExit(Text(), u"No valid arguments");
  }
}

Text NumberText(std::int64_t number) {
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

// /ext, /x and /xf as the run's selection; every bad or missing value is
// reported here, before anything is written.
SourceSelection ReadSelection(const RunSettings& settings, bool fileMode) {
  SourceSelection selection;
  selection.ignoreCase = platform::NamesIgnoreCase();
  if (settings.allFiles && settings.extGiven)
    ReportErrorAndExit(Text(), u"/ALL and /EXT cannot be used together");
  if (fileMode && !settings.excludePatterns.empty())
    ReportErrorAndExit(Text(), u"/X cannot be used with /F switch");
  if (fileMode && !settings.patternFiles.empty())
    ReportErrorAndExit(Text(), u"/XF cannot be used with /F switch");

  if (settings.extGiven) {
    if (settings.extValue.empty())
      ReportErrorAndExit(Text(), u"No extensions given for /EXT switch");
    if (!ParseExtensionList(settings.extValue, selection.extensions))
      ReportErrorAndExit(settings.extValue,
                         u"is not a list of extensions! Cannot use with /EXT switch");
    selection.useExtensionList = true;
  }
  for (const Text& typed : settings.excludePatterns) {
    if (typed.empty()) ReportErrorAndExit(Text(), u"No pattern given for /X switch");
    if (!AddPattern(selection, typed))
      ReportErrorAndExit(typed, u"is not a pattern! Cannot use with /X switch");
  }
  for (const Text& typed : settings.patternFiles) {
    if (typed.empty()) ReportErrorAndExit(Text(), u"No file given for /XF switch");
    const Text path = SourcePathFromTyped(typed);
    Text content;
    const TextFileRead read = ReadTextFile(path, content);
    if (read == TextFileRead::Unreadable)
      ReportErrorAndExit(path, u"cannot be read! Cannot use with /XF switch");
    if (read == TextFileRead::NotText)
      ReportErrorAndExit(path, u"is not UTF-8 text! Cannot use with /XF switch");
    std::vector<int> lineNumbers;
    const std::vector<Text> lines = PatternLines(content, lineNumbers);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!AddPattern(selection, lines[i]))
        ReportErrorAndExit(path, u"line " + NumberText(lineNumbers[i]) +
                                     u" is not a pattern! Cannot use with /XF switch");
    }
  }
  return selection;
}

// Git's rules for the project, once every argument has been found good.
void OpenGitRules(const RunState& state, SourceSelection& selection) {
  switch (platform::OpenGitIgnore(state.sourcePath, g_gitRules)) {
    case platform::GitIgnoreStatus::Ready:
      break;
    case platform::GitIgnoreStatus::Unavailable:
      ReportErrorAndExit(Text(), u"/GITIGNORE is not available in this build");
    case platform::GitIgnoreStatus::Failed:
      ReportErrorAndExit(state.sourcePath,
                         u"git's ignore rules cannot be read! Cannot use with /GITIGNORE switch");
  }
  platform::GitIgnoreRules* rules = g_gitRules;
  selection.ignoredByGit = [rules](const Text& relativePath, bool isFolder) {
    return platform::IsGitIgnored(rules, relativePath, isFolder);
  };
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
  for (int index = 0; index <= ArgumentCount() - 1; ++index) {
    const Text argument = ToLowerText(ArgumentAt(index));
    if (argument == u"/p") {
      s.projectPath = NextArgument();
      ++index;
    } else if (argument == u"/f") {
      s.filePath = NextArgument();
      ++index;
    } else if (argument == u"/w") {
      s.defaultLabel = NextArgument();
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
      s.keepValue = NextArgument();
      ++index;
    } else if (argument == u"/history") {
      s.historyGiven = true;
      s.historyPath = NextArgument();
      ++index;
    } else if (argument == u"/diff") {
      s.diffGiven = true;
      s.diffArchives = ValuesUpToSwitch(index, 2);
    } else if (argument == u"/patch") {
      s.patch = true;
    } else if (argument == u"/restore") {
      s.restoreGiven = true;
      s.restoreArchive = NextArgument();
      ++index;
      s.restorePaths = ValuesUpToSwitch(index, static_cast<std::size_t>(-1));
    } else if (argument == u"/force") {
      s.force = true;
    } else if (argument == u"/into") {
      s.intoGiven = true;
      s.intoFolder = NextArgument();
      ++index;
    } else if (argument == u"/ext") {
      s.extGiven = true;
      s.extValue = NextArgument();
      ++index;
    } else if (argument == u"/x") {
      s.excludePatterns.push_back(NextArgument());
      ++index;
    } else if (argument == u"/xf") {
      s.patternFiles.push_back(NextArgument());
      ++index;
    } else if (argument == u"/gitignore") {
      s.gitIgnore = true;
    } else if (argument == u"/list") {
      s.listOnly = true;
    }
  }
}

void ShutDownServices() {
  // Main thread only: the report runs it before its console exists, so that
  // the console's handler thread never needs to.
  CloseAudioOutput();
  platform::CloseGitIgnore(g_gitRules);
  g_gitRules = nullptr;
}

void EndRun() { EndRunWith(0); }

void EndRunWith(int exitCode) {
  ShutDownServices();
  platform::ExitProcess(exitCode);
}

void RunBackup() {
  PrepareDialogs();
  // Whatever reports from here on stops the services first, as EndRun does.
  InstallServiceStop(ShutDownServices);

  RunSettings settings;
  ReadSwitches(settings);
  // Reading the series back: no label, no chime, lines on the streams.
  if (IsVersionCommand(settings)) {
    // The tree is compared as a backup with the same switches would take it.
    const bool fileMode = settings.projectPath.empty();
    SourceSelection selection = ReadSelection(settings, fileMode);
    RunState project;
    project.sourcePath = SourcePathFromTyped(settings.projectPath);
    if (settings.gitIgnore && !fileMode && QueryFileKind(project.sourcePath) == FileKind::Folder)
      OpenGitRules(project, selection);
    RunVersionCommand(settings, &selection);
  }

  if (IsAnotherInstanceRunning(kInstanceName))
    ReportErrorAndExit(Text(), u"Another instance running");

  RunState state;
  ResolveSource(settings, state);

  int keepCount = 0;
  if (settings.keepGiven) {
    Text message;
    keepCount = ParseKeepCount(settings.keepValue, message);
    if (keepCount == 0) ReportErrorAndExit(settings.keepValue, message);
  }
  const bool fileMode = settings.projectPath.empty();
  SourceSelection selection = ReadSelection(settings, fileMode);
  if (settings.gitIgnore && !fileMode) OpenGitRules(state, selection);

  const SeriesKey series = MakeSeriesKey(state.backupFolder, state.modeTag, state.sourcePath,
                                         settings.projectPath.empty());

  DateValue stampValue = LocalDateNow();
  const ArchiveStamp stamp = StampFromDate(stampValue);
  state.stampText = FormatStamp(stamp);

  SourceList sources(1);
  if (settings.listOnly) {
    // A dry run: nothing is cleaned, asked, made or played.
    CollectRunSources(settings, state, selection, sources);
    if (sources.LastIndex() < 1) ReportErrorAndExit(Text(), u"No files found to backup");
    ListSources(state, sources);
    EndRun();
  }

  bool collected = false;
  if (settings.changedOnly) {
    CollectRunSources(settings, state, selection, sources);
    collected = true;
    Text newest;
    if (UnchangedSinceNewest(series, state.sourcePath, sources, newest)) {
      platform::WriteOutputLine(u"unchanged since " + newest);
      EndRun();
    }
  }

  state.label = ObtainLabel(state.defaultLabel, settings.silent);

  state.archiveName = FormatArchiveName(ArchiveName{stamp, state.modeTag, state.label});

  if (QueryFileKind(state.backupFolder) != FileKind::Folder && !CreateFolder(state.backupFolder))
    ReportErrorAndExit(state.backupFolder, u"path cannot be accessed!");

  // Only a run that is about to write cleans up: an unchanged /changed run
  // deletes nothing. Before the sources are collected, so that a leftover
  // reached through a link into the backup folder is gone rather than
  // collected.
  const bool removedLeftovers = RemovePartialArchives(state.backupFolder) > 0;

  // What a dialog kept waiting may have changed meanwhile; a silent run
  // packs what it has just compared, unless the clean-up removed what it
  // may have collected.
  if (!collected || !settings.silent || removedLeftovers)
    CollectRunSources(settings, state, selection, sources);
  if (sources.LastIndex() < 1) ReportErrorAndExit(Text(), u"No files found to backup");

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
                   failure, naming))
    ReportErrorAndExit(failure.subject, failure.message);
  if (keepCount > 0) pruning.Prune(state.archiveName);
  PlayCompletionSound();
  EndRun();
}
