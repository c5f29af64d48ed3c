// One backup run from start to end, and the orderly end of the process.
#include "run/run_driver.h"

#include "archive/archive_writer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/backup_label.h"
#include "run/backup_series.h"
#include "run/command_line.h"
#include "run/date_stamp.h"
#include "run/path_helpers.h"
#include "run/source_collection.h"
#include "sound/completion_sound.h"
#include "ui/error_console.h"
#include "ui/label_dialog.h"

const Text kInstanceName = u"Quillfort by Tamsel Ardy";

namespace {

RunSettings g_settings;
RunState g_state;
// The single-instance lock, held until the process ends.
platform::NamedLock* g_instanceLock = nullptr;

// A path normalised. The one root of a system without drives (POSIX's /)
// would be left empty: it stays a single separator.
Text NormalisedPath(const Text& path) {
  if (platform::IsRootFolder(path)) return u"\\";
  return NormaliseSourcePath(path);
}

// A path whose last segment is "." or ".." is replaced by the folder it
// really is, so that entry names never climb out of the extraction folder.
Text ResolveDotSegments(const Text& path) {
  const Text last = FilePart(path);
  if (last == u"." || last == u"..") return NormalisedPath(platform::FullPath(path));
  return path;
}

// The run's sources: the project's files, or the one file.
void CollectRunSources(SourceList& sources) {
  sources = SourceList(1);
  if (QueryFileKind(g_state.sourcePath) == kFolderKind) {
    CollectSources(g_state.sourcePath, sources, g_settings.extensionFilter, -1,
                   TrimTrailing(g_state.backupFolder, u'\\'));
  } else {
    sources.Resize(2);
    sources.Set(1, g_state.sourcePath);
  }
}

}  // namespace

Text SourcePathFromTyped(const Text& typed) {
  // Read as a path in the layer's form first, so that what the user typed
  // names what a listing would name so.
  return ResolveDotSegments(NormalisedPath(platform::PathFromTyped(typed)));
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
    }
  }
}

void ShutDownServices() {
  // Main thread only: the report runs it before its console exists, so that
  // the console's handler thread never needs to.
  static bool shutDown = false;
  if (shutDown) return;
  shutDown = true;
  CloseAudioOutput();
  BackupArchive::CloseAll();
  CloseAllFolderScans();
}

void EndRun() {
  ShutDownServices();
  platform::ExitProcess(0);
}

void RunBackup() {
  PrepareDialogs();
  g_settings = RunSettings();
  // Whatever reports from here on stops the services first, as EndRun does.
  InstallServiceStop(ShutDownServices);

  if (IsAnotherInstanceRunning(kInstanceName))
    ReportErrorAndExit(Text(), u"Another instance running");

  ReadSwitches(g_settings);

  if (!g_settings.projectPath.empty()) {
    g_state.sourcePath = SourcePathFromTyped(g_settings.projectPath);
    if (QueryFileKind(g_state.sourcePath) != kFolderKind)
      ReportErrorAndExit(g_state.sourcePath, u"is not a directory! Cannot use with /P switch");
    // Only the root keeps a separator at its end.
    g_state.backupFolder = TrimTrailing(g_state.sourcePath, u'\\') + u"\\_backups\\";
    g_settings.modeTag = u" [PJ]" + g_settings.modeTag;
  } else if (!g_settings.filePath.empty()) {
    g_state.sourcePath = SourcePathFromTyped(g_settings.filePath);
    if (QueryFileKind(g_state.sourcePath) < 0)
      ReportErrorAndExit(g_state.sourcePath, u"is not a file! Cannot use with /F switch");
    g_state.backupFolder = PathPart(g_state.sourcePath) + u"_backups\\";
    g_settings.modeTag = u" [SS]" + g_settings.modeTag;
    // The label rules see the name's characters as the user knows them.
    g_settings.defaultLabel = platform::PlainName(FilePart(g_state.sourcePath));
  } else {
    ReportErrorAndExit(Text(), u"No valid arguments");
  }

  int keepCount = 0;
  if (g_settings.keepGiven) {
    Text message;
    keepCount = ParseKeepCount(g_settings.keepValue, message);
    if (keepCount == 0) ReportErrorAndExit(g_settings.keepValue, message);
  }
  const SeriesKey series = MakeSeriesKey(g_state.backupFolder, g_settings.modeTag,
                                         g_state.sourcePath, g_settings.projectPath.empty());

  g_state.stampText = FormatDateMask(u"(%yyyy-%mm-%dd) %hh-%ii-%ss", LocalDateNow());

  // Before anything is collected, so that a leftover reached through a link
  // into the backup folder is gone rather than collected.
  RemovePartialArchives(g_state.backupFolder);

  SourceList sources(1);
  bool collected = false;
  if (g_settings.changedOnly) {
    CollectRunSources(sources);
    collected = true;
    Text newest;
    if (UnchangedSinceNewest(series, g_state.sourcePath, sources, newest)) {
      platform::WriteOutputLine(u"unchanged since " + newest);
      EndRun();
    }
  }

  g_state.label = ObtainLabel(g_settings.defaultLabel, g_settings.silent);

  Text tail = g_settings.modeTag;
  if (!g_state.label.empty()) tail += kLabelSeparator + g_state.label;
  g_state.archiveName = g_state.stampText + tail + u".zip";

  if (QueryFileKind(g_state.backupFolder) != kFolderKind && !CreateFolder(g_state.backupFolder))
    ReportErrorAndExit(g_state.backupFolder, u"path cannot be accessed!");

  // What a dialog kept waiting may have changed meanwhile; a silent run
  // packs what it has just compared.
  if (!collected || !g_settings.silent) CollectRunSources(sources);
  if (sources.LastIndex() < 1) ReportErrorAndExit(Text(), u"No files found to backup");

  PackFailure failure;
  if (!PackSources(g_state.backupFolder + g_state.archiveName, PathPart(g_state.sourcePath),
                   sources, failure))
    ReportErrorAndExit(failure.subject, failure.message);
  if (keepCount > 0) PruneSeries(series, g_state.archiveName, keepCount);
  PlayCompletionSound();
  EndRun();
}
