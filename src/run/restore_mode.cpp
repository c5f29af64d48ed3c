// /restore ARCHIVE PATH...: files or folders of a backup written back into the project or
// elsewhere.
#include "run/restore_mode.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "archive/archive_versions.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/name_rules.h"
#include "run/instance_lock.h"
#include "run/one_backup.h"
#include "run/path_helpers.h"
#include "run/series_reading.h"

namespace {

// What a restore will do, found out before anything is written.
struct RestorePlan {
  Text target;                      // the folder written into, without its trailing separator
  std::vector<Text> foldersToMake;  // parents first
  std::vector<Text> replaced;       // existing files replaced (/force)
  std::map<Text, Text> staged;      // path below the top -> where it is written first
};

Text Shown(const Text& path) { return platform::ShownPath(path); }

Outcome CheckValues(const RunSettings& settings) {
  if (settings.restoreArchive.empty())
    return Failure(kExitCommandLine, Text(), u"No backup given for /RESTORE switch");
  if (settings.restorePaths.empty())
    return Failure(kExitCommandLine, Text(), u"No path given for /RESTORE switch");
  if (settings.intoGiven && settings.intoFolder.empty())
    return Failure(kExitCommandLine, Text(), u"No folder given for /INTO switch");
  return Outcome{};
}

// The archive's files, refused whole when one of its entries may not be
// written.
Outcome CheckArchive(const Project& project, const Text& archive, std::vector<Text>& files) {
  Text offender;
  switch (CheckForRestore(project.backupFolder + archive, project.hasTopFolder, files, offender)) {
    case RestoreCheck::Fine:
      break;
    case RestoreCheck::Unreadable:
      return Failure(kExitFailed, archive, kUnreadableArchive);
    case RestoreCheck::Outside:
      return Failure(
          kExitFailed, archive,
          u"holds " + Shown(offender) + u", which would land outside the folder; nothing restored");
    case RestoreCheck::NotAFile:
      return Failure(
          kExitFailed, archive,
          u"holds " + Shown(offender) + u", which is a link or not a file; nothing restored");
    case RestoreCheck::Twice:
      return Failure(kExitFailed, archive,
                     u"holds " + Shown(offender) + u" twice; nothing restored");
  }
  return Outcome{};
}

// The archive's files at or below the wanted paths, sorted, each once; every
// path typed must name at least one.
Outcome ChooseFiles(const std::vector<Text>& files, const std::vector<Text>& wanted,
                    const std::vector<Text>& typed, const Text& archive,
                    std::vector<Text>& chosen) {
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    bool any = false;
    for (const Text& file : files) {
      if (IsAtOrBelow(file, wanted[i])) {
        chosen.push_back(file);
        any = true;
      }
    }
    if (!any) return Failure(kExitFailed, typed[i], u"is not in " + archive);
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return Outcome{};
}

// Where each chosen file goes, which folders must be made and which files
// are replaced; a failure for anything in the way.
Outcome PlanRestore(const RunSettings& settings, const Project& project,
                    const std::vector<Text>& chosen, RestorePlan& plan) {
  plan.target = settings.intoGiven
                    ? TrimTrailing(platform::FullPath(NormaliseSourcePath(
                                       platform::PathFromTyped(settings.intoFolder))),
                                   u'\\')
                    : TrimTrailing(project.sourcePath, u'\\');
  std::set<Text> plannedFolders;
  auto planFolder = [&](const Text& folder) -> Outcome {
    if (plannedFolders.count(folder) != 0) return Outcome{};
    const FileKind kind = QueryFileKind(folder);
    if (kind == FileKind::File)
      return PathFailure(kExitFailed, folder, u"is a file, not a folder; nothing restored");
    if (kind != FileKind::Folder) plan.foldersToMake.push_back(folder);
    plannedFolders.insert(folder);
    return Outcome{};
  };
  if (!plan.target.empty()) {
    const Outcome planned = planFolder(plan.target);
    if (!planned.Succeeded()) return planned;
  }
  for (const Text& file : chosen) {
    for (std::size_t at = file.find(u'\\'); at != Text::npos; at = file.find(u'\\', at + 1)) {
      const Outcome planned = planFolder(plan.target + u"\\" + file.substr(0, at));
      if (!planned.Succeeded()) return planned;
    }
    const Text destination = plan.target + u"\\" + file;
    const FileKind kind = QueryFileKind(destination);
    if (kind == FileKind::Folder)
      return PathFailure(kExitFailed, destination, u"is a folder; nothing restored");
    if (kind == FileKind::File) {
      if (!settings.force)
        return PathFailure(kExitFailed, destination,
                           u"exists; /force replaces it (nothing restored)");
      if (!platform::IsReplaceable(destination))
        return PathFailure(kExitFailed, destination, u"is read-only; nothing restored");
      plan.replaced.push_back(destination);
    }
    const Text stagedPath = destination + kPartialSuffix;
    if (QueryFileKind(stagedPath) != FileKind::NothingUsable)
      return PathFailure(kExitFailed, stagedPath, u"is in the way; nothing restored");
    plan.staged[file] = stagedPath;
  }
  return Outcome{};
}

// Before /force replaces files of the project: a backup of the project as it
// is, with the files to be replaced in it whatever the selection says, named
// as any backup of the series is.
Outcome KeepCurrentVersion(const Project& project, const SourceSelection& selection,
                           const std::vector<Text>& replaced) {
  SourceList sources = CollectProjectSources(project, selection);
  std::set<Text> collected;
  for (int slot = 1; slot <= sources.LastIndex(); ++slot)
    collected.insert(sources.Get(static_cast<std::size_t>(slot)));
  for (const Text& path : replaced) {
    if (collected.count(path) != 0) continue;
    sources.Resize(static_cast<std::size_t>(sources.LastIndex()) + 2);
    sources.Set(static_cast<std::size_t>(sources.LastIndex()), path);
  }
  bool removedLeftovers = false;
  const Outcome ready = ReadyBackupFolder(project, removedLeftovers);
  if (!ready.Succeeded()) return ready;
  Text name;
  Outcome written =
      WriteArchive(project, sources, SanitizeLabel(project.defaultLabel), LocalDateNow(), 0, name);
  if (!written.Succeeded()) {
    written.message += u" (nothing restored)";
    return written;
  }
  platform::WriteOutputLine(u"kept the current files in " + name);
  return Outcome{};
}

// Makes the planned folders, extracts the files beside their places and
// renames them into place; what was made is undone when the extraction fails.
Outcome WriteRestored(const Project& project, const Text& archive, const RestorePlan& plan) {
  std::vector<Text> madeFolders;
  auto undoFolders = [&madeFolders]() {
    for (auto at = madeFolders.rbegin(); at != madeFolders.rend(); ++at)
      platform::RemoveEmptyFolder(*at);
  };
  for (const Text& folder : plan.foldersToMake) {
    if (!platform::MakeFolder(folder)) {
      undoFolders();
      return PathFailure(kExitFailed, folder, u"cannot be made; nothing restored");
    }
    madeFolders.push_back(folder);
  }
  Text failed;
  if (!ExtractFiles(project.backupFolder + archive, project.hasTopFolder, plan.staged, failed)) {
    undoFolders();
    const Text message = u"cannot be restored; nothing restored";
    return failed.empty() ? Failure(kExitFailed, archive, message)
                          : PathFailure(kExitFailed, plan.target + u"\\" + failed, message);
  }
  const std::set<Text> replacedSet(plan.replaced.begin(), plan.replaced.end());
  for (auto at = plan.staged.begin(); at != plan.staged.end(); ++at) {
    const Text destination = plan.target + u"\\" + at->first;
    if (replacedSet.count(destination) != 0) platform::CopyPermissions(destination, at->second);
    if (!platform::RenameFile(at->second, destination)) {
      for (auto rest = at; rest != plan.staged.end(); ++rest) platform::RemoveFile(rest->second);
      return PathFailure(kExitFailed, destination,
                         u"cannot be replaced; the files before it were restored");
    }
    platform::WriteOutputLine(u"restored " + Shown(at->first));
  }
  return Outcome{};
}

}  // namespace

