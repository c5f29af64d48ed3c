// Reading a project's backup series back: /history of a path, /diff between versions, /restore of
// files from an archive.
#include "run/version_commands.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "archive/archive_name.h"
#include "archive/archive_versions.h"
#include "archive/archive_writer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/name_rules.h"
#include "platform/text_rules.h"
#include "run/backup_label.h"
#include "run/backup_series.h"
#include "run/date_stamp.h"
#include "run/path_helpers.h"
#include "run/source_collection.h"
#include "run/unified_diff.h"

namespace {

// Exit codes handed to EndRunWith: 1 when a command fails on its data, 2 when the command line is
// wrong; success ends with 0.
constexpr int kFailed = 1;
constexpr int kWrongCommandLine = 2;
// Texts larger than this are not shown as a diff.
constexpr std::uint64_t kMaxPatchSize = 16 * 1024 * 1024;

// What the commands know of the project and its series.
struct Project {
  Text sourcePath;    // normalised
  // MakeEntryName strips this from each source's full path. RunVersionCommand fills it with
  // PathPart of the source path.
  Text baseFolder;    // removed from the sources' paths to give entry names
  Text backupFolder;  // with its trailing separator
  // False for a root folder. It is passed to every archive read and to PathBelowTop.
  bool hasTopFolder = true;
  Text extensionFilter;
  Text modeTag;
  SeriesKey series;
  // Not owned: it points at the caller's selection for the whole run.
  const SourceSelection* selection = nullptr;
};

// One line on standard error in the form scripts read.
void Complain(const Text& subject, const Text& message) {
  // An empty subject gives "quillfort: MESSAGE", with no second colon.
  platform::WriteErrorLine(u"quillfort: " +
                           (subject.empty() ? message : subject + u": " + message));
}

[[noreturn]] void Fail(const Text& subject, const Text& message, int exitCode) {
  Complain(subject, message);
  EndRunWith(exitCode);
}

Text TextFromNumber(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

void Say(const Text& line) { platform::WriteOutputLine(line); }

Text Shown(const Text& path) { return platform::ShownPath(path); }

Text ShownFolder(const Text& folder) { return Shown(TrimTrailing(folder, u'\\')); }

// A path of the layer that does not depend on the current folder: one from
// a root, or (on Windows) with a drive. A typed colon on POSIX is a
// character of a name and never reads as a drive here.
bool IsAbsolute(const Text& path) {
  return !path.empty() && (platform::IsSeparator(path[0]) || (path.size() >= 2 && path[1] == u':'));
}

// A typed path (relative to the project, or absolute) as a path below the
// project folder; empty for the project itself.
Text ProjectRelative(const Project& project, const Text& typed) {
  const Text path = platform::PathFromTyped(typed);
  // Both sides go through FullPath and lose their trailing backslashes, so "proj\" and "proj"
  // compare equal.
  const Text top = TrimTrailing(platform::FullPath(project.sourcePath), u'\\');
  const Text full =
      TrimTrailing(platform::FullPath(IsAbsolute(path) ? path : top + u"\\" + path), u'\\');
  // Same length and the same text, with ASCII case folded: the typed path is the project itself.
  if (full.size() == top.size() && platform::StartsWithFoldedAscii(full, top)) return Text();
  // The separator after the top is required, so C:\proj2 is not taken as inside C:\proj. For
  // example, top C:\proj and full C:\proj\src\a.c give src\a.c.
  if (platform::StartsWithFoldedAscii(full, top + u"\\")) return full.substr(top.size() + 1);
  // Any other path ends the run with exit code 2.
  Fail(typed, u"is not inside the project", kWrongCommandLine);
}

// "(2031-04-07) 09-05-03", with " — LABEL" where the archive has a label.
Text Heading(const Text& archiveName) {
  ArchiveName parsed;
  // A name that does not parse as an archive name is shown unchanged.
  if (!ParseArchiveName(archiveName, parsed)) return archiveName;
  const Text stamp = FormatStamp(parsed.stamp);
  return parsed.label.empty() ? stamp : stamp + kLabelSeparator + parsed.label;
}

// The series' archive that the user named: by its name, its name without
// ".zip", or its stamp alone; a path to it counts by its name.
Text FindArchive(const std::vector<Text>& names, const Text& wanted) {
  Text bare = platform::PathFromTyped(wanted);
  // Only the last name of a typed path is compared, so a path to the archive in any folder matches
  // by its name.
  const std::size_t separator = bare.find_last_of(u"\\/");
  if (separator != Text::npos) bare = platform::PlainName(bare.substr(separator + 1));
  std::vector<Text> found;
  for (const Text& name : names) {
    ArchiveName parsed;
    // A stamp matches when its formatted form equals the typed text, so archives of one second
    // with different labels can all match.
    const bool stamped = ParseArchiveName(name, parsed) && FormatStamp(parsed.stamp) == bare;
    if (name == bare || name == bare + u".zip" || stamped) found.push_back(name);
  }
  if (found.empty()) Fail(wanted, u"is no backup of this project", kWrongCommandLine);
  // Two or more matches, such as one stamp with two labels, end the run rather than picking one.
  if (found.size() > 1)
    Fail(wanted, u"names more than one backup; give its whole name", kWrongCommandLine);
  return found.front();
}

std::vector<Text> SeriesOrFail(const Project& project) {
  std::vector<Text> names = SeriesArchiveNames(project.series);
  if (names.empty())
    Fail(ShownFolder(project.backupFolder), u"holds no backup of this project", kFailed);
  return names;
}

Version ReadVersionOrFail(const Project& project, const Text& name) {
  Version version;
  // The archive path is the backup folder, which keeps its trailing separator, followed by the
  // name.
  if (!ReadArchiveVersion(project.backupFolder + name, project.hasTopFolder, version))
    Fail(name, u"cannot be read (damaged or not a zip archive)", kFailed);
  return version;
}

// The files a backup would take now.
SourceList CollectTree(const Project& project) {
  // The list is built with one slot before CollectSources fills it. Callers read it from slot 1 up
  // to LastIndex.
  SourceList sources(1);
  CollectSources(project.sourcePath, sources, project.extensionFilter,
                 TrimTrailing(project.backupFolder, u'\\'), project.selection);
  return sources;
}

[[noreturn]] void History(const Project& project, const RunSettings& settings) {
  const Text path = ProjectRelative(project, settings.historyPath);
  struct Step {
    Text name;
    Version files;
  };
  std::vector<Step> steps;
  bool asFile = false, asFolder = false;
  for (const Text& name : SeriesOrFail(project)) {
    Version version;
    // Here an unreadable archive is reported and skipped. In /diff and /restore it ends the run.
    if (!ReadArchiveVersion(project.backupFolder + name, project.hasTopFolder, version)) {
      Complain(name, u"cannot be read (damaged or not a zip archive); skipped");
      continue;
    }
    Version below = VersionBelow(version, path);
    for (const VersionFile& file : below)
      (file.path.size() == path.size() ? asFile : asFolder) = true;
    steps.push_back(Step{name, std::move(below)});
  }
  if (!asFile && !asFolder) Fail(settings.historyPath, u"is in no backup of this project", kFailed);
  // A path that was a file in one backup and a folder in another is counted as a folder.
  const bool file = asFile && !asFolder;
  // Starts empty, so the first backup that holds the path compares against nothing and reads as
  // added.
  Version previous;
  for (Step& step : steps) {
    // Each backup is compared with the one before it in the series. A backup with no change under
    // the path prints no line.
    const std::vector<FileChange> changes = CompareVersions(previous, step.files);
    if (!changes.empty()) {
      Text line = Heading(step.name) + u": ";
      if (file) {
        // A file path yields a single entry, so the first change gives its kind.
        const ChangeKind kind = changes.front().kind;
        // After a removal the step holds no file, so no size is read.
        const Text size = step.files.empty() ? Text() : TextFromNumber(step.files.front().size);
        line += kind == ChangeKind::Added     ? u"added, " + size + u" bytes"
                : kind == ChangeKind::Changed ? u"changed, " + size + u" bytes"
                                              : u"removed";
      } else {
        std::uint64_t counts[3] = {0, 0, 0};
        // Counts are indexed by the enum's value. The line below reads slot 0 as added, slot 2 as
        // changed and slot 1 as removed.
        for (const FileChange& change : changes) ++counts[static_cast<int>(change.kind)];
        line += TextFromNumber(counts[0]) + u" added, " + TextFromNumber(counts[2]) +
                u" changed, " + TextFromNumber(counts[1]) + u" removed";
      }
      Say(line);
    }
    // Each step's files are moved into `previous`, because a step is read only once.
    previous = std::move(step.files);
  }
  EndRunWith(0);
}

// The unified diffs of the changed files, by path; a file whose text cannot
// be had (binary, too large) has none.
std::map<Text, std::string> Patches(const Project& project, const std::vector<FileChange>& changes,
                                    const Text& older, const Text& newer,
                                    const SourceList& sources) {
  // Only changed files get a diff. Added and removed files do not have two sides here.
  std::vector<Text> changed;
  for (const FileChange& change : changes) {
    if (change.kind == ChangeKind::Changed) changed.push_back(change.path);
  }
  std::map<Text, std::string> before, after, patches;
  // Returns before any archive is opened when no file changed.
  if (changed.empty()) return patches;
  // Both sides are read with the same size limit. A path missing from either map gets no patch
  // further down.
  if (!ReadArchiveContents(project.backupFolder + older, project.hasTopFolder, changed,
                           kMaxPatchSize, before))
    Fail(older, u"cannot be read (damaged or not a zip archive)", kFailed);
  // An empty newer name means the other side is the tree on disk, read from the collected sources.
  if (!newer.empty()) {
    if (!ReadArchiveContents(project.backupFolder + newer, project.hasTopFolder, changed,
                             kMaxPatchSize, after))
      Fail(newer, u"cannot be read (damaged or not a zip archive)", kFailed);
  } else {
    // For each source, its entry name is worked out as a backup would make it. The source is kept
    // only when that name is one of the changed paths.
    for (int slot = 1; slot <= sources.LastIndex(); ++slot) {
      const Text fullPath = sources.Get(static_cast<std::size_t>(slot));
      Text path;
      if (!PathBelowTop(MakeEntryName(fullPath, project.baseFolder), project.hasTopFolder, path) ||
          !std::binary_search(changed.begin(), changed.end(), path))
        continue;
      platform::File* file = platform::OpenForReading(fullPath);
      // A file that cannot be opened now is skipped, so it gets no patch.
      if (file == nullptr) continue;
      std::string content;
      char buffer[65536];
      std::size_t got = 0;
      // Reading stops once the content passes the limit. A 20 MiB file stops just past 16 MiB and
      // is then dropped.
      while (content.size() <= kMaxPatchSize &&
             (got = platform::ReadFromFile(file, buffer, sizeof buffer)) > 0)
        content.append(buffer, got);
      platform::CloseFile(file);
      if (content.size() <= kMaxPatchSize) after[path] = std::move(content);
    }
  }
  for (const Text& path : changed) {
    const auto a = before.find(path);
    const auto b = after.find(path);
    if (a == before.end() || b == after.end() || LooksBinary(a->second) || LooksBinary(b->second))
      continue;
    // The label is the shown path, fitted for redirected output and turned into UTF-8, behind "a/"
    // and "b/".
    const std::string shown = platform::Utf8FromText(platform::RedirectedText(Shown(path)));
    patches[path] = UnifiedDiff(a->second, b->second, "a/" + shown, "b/" + shown);
  }
  return patches;
}

[[noreturn]] void Diff(const Project& project, const RunSettings& settings) {
  const std::vector<Text> names = SeriesOrFail(project);
  // With no archive named, the last name of the series is compared with the tree as it is now. One
  // name is compared with the tree; two names compare the two archives.
  const Text older =
      settings.diffArchives.empty() ? names.back() : FindArchive(names, settings.diffArchives[0]);
  const Text newer =
      settings.diffArchives.size() >= 2 ? FindArchive(names, settings.diffArchives[1]) : Text();
  const Version before = ReadVersionOrFail(project, older);
  // Stays as built when two archives are compared. Patches reads it only when the other side is
  // the tree.
  SourceList sources(1);
  Version after;
  if (!newer.empty()) {
    after = ReadVersionOrFail(project, newer);
  } else {
    sources = CollectTree(project);
    after = TreeVersion(project.baseFolder, sources, project.hasTopFolder, before);
  }
  const std::vector<FileChange> changes = CompareVersions(before, after);
  std::map<Text, std::string> patches;
  // Contents are read only with the patch switch. Otherwise only the marked lines are printed.
  if (settings.patch) patches = Patches(project, changes, older, newer, sources);
  for (const FileChange& change : changes) {
    // "+ " marks added, "- " removed and "M " changed. A file's patch, if it has one, follows its
    // line directly on standard output.
    const Text mark = change.kind == ChangeKind::Added     ? u"+ "
                      : change.kind == ChangeKind::Removed ? u"- "
                                                           : u"M ";
    Say(mark + Shown(change.path));
    const auto patch = patches.find(change.path);
    if (patch != patches.end())
      platform::WriteStandardOutput(patch->second.data(), patch->second.size());
  }
  EndRunWith(0);
}

// Before /force replaces files of the project: a backup of the project as it
// is, with the files to be replaced in it whatever the extension filter says.
void KeepCurrentVersion(const Project& project, const RunSettings& settings,
                        const std::vector<Text>& replaced) {
  SourceList sources = CollectTree(project);
  std::set<Text> collected;
  // A set of full paths, so that a replaced file that was already collected is not added a second
  // time.
  for (int slot = 1; slot <= sources.LastIndex(); ++slot)
    collected.insert(sources.Get(static_cast<std::size_t>(slot)));
  for (const Text& path : replaced) {
    if (collected.count(path) != 0) continue;
    // A replaced file that the filter or selection left out is put in a new last slot, so it still
    // goes into the backup.
    sources.Resize(static_cast<std::size_t>(sources.LastIndex()) + 2);
    sources.Set(static_cast<std::size_t>(sources.LastIndex()), path);
  }
  // The backup folder is made here when it is missing.
  if (QueryFileKind(project.backupFolder) != FileKind::Folder &&
      !CreateFolder(project.backupFolder))
    Fail(Shown(project.backupFolder), u"path cannot be accessed!", kFailed);
  RemovePartialArchives(project.backupFolder);
  const Text label = SanitizeLabel(settings.defaultLabel);
  Text name;
  // A name of its own: an archive of this second (perhaps the one restored
  // from) is never replaced.
  for (int attempt = 0;; ++attempt) {
    // The stamp counts seconds, so a retry one second later gives a new name. At most three names
    // are tried, on attempts 0 to 2.
    name = FormatArchiveName(ArchiveName{StampFromDate(LocalDateNow()), project.modeTag, label});
    if (QueryFileKind(project.backupFolder + name) == FileKind::NothingUsable) break;
    if (attempt == 2) Fail(name, u"exists already; nothing restored", kFailed);
    platform::SleepMilliseconds(1000);
  }
  PackFailure failure;
  // A failure here ends the run before any project file is touched, hence "nothing restored".
  if (!PackSources(project.backupFolder + name, project.baseFolder, sources, failure))
    Fail(Shown(failure.subject), failure.message + u" (nothing restored)", kFailed);
  Say(u"kept the current files in " + name);
}

[[noreturn]] void Restore(const Project& project, const RunSettings& settings) {
  // All switch values are checked first. Each missing value is a wrong command line, with exit
  // code 2.
  if (settings.restoreArchive.empty())
    Fail(Text(), u"No backup given for /RESTORE switch", kWrongCommandLine);
  if (settings.restorePaths.empty())
    Fail(Text(), u"No path given for /RESTORE switch", kWrongCommandLine);
  if (settings.intoGiven && settings.intoFolder.empty())
    Fail(Text(), u"No folder given for /INTO switch", kWrongCommandLine);
  const Text archive = FindArchive(SeriesOrFail(project), settings.restoreArchive);
  std::vector<Text> wanted;
  // Every typed path is made project-relative before the lock is asked for, so a path outside the
  // project ends the run early.
  for (const Text& typed : settings.restorePaths) wanted.push_back(ProjectRelative(project, typed));
  // Files are written; another run must not back up or restore meanwhile.
  if (IsAnotherInstanceRunning(kInstanceName)) Fail(Text(), u"Another instance running", kFailed);

  std::vector<Text> files;
  Text offender;
  // The whole archive is checked before anything is written. Each failing case ends the run, so no
  // case falls through to the next.
  switch (CheckForRestore(project.backupFolder + archive, project.hasTopFolder, files, offender)) {
    case RestoreCheck::Fine:
      break;
    case RestoreCheck::Unreadable:
      Fail(archive, u"cannot be read (damaged or not a zip archive)", kFailed);
    case RestoreCheck::Outside:
      Fail(archive,
           u"holds " + Shown(offender) + u", which would land outside the folder; nothing restored",
           kFailed);
    case RestoreCheck::NotAFile:
      Fail(archive,
           u"holds " + Shown(offender) + u", which is a link or not a file; nothing restored",
           kFailed);
    case RestoreCheck::Twice:
      Fail(archive, u"holds " + Shown(offender) + u" twice; nothing restored", kFailed);
  }

  std::vector<Text> chosen;
  // A wanted path picks every file at or below it. One that picks none ends the run, naming the
  // path as it was typed.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    bool any = false;
    for (const Text& file : files) {
      if (IsAtOrBelow(file, wanted[i])) {
        chosen.push_back(file);
        any = true;
      }
    }
    if (!any) Fail(settings.restorePaths[i], u"is not in " + archive, kFailed);
  }
  // Overlapping wanted paths, such as src and src\a.c, pick a file twice, so the list is sorted
  // and made unique.
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());

