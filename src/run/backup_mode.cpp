// A backup: the project's files (or the one file) into a new archive of its series.
#include "run/backup_mode.h"

#include "platform/console.h"
#include "run/one_backup.h"
#include "sound/completion_sound.h"

Outcome RunBackupMode(const RunSettings& settings) {
  BackupRun run;
  const Outcome prepared = PrepareBackupRun(settings, run);
  if (!prepared.Succeeded()) return prepared;
  const BackupResult result = BackUpOnce(run.project, run.selection.Rules(), run.options);
  if (!result.outcome.Succeeded()) return result.outcome;
  if (!result.unchangedSince.empty()) {
    platform::WriteOutputLine(u"unchanged since " + result.unchangedSince);
    return Outcome{};
  }
  // A person may be waiting for it; a script never is.
  if (!settings.batch) PlayCompletionSound();
  return Outcome{};
}