Outcome RunRestoreMode(const RunSettings& settings) {
  Project project;
  RunSelection selection;
  Outcome step = PrepareReading(settings, project, selection);
  if (!step.Succeeded()) return step;
  step = CheckValues(settings);
  if (!step.Succeeded()) return step;
  std::vector<Text> names;
  step = ReadSeriesNames(project, names);
  if (!step.Succeeded()) return step;
  Text archive;
  step = FindArchive(names, settings.restoreArchive, archive);
  if (!step.Succeeded()) return step;
  std::vector<Text> wanted(settings.restorePaths.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    step = ProjectRelative(project, settings.restorePaths[i], wanted[i]);
    if (!step.Succeeded()) return step;
  }
  // Files are written; another run must not back up or restore meanwhile.
  if (IsAnotherInstanceRunning()) return Failure(kExitFailed, Text(), u"Another instance running");

  std::vector<Text> files;
  step = CheckArchive(project, archive, files);
  if (!step.Succeeded()) return step;
  std::vector<Text> chosen;
  step = ChooseFiles(files, wanted, settings.restorePaths, archive, chosen);
  if (!step.Succeeded()) return step;
  // Everything is checked before anything is written.
  RestorePlan plan;
  step = PlanRestore(settings, project, chosen, plan);
  if (!step.Succeeded()) return step;
  // The project's files that are replaced go into a new backup first; files
  // written elsewhere (/into) are no part of the project.
  if (!plan.replaced.empty() && !settings.intoGiven) {
    step = KeepCurrentVersion(project, selection.Rules(), plan.replaced);
    if (!step.Succeeded()) return step;
  }
  return WriteRestored(project, archive, plan);
}