  // Everything is checked before anything is written.
  const Text target = settings.intoGiven
                          ? TrimTrailing(platform::FullPath(NormaliseSourcePath(
                                             platform::PathFromTyped(settings.intoFolder))),
                                         u'\\')
                          : TrimTrailing(project.sourcePath, u'\\');
  std::vector<Text> foldersToMake;  // parents first
  std::set<Text> plannedFolders;
  std::vector<Text> replaced;
  // Records each folder once. A file in the folder's place ends the run, and a missing folder is
  // queued to be made.
  auto planFolder = [&](const Text& folder) {
    if (plannedFolders.count(folder) != 0) return;
    const FileKind kind = QueryFileKind(folder);
    if (kind == FileKind::File)
      Fail(Shown(folder), u"is a file, not a folder; nothing restored", kFailed);
    if (kind != FileKind::Folder) foldersToMake.push_back(folder);
    plannedFolders.insert(folder);
  };
  // Skipped when trimming the separator left nothing.
  if (!target.empty()) planFolder(target);
  std::map<Text, Text> staged;  // path below the top folder -> where it is written first
  for (const Text& file : chosen) {
    // Each prefix ending at a backslash is planned from left to right, so parents are queued
    // first. For example, src\lib\a.c plans target\src and then target\src\lib.
    for (std::size_t at = file.find(u'\\'); at != Text::npos; at = file.find(u'\\', at + 1))
      planFolder(target + u"\\" + file.substr(0, at));
    const Text destination = target + u"\\" + file;
    const FileKind kind = QueryFileKind(destination);
    if (kind == FileKind::Folder)
      Fail(Shown(destination), u"is a folder; nothing restored", kFailed);
    if (kind == FileKind::File) {
      if (!settings.force)
        Fail(Shown(destination), u"exists; /force replaces it (nothing restored)", kFailed);
      // Checked now, so that a read-only file stops the restore before any write.
      if (!platform::IsReplaceable(destination))
        Fail(Shown(destination), u"is read-only; nothing restored", kFailed);
      replaced.push_back(destination);
    }
    // Each file is first extracted beside its destination under the partial suffix and renamed
    // into place later. A file already at that name stops the run.
    const Text stagedPath = destination + kPartialSuffix;
    if (QueryFileKind(stagedPath) != FileKind::NothingUsable)
      Fail(Shown(stagedPath), u"is in the way; nothing restored", kFailed);
    staged[file] = stagedPath;
  }

