// /watch: one process that backs a project up whenever its tree has changed and settled.
#include "run/watch_loop.h"

#include <atomic>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folder_watch.h"
#include "run/path_helpers.h"
#include "run/source_collection.h"

namespace {

// Set by the console handler, which runs on a thread of its own; the watch
// it interrupts is published for it while the loop runs.
std::atomic<bool> g_stopRequested{false};
std::atomic<platform::FolderWatch*> g_activeWatch{nullptr};
// The loop is between backups: an end that must come now (the console
// closing, which the system follows with the end of the process) may.
std::atomic<bool> g_idle{true};

// How long the console's closing waits for a backup under way: the system
// ends the process some 5 s after the event whatever its handler does.
constexpr int kCloseWaitMilliseconds = 4500;
// How often a quiet watch looks whether its project folder is still there,
// for systems that say nothing when it goes.
constexpr int kFolderCheckMilliseconds = 5000;

bool OnConsoleEvent(int event) {
  g_stopRequested.store(true);
  if (platform::FolderWatch* watch = g_activeWatch.load()) platform::InterruptFolderWatch(watch);
  if (event == platform::kConsoleClose) {
    const long long until = platform::MonotonicMilliseconds() + kCloseWaitMilliseconds;
    while (!g_idle.load() && platform::MonotonicMilliseconds() < until)
      platform::SleepMilliseconds(20);
  }
  return true;
}

// Whether a change can alter the backup: a folder always can, a file only
// when the collection would take it.
bool Counts(const std::vector<platform::FolderChange>& changes, const Text& filterLookup) {
  // An empty list stands for changes the system could not name.
  if (changes.empty()) return true;
  for (const platform::FolderChange& change : changes) {
    if (change.isFolder || PassesExtensionFilter(filterLookup, change.name)) return true;
  }
  return false;
}

}  // namespace

int WatchProject(const RunSettings& settings, int waitSeconds, int settleMilliseconds) {
  const Text project = SourcePathFromTyped(settings.projectPath);
  if (QueryFileKind(project) != FileKind::Folder) {
    platform::WriteErrorLine(FailureLine(
        RunFailure{kExitFailed, project, u"is not a directory! Cannot use with /P switch", true}));
    return kExitFailed;
  }
  // The project's own backup folder is never watched: the backups written
  // there would start backups of their own.
  const Text backups = ToLowerText(TrimTrailing(project, u'\\') + u"\\_backups");
  const auto leftOut = [&backups](const Text& folder) { return ToLowerText(folder) == backups; };

  const Text filterLookup = ExtensionFilterLookup(settings.extensionFilter);

  bool polling = false;
  platform::FolderWatch* watch = platform::StartFolderWatch(project, leftOut, polling);
  if (watch == nullptr) {
    platform::WriteErrorLine(
        FailureLine(RunFailure{kExitFailed, project, u"cannot be watched", true}));
    return kExitFailed;
  }
  g_activeWatch.store(watch);
  platform::SetConsoleHandler(OnConsoleEvent);

  bool toldPolling = false;
  int exitCode = kExitDone;
  // A first backup at the start takes in what changed while nothing watched.
  bool pending = true;
  std::vector<platform::FolderChange> changes;
  while (!g_stopRequested.load()) {
    if (platform::IsPollingFolderWatch(watch) && !toldPolling) {
      toldPolling = true;
      platform::WriteErrorLine(FailureLine(
          RunFailure{kExitDone, project,
                     u"too many folders for the system's watches; polling instead", true}));
    }
    platform::WatchWait waited;
    if (pending) {
      // Quiet for the settle time: only changes that count start it again.
      long long quietSince = platform::MonotonicMilliseconds();
      for (;;) {
        const long long left = quietSince + settleMilliseconds - platform::MonotonicMilliseconds();
        changes.clear();
        waited = platform::WaitForChange(watch, static_cast<int>(left > 0 ? left : 0), changes);
        if (waited != platform::WatchWait::Changed) break;
        if (Counts(changes, filterLookup)) quietSince = platform::MonotonicMilliseconds();
      }
    } else {
      changes.clear();
      waited = platform::WaitForChange(watch, kFolderCheckMilliseconds, changes);
      if (waited == platform::WatchWait::Changed) {
        pending = Counts(changes, filterLookup);
        continue;
      }
    }
    if (waited == platform::WatchWait::Interrupted) break;
    if (waited == platform::WatchWait::FolderGone || QueryFileKind(project) != FileKind::Folder) {
      platform::WriteErrorLine(
          FailureLine(RunFailure{kExitFailed, project, u"is gone; the watch ends", true}));
      exitCode = kExitFailed;
      break;
    }
    if (!pending) continue;

    g_idle.store(false);
    platform::NamedLock* lock = nullptr;
    if (!WaitForInstanceLock(waitSeconds, lock)) {
      // Tried again after the next settle time.
      platform::WriteErrorLine(
          FailureLine(RunFailure{kExitLockWait, Text(), u"Another instance running", false}));
      g_idle.store(true);
      continue;
    }
    const BackupOutcome outcome = BackUpOnce(settings);
    platform::CloseNamedLock(lock);
    g_idle.store(true);
    pending = false;
    if (outcome.failure.exitCode != kExitDone) {
      platform::WriteErrorLine(FailureLine(outcome.failure));
    } else if (!outcome.unchangedSince.empty()) {
      platform::WriteOutputLine(u"unchanged since " + outcome.unchangedSince);
    } else {
      platform::WriteOutputLine(outcome.archiveName);
    }
  }
  // The watch stays open until the process ends: a console handler may still
  // be about to interrupt it.
  return exitCode;
}
