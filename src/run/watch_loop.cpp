// /watch: one process that backs a project up whenever its tree has changed and settled.
#include "run/watch_loop.h"

#include <atomic>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folder_watch.h"
#include "run/path_helpers.h"
#include "platform/name_rules.h"
#include "run/source_collection.h"
#include "run/source_selection.h"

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

// What a changed file's name alone tells: whether the collection could take
// a file of that name. Its folder is not known, so only the extension rules
// and the patterns of one name without a folder part are asked; the rest
// count the change, and the backup's own comparison decides.
struct FileNameTest {
  Text filterLookup;
  const SourceSelection* selection = nullptr;
  SourceSelection byName;  // the patterns that match a file by its name alone

  bool MayTake(const Text& name) const {
    const bool taken = selection->useExtensionList ? selection->TakesExtension(name)
                                                   : PassesExtensionFilter(filterLookup, name);
    return taken && !byName.LeavesOut({}, name, u"", false);
  }
};

// Whether a change can alter the backup: a folder always can, a file only
// when the collection may take it.
bool Counts(const std::vector<platform::FolderChange>& changes, const FileNameTest& test) {
  // An empty list stands for changes the system could not name.
  if (changes.empty()) return true;
  for (const platform::FolderChange& change : changes) {
    if (change.isFolder || test.MayTake(change.name)) return true;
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

}  // namespace

int WatchProject(const RunSettings& settings, int waitSeconds, int settleMilliseconds) {
  const Text project = SourcePathFromTyped(settings.projectPath);
  if (QueryFileKind(project) != FileKind::Folder) {
    platform::WriteErrorLine(FailureLine(
        RunFailure{kExitFailed, project, u"is not a directory! Cannot use with /P switch", true}));
    return kExitFailed;
  }
  // Read once, before anything is watched: a bad value ends the watch at its
  // start, and every backup takes the same files.
  RunSelection chosen;
  const RunFailure wrong = PrepareSelection(settings, project, chosen);
  if (wrong.exitCode != kExitDone) {
    platform::WriteErrorLine(FailureLine(wrong));
    return wrong.exitCode;
  }
  const SourceSelection& selection = chosen.selection;

  // The project's own backup folder is never watched: the backups written
  // there would start backups of their own. Nor is a folder the selection
  // leaves out, which no backup would take.
  const Text top = TrimTrailing(project, u'\\') + u"\\";
  const Text backups = top + u"_backups";
  const bool backupsAnyCase = platform::NamesIgnoreCase();
  const auto leftOut = [&](const Text& folder) {
    if (backupsAnyCase ? ToLowerText(folder) == ToLowerText(backups) : folder == backups)
      return true;
    if (!selection.NeedsPaths() || folder.size() <= top.size() ||
        folder.compare(0, top.size(), top) != 0)
      return false;
    std::vector<Text> folders;
    Text name;
    Text relativeFolder;
    SplitRelative(folder.substr(top.size()), folders, name, relativeFolder, selection.ignoreCase);
    return selection.LeavesOut(folders, name, relativeFolder, true);
  };

  FileNameTest fileTest;
  fileTest.filterLookup = ExtensionFilterLookup(settings.extensionFilter);
  fileTest.selection = &selection;
  fileTest.byName.ignoreCase = selection.ignoreCase;
  for (const ExcludePattern& pattern : selection.patterns)
    if (!pattern.anchored && !pattern.foldersOnly) fileTest.byName.patterns.push_back(pattern);

  platform::FolderWatch* watch = platform::StartFolderWatch(project, leftOut);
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
        if (Counts(changes, fileTest)) quietSince = platform::MonotonicMilliseconds();
      }
    } else {
      changes.clear();
      waited = platform::WaitForChange(watch, kFolderCheckMilliseconds, changes);
      if (waited == platform::WatchWait::Changed) {
        pending = Counts(changes, fileTest);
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
    const BackupOutcome outcome = BackUpOnce(settings, chosen);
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