  // The project's files that are replaced go into a new backup first; files
  // written elsewhere (/into) are no part of the project.
  if (!replaced.empty() && !settings.intoGiven) KeepCurrentVersion(project, settings, replaced);

  // On failure, only the folders made by this run are removed, deepest first, and only when they
  // are empty.
  std::vector<Text> madeFolders;
  auto undoFolders = [&madeFolders]() {
    for (auto at = madeFolders.rbegin(); at != madeFolders.rend(); ++at)
      platform::RemoveEmptyFolder(*at);
  };
  for (const Text& folder : foldersToMake) {
    if (!platform::MakeFolder(folder)) {
      undoFolders();
      Fail(Shown(folder), u"cannot be made; nothing restored", kFailed);
    }
    madeFolders.push_back(folder);
  }
  Text failed;
  // An empty `failed` means the archive as a whole failed. Otherwise it names the entry, which is
  // shown below the target.
  if (!ExtractFiles(project.backupFolder + archive, project.hasTopFolder, staged, failed)) {
    undoFolders();
    Fail(failed.empty() ? archive : Shown(target + u"\\" + failed),
         u"cannot be restored; nothing restored", kFailed);
  }
  const std::set<Text> replacedSet(replaced.begin(), replaced.end());
  for (auto at = staged.begin(); at != staged.end(); ++at) {
    const Text destination = target + u"\\" + at->first;
    // A replaced file's permissions are copied onto the staged copy before the rename, so the
    // restored file keeps them.
    if (replacedSet.count(destination) != 0) platform::CopyPermissions(destination, at->second);
    // Renames run in path order. On a failure, the staged copies from this one onward are removed,
    // while files already renamed stay restored.
    if (!platform::RenameFile(at->second, destination)) {
      for (auto rest = at; rest != staged.end(); ++rest) platform::RemoveFile(rest->second);
      Fail(Shown(destination), u"cannot be replaced; the files before it were restored", kFailed);
    }
    Say(u"restored " + Shown(at->first));
  }
  EndRunWith(0);
}

}  // namespace

