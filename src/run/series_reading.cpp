// What /history, /diff and /restore share: the project they read, its series' archives by the names
// a user gives them, and paths of the project as typed.
#include "run/series_reading.h"

#include "archive/archive_name.h"
#include "platform/files.h"
#include "platform/name_rules.h"
#include "platform/text_rules.h"
#include "run/backup_series.h"
#include "run/path_helpers.h"

const Text kUnreadableArchive = u"cannot be read (damaged or not a zip archive)";

namespace {

// A path of the layer that does not depend on the current folder: one from
// a root, or (on Windows) with a drive. A typed colon on POSIX is a
// character of a name and never reads as a drive here.
bool IsAbsolute(const Text& path) {
  return !path.empty() && (platform::IsSeparator(path[0]) || (path.size() >= 2 && path[1] == u':'));
}

}  // namespace

Outcome PrepareReading(const RunSettings& settings, Project& project, RunSelection& selection) {
  // A bad value is the command line's fault, whatever the project is.
  const Outcome values = ReadSelection(settings, settings.projectPath.empty(), selection);
  if (!values.Succeeded()) return values;
  if (settings.projectPath.empty())
    return Failure(kExitCommandLine, Text(),
                   settings.filePath.empty()
                       ? u"No valid arguments"
                       : u"/HISTORY, /DIFF and /RESTORE work on a project: give /P FOLDER");
  const Outcome resolved = ResolveProject(settings, project);
  if (!resolved.Succeeded()) return resolved;
  return OpenGitRules(settings, project, selection);
}

Outcome ReadSeriesNames(const Project& project, std::vector<Text>& names) {
  names = SeriesArchiveNames(project.series);
  if (names.empty())
    return PathFailure(kExitFailed, TrimTrailing(project.backupFolder, u'\\'),
                       u"holds no backup of this project");
  return Outcome{};
}

Outcome FindArchive(const std::vector<Text>& names, const Text& wanted, Text& found) {
  Text bare = platform::PathFromTyped(wanted);
  const std::size_t separator = bare.find_last_of(u"\\/");
  if (separator != Text::npos) bare = platform::PlainName(bare.substr(separator + 1));
  std::vector<Text> matches;
  for (const Text& name : names) {
    ArchiveName parsed;
    const bool stamped = ParseArchiveName(name, parsed) && FormatStamp(parsed.stamp) == bare;
    if (name == bare || name == bare + u".zip" || stamped) matches.push_back(name);
  }
  if (matches.empty()) return Failure(kExitCommandLine, wanted, u"is no backup of this project");
  if (matches.size() > 1)
    return Failure(kExitCommandLine, wanted, u"names more than one backup; give its whole name");
  found = matches.front();
  return Outcome{};
}

Outcome ProjectRelative(const Project& project, const Text& typed, Text& relative) {
  relative.clear();
  const Text path = platform::PathFromTyped(typed);
  const Text top = TrimTrailing(platform::FullPath(project.sourcePath), u'\\');
  const Text full =
      TrimTrailing(platform::FullPath(IsAbsolute(path) ? path : top + u"\\" + path), u'\\');
  if (full.size() == top.size() && platform::StartsWithFoldedAscii(full, top)) return Outcome{};
  if (platform::StartsWithFoldedAscii(full, top + u"\\")) {
    relative = full.substr(top.size() + 1);
    return Outcome{};
  }
  return Failure(kExitCommandLine, typed, u"is not inside the project");
}

Outcome ReadVersionOf(const Project& project, const Text& name, Version& version) {
  if (!ReadArchiveVersion(project.backupFolder + name, project.hasTopFolder, version))
    return Failure(kExitFailed, name, kUnreadableArchive);
  return Outcome{};
}
