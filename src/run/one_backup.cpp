// One backup of a resolved project: collecting its files, comparing them with the newest archive,
// writing the archive under a free name of its series, and pruning the series.
#include "run/one_backup.h"

#include "archive/archive_name.h"
#include "archive/archive_writer.h"
#include "platform/clock.h"
#include "run/backup_label.h"
#include "run/backup_series.h"
#include "run/instance_lock.h"
#include "run/path_helpers.h"
#include "run/source_collection.h"
#include "run/switches.h"

namespace {

// How many seconds past its stamp a run looks for a free name.
constexpr int kMaxSecondsOn = 3;
// How long a run waits for the next second to come, at most, and how often
// it looks.
constexpr unsigned int kMaxSecondWaitMilliseconds = 3000;
constexpr unsigned int kSecondLookMilliseconds = 20;

// Waits until the local clock shows `stamp`, or a while at most.
void WaitForSecond(DateValue stamp) {
  for (unsigned int waited = 0; LocalDateNow() < stamp && waited < kMaxSecondWaitMilliseconds;
       waited += kSecondLookMilliseconds)
    platform::SleepMilliseconds(kSecondLookMilliseconds);
}

}  // namespace

Outcome PrepareBackupRun(const RunSettings& settings, BackupRun& run) {
  int keepCount = 0;
  if (settings.batch) {
    BatchValues values;
    const Outcome wrong = CheckBatchCommandLine(settings, values);
    if (!wrong.Succeeded()) return wrong;
    if (!HoldInstanceLock(values.waitSeconds))
      return Failure(kExitLockWait, Text(), u"Another instance running");
    keepCount = values.keepCount;
  } else if (IsAnotherInstanceRunning()) {
    // Looked at before the command line, so that a second instance reports
    // even without arguments.
    return Failure(kExitLockWait, Text(), u"Another instance running");
  }
  const Outcome resolved = ResolveProject(settings, run.project);
  if (!resolved.Succeeded()) return resolved;
  if (!settings.batch) {
    const Outcome keep = ReadKeepCount(settings, keepCount);
    if (!keep.Succeeded()) return keep;
  }
  const Outcome selected = BuildSelection(settings, run.project, run.selection);
  if (!selected.Succeeded()) return selected;
  // Nothing a batch run does may wait for a person.
  run.options = BackupOptions{settings.silent || settings.batch, settings.changedOnly, keepCount};
  return Outcome{};
}

SourceList CollectProjectSources(const Project& project, const SourceSelection& selection) {
  SourceList sources(1);
  if (project.fileMode) {
    sources.Resize(2);
    sources.Set(1, project.sourcePath);
  } else {
    CollectSources(project.sourcePath, sources, TrimTrailing(project.backupFolder, u'\\'),
                   selection);
  }
  return sources;
}

Outcome ReadyBackupFolder(const Project& project, bool& removedLeftovers) {
  removedLeftovers = false;
  if (QueryFileKind(project.backupFolder) != FileKind::Folder &&
      !CreateFolder(project.backupFolder))
    return PathFailure(kExitFailed, project.backupFolder, u"path cannot be accessed!");
  removedLeftovers = RemovePartialArchives(project.backupFolder) > 0;
  return Outcome{};
}

Outcome WriteArchive(const Project& project, const SourceList& sources, const Text& label,
                     DateValue stamp, int keepCount, Text& archiveName) {
  archiveName = FormatArchiveName(ArchiveName{StampFromDate(stamp), project.modeTag, label});
  // With /keep the series is noted under the backup folder's lock before the
  // archive takes its name, and pruned after; a failure that ends the run
  // ends the lock with the process.
  SeriesPruning pruning(project.series, keepCount);
  ArchiveNaming naming;
  if (keepCount > 0) naming.beforeNaming = [&pruning] { pruning.BeforeNaming(); };
  // A name that stands (another file's backup of the same second, another
  // run's) is never replaced: the next second's name is taken once that
  // second has come, a few seconds on at most.
  int secondsOn = 0;
  naming.nextPath = [&]() -> Text {
    if (++secondsOn > kMaxSecondsOn) return Text();
    WaitForSecond(++stamp);
    archiveName = FormatArchiveName(ArchiveName{StampFromDate(stamp), project.modeTag, label});
    return project.backupFolder + archiveName;
  };
  PackFailure failure;
  if (!PackSources(project.backupFolder + archiveName, project.baseFolder, sources, failure, naming,
                   project.series.file.neighbours))
    return PathFailure(kExitFailed, failure.subject, failure.message);
  if (keepCount > 0) pruning.Prune(archiveName);
  return Outcome{};
}

BackupResult BackUpOnce(const Project& project, const SourceSelection& selection,
                        const BackupOptions& options) {
  BackupResult result;
  const DateValue stamp = LocalDateNow();
  SourceList sources(1);
  bool collected = false;
  if (options.changedOnly) {
    sources = CollectProjectSources(project, selection);
    collected = true;
    if (UnchangedSinceNewest(project.series, project.sourcePath, sources, result.unchangedSince))
      return result;
  }

  const Text label = ObtainLabel(project.defaultLabel, options.silent);

  // Only a run that is about to write cleans up: an unchanged /changed run
  // deletes nothing. Before the sources are collected, so that a leftover
  // reached through a link into the backup folder is gone rather than
  // collected.
  bool removedLeftovers = false;
  result.outcome = ReadyBackupFolder(project, removedLeftovers);
  if (!result.outcome.Succeeded()) return result;

  // What a dialog kept waiting may have changed meanwhile; a silent run
  // packs what it has just compared, unless the clean-up removed what it
  // may have collected.
  if (!collected || !options.silent || removedLeftovers)
    sources = CollectProjectSources(project, selection);
  if (sources.LastIndex() < 1) {
    result.outcome = Failure(kExitFailed, Text(), u"No files found to backup");
    return result;
  }
  result.outcome =
      WriteArchive(project, sources, label, stamp, options.keepCount, result.archiveName);
  return result;
}
