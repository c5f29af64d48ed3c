// One backup of a resolved project: collecting its files, comparing them with the newest archive,
// writing the archive under a free name of its series, and pruning the series.
#pragma once

#include <string>

#include "archive/source_list.h"
#include "run/date_stamp.h"
#include "run/outcome.h"
#include "run/project.h"
#include "run/run_selection.h"
#include "run/settings.h"
#include "run/source_selection.h"

/// How the backups of a run go.
struct BackupOptions {
  bool silent = false;       // ask for no label
  bool changedOnly = false;  // /changed: no backup when nothing changed since the newest
  int keepCount = 0;         // /keep: the series' archives to keep; 0 keeps them all
};

/// What one backup came to: a failure, an archive written (`archiveName`),
/// or nothing changed (`unchangedSince`, the newest archive's name).
struct BackupResult {
  Outcome outcome;
  Text archiveName;
  Text unchangedSince;
};

/// What a backup or a listing of the files works with, read from the
/// settings once.
struct BackupRun {
  Project project;
  BackupOptions options;
  RunSelection selection;
};

/// Everything a backup (or /list) run checks before it collects, in the
/// order the faults are reported: a /batch run's command line and the lock
/// it waits for (held until the process ends), else whether another instance
/// runs (the lock then taken until the end); the project, /keep, the
/// selection.
Outcome PrepareBackupRun(const RunSettings& settings, BackupRun& run);

/// The project's files that the selection takes, in the archive's order, or
/// in file mode the one file.
SourceList CollectProjectSources(const Project& project, const SourceSelection& selection);

/// Makes the backup folder where it is missing (a failure when it cannot be
/// made) and removes the leftovers of killed runs in it; `removedLeftovers`
/// says whether there were any.
Outcome ReadyBackupFolder(const Project& project, bool& removedLeftovers);

/// Writes `sources` into a new archive of the project's series, stamped
/// `stamp` and labelled `label` (cleaned); while that name is taken, the next
/// second's once that second has come, a few seconds on at most. With a
/// `keepCount` the series is then pruned to that many. `archiveName` gets the
/// name the archive took. On failure nothing of it is left.
Outcome WriteArchive(const Project& project, const SourceList& sources, const Text& label,
                     DateValue stamp, int keepCount, Text& archiveName);

/// One backup, under the single-instance lock that the caller holds: with
/// /changed nothing when nothing changed; else the label, the backup folder,
/// the files and the archive. Never shows a report and never ends the process.
BackupResult BackUpOnce(const Project& project, const SourceSelection& selection,
                        const BackupOptions& options);