bool IsVersionCommand(const RunSettings& settings) {
  return settings.historyGiven || settings.diffGiven || settings.restoreGiven;
}

void RunVersionCommand(const RunSettings& settings, const SourceSelection* selection) {
  platform::UseParentConsole();
  // Without /p there is no project. A command line that gives a file instead gets a hint to use
  // /P.
  if (settings.projectPath.empty()) {
    Fail(Text(),
         settings.filePath.empty()
             ? u"No valid arguments"
             : u"/HISTORY, /DIFF and /RESTORE work on a project: give /P FOLDER",
         kWrongCommandLine);
  }
  Project project;
  project.sourcePath = SourcePathFromTyped(settings.projectPath);
  if (QueryFileKind(project.sourcePath) != FileKind::Folder)
    Fail(Shown(project.sourcePath), u"is not a directory! Cannot use with /P switch",
         kWrongCommandLine);
  // The series lives in _backups directly under the project folder.
  project.backupFolder = TrimTrailing(project.sourcePath, u'\\') + u"\\_backups\\";
  project.baseFolder = PathPart(project.sourcePath);
  project.hasTopFolder = !platform::IsRootFolder(project.sourcePath);
  project.extensionFilter = settings.extensionFilter;
  // The " [PJ]" mark followed by the run's own tag. It goes into each new archive name and into
  // the series key.
  project.modeTag = u" [PJ]" + settings.modeTag;
  project.series = MakeSeriesKey(project.backupFolder, project.modeTag, project.sourcePath, false);
  project.selection = selection;
  // History and Diff both end the run, so Restore is reached only when neither was asked for.
  if (settings.historyGiven) History(project, settings);
  if (settings.diffGiven) Diff(project, settings);
  Restore(project, settings);
}
