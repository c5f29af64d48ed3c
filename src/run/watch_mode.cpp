// /watch: one process that backs a project up whenever its tree has changed and settled.
#include "run/watch_mode.h"

#include <atomic>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "run/instance_lock.h"
#include "run/one_backup.h"
#include "run/path_helpers.h"
#include "run/source_collection.h"
#include "run/switches.h"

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
// when the selection may take it. A changed file's folder is not known, so
// its name alone is asked (`byName`); the backup's own comparison decides
// the rest.
bool Counts(const std::vector<platform::FolderChange>& changes, const SourceSelection& byName) {
  // An empty list stands for changes the system could not name.
  if (changes.empty()) return true;
  for (const platform::FolderChange& change : changes) {
    if (change.isFolder || byName.TakesFile({}, change.name, u"")) return true;
  }
  return false;
}

// The names between the project's top and `relative` (a path below it with
// the layer's separators), and the last one apart.
void SplitRelative(const Text& relative, std::vector<Text>& folders, Text& name,
                   Text& relativeFolder, bool ignoreCase) {
  folders.clear();
  const std::size_t last = relative.rfind(u'\\');
  name = last == Text::npos ? relative : relative.substr(last + 1);
  relativeFolder = last == Text::npos ? Text() : relative.substr(0, last + 1);
  std::size_t start = 0;
  while (last != Text::npos && start <= last) {
    const std::size_t end = relative.find(u'\\', start);
    folders.push_back(MatchForm(relative.substr(start, end - start), ignoreCase));
    start = end + 1;
  }
}

// The folders that are never watched: the project's own backup folder (the
// backups written there would start backups of their own), and those the
// selection leaves out, which no backup would take.
platform::LeftOutFolder LeftOutFolders(const Project& project, const SourceSelection& selection) {
  const Text top = TrimTrailing(project.sourcePath, u'\\') + u"\\";
  const Text backups = ExcludedFolderLookup(TrimTrailing(project.backupFolder, u'\\'));
  return [top, backups, &selection](const Text& folder) {
    if (IsExcludedFolder(backups, folder)) return true;
    if (!selection.NeedsPaths() || folder.size() <= top.size() ||
        folder.compare(0, top.size(), top) != 0)
      return false;
    std::vector<Text> folders;
    Text name;
    Text relativeFolder;
    SplitRelative(folder.substr(top.size()), folders, name, relativeFolder, selection.ignoreCase);
    return selection.LeavesOut(folders, name, relativeFolder, true);
  };
}

// Waits until the tree has been quiet for the settle time: only changes that
// count start it again. Anything but a change ends the wait.
platform::WatchWait WaitUntilSettled(platform::FolderWatch* watch, int settleMilliseconds,
                                     const SourceSelection& byName) {
  std::vector<platform::FolderChange> changes;
  long long quietSince = platform::MonotonicMilliseconds();
  for (;;) {
    const long long left = quietSince + settleMilliseconds - platform::MonotonicMilliseconds();
    changes.clear();
    const platform::WatchWait waited =
        platform::WaitForChange(watch, static_cast<int>(left > 0 ? left : 0), changes);
    if (waited != platform::WatchWait::Changed) return waited;
    if (Counts(changes, byName)) quietSince = platform::MonotonicMilliseconds();
  }
}

// One backup under the instance lock, said in one line: the archive's name,
// "unchanged since NAME", or the failure on standard error. False when
// another instance kept the lock past the wait (tried again after the next
// settle time).
bool BackUpAndSay(const Project& project, const SourceSelection& selection,
                  const BackupOptions& options, int waitSeconds) {
  g_idle.store(false);
  platform::NamedLock* lock = nullptr;
  if (!WaitForInstanceLock(waitSeconds, lock)) {
    platform::WriteErrorLine(
        FailureLine(Failure(kExitLockWait, Text(), u"Another instance running")));
    g_idle.store(true);
    return false;
  }
  const BackupResult result = BackUpOnce(project, selection, options);
  platform::CloseNamedLock(lock);
  g_idle.store(true);
  if (!result.outcome.Succeeded()) {
    platform::WriteErrorLine(FailureLine(result.outcome));
  } else if (!result.unchangedSince.empty()) {
    platform::WriteOutputLine(u"unchanged since " + result.unchangedSince);
  } else {
    platform::WriteOutputLine(result.archiveName);
  }
  return true;
}

}  // namespace

Outcome RunWatchMode(const RunSettings& settings) {
  BatchValues values;
  Outcome step = CheckBatchCommandLine(settings, values);
  if (!step.Succeeded()) return step;
  Project project;
  step = ResolveProject(settings, project);
  if (!step.Succeeded()) return step;
  // Read once, before anything is watched: a bad value ends the watch at its
  // start, and every backup takes the same files.
  RunSelection selection;
  step = BuildSelection(settings, project, selection);
  if (!step.Succeeded()) return step;
  const SourceSelection& rules = selection.Rules();
  const SourceSelection byName = rules.ByNameAlone();
  // Nothing may wait for a person, and an unchanged tree makes no backup.
  const BackupOptions options{true, true, values.keepCount};

  platform::FolderWatch* watch =
      platform::StartFolderWatch(project.sourcePath, LeftOutFolders(project, rules));
  if (watch == nullptr) return PathFailure(kExitFailed, project.sourcePath, u"cannot be watched");
  g_activeWatch.store(watch);
  platform::SetConsoleHandler(OnConsoleEvent);

  bool toldPolling = false;
  // A first backup at the start takes in what changed while nothing watched.
  bool pending = true;
  std::vector<platform::FolderChange> changes;
  while (!g_stopRequested.load()) {
    if (platform::IsPollingFolderWatch(watch) && !toldPolling) {
      toldPolling = true;
      platform::WriteErrorLine(FailureLine(
          Outcome{kExitDone, project.sourcePath,
                  u"too many folders for the system's watches; polling instead", true}));
    }
    platform::WatchWait waited;
    if (pending) {
      waited = WaitUntilSettled(watch, values.settleMilliseconds, byName);
    } else {
      changes.clear();
      waited = platform::WaitForChange(watch, kFolderCheckMilliseconds, changes);
      if (waited == platform::WatchWait::Changed) {
        pending = Counts(changes, byName);
        continue;
      }
    }
    if (waited == platform::WatchWait::Interrupted) break;
    // The watch stays open until the process ends: a console handler may
    // still be about to interrupt it.
    if (waited == platform::WatchWait::FolderGone ||
        QueryFileKind(project.sourcePath) != FileKind::Folder)
      return PathFailure(kExitFailed, project.sourcePath, u"is gone; the watch ends");
    if (pending) pending = !BackUpAndSay(project, rules, options, values.waitSeconds);
  }
  return Outcome{};
}
