// /history PATH: the backups of the project's series in which a file or folder changed.
#include "run/history_mode.h"

#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "archive/archive_versions.h"
#include "platform/console.h"
#include "run/series_reading.h"

namespace {

// One archive of the series, as far as the path goes.
struct Step {
  Text name;
  Version files;  // the files at or below the path
};

// How many files below a folder each change touched.
struct ChangeCounts {
  std::uint64_t added = 0;
  std::uint64_t changed = 0;
  std::uint64_t removed = 0;
};

Text TextFromNumber(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

// "(2031-04-07) 09-05-03", with " — LABEL" where the archive has a label.
Text Heading(const Text& archiveName) {
  ArchiveName parsed;
  if (!ParseArchiveName(archiveName, parsed)) return archiveName;
  const Text stamp = FormatStamp(parsed.stamp);
  return parsed.label.empty() ? stamp : stamp + kLabelSeparator + parsed.label;
}

// The path's files in each readable archive; `asFile` and `asFolder` say
// whether it was ever a file, or a folder.
std::vector<Step> ReadSteps(const Project& project, const std::vector<Text>& names,
                            const Text& path, bool& asFile, bool& asFolder) {
  std::vector<Step> steps;
  asFile = asFolder = false;
  for (const Text& name : names) {
    Version version;
    const Outcome read = ReadVersionOf(project, name, version);
    if (!read.Succeeded()) {
      platform::WriteErrorLine(FailureLine(read) + u"; skipped");
      continue;
    }
    Version below = VersionBelow(version, path);
    for (const VersionFile& file : below)
      (file.path.size() == path.size() ? asFile : asFolder) = true;
    steps.push_back(Step{name, std::move(below)});
  }
  return steps;
}

// What happened to the file in one step.
Text FileLine(const std::vector<FileChange>& changes, const Version& files) {
  const Text size = files.empty() ? Text() : TextFromNumber(files.front().size);
  switch (changes.front().kind) {
    case ChangeKind::Added:
      return u"added, " + size + u" bytes";
    case ChangeKind::Changed:
      return u"changed, " + size + u" bytes";
    case ChangeKind::Removed:
      break;
  }
  return u"removed";
}

// What happened below the folder in one step.
Text FolderLine(const std::vector<FileChange>& changes) {
  ChangeCounts counts;
  for (const FileChange& change : changes) {
    switch (change.kind) {
      case ChangeKind::Added:
        ++counts.added;
        break;
      case ChangeKind::Changed:
        ++counts.changed;
        break;
      case ChangeKind::Removed:
        ++counts.removed;
        break;
    }
  }
  return TextFromNumber(counts.added) + u" added, " + TextFromNumber(counts.changed) +
         u" changed, " + TextFromNumber(counts.removed) + u" removed";
}

}  // namespace

Outcome RunHistoryMode(const RunSettings& settings) {
  Project project;
  RunSelection selection;
  const Outcome ready = PrepareReading(settings, project, selection);
  if (!ready.Succeeded()) return ready;
  Text path;
  const Outcome inside = ProjectRelative(project, settings.historyPath, path);
  if (!inside.Succeeded()) return inside;
  std::vector<Text> names;
  const Outcome listed = ReadSeriesNames(project, names);
  if (!listed.Succeeded()) return listed;

  bool asFile = false, asFolder = false;
  std::vector<Step> steps = ReadSteps(project, names, path, asFile, asFolder);
  if (!asFile && !asFolder)
    return Failure(kExitFailed, settings.historyPath, u"is in no backup of this project");
  // A path that was a file in one backup and a folder in another is counted as a folder.
  const bool file = asFile && !asFolder;
  Version previous;
  for (Step& step : steps) {
    const std::vector<FileChange> changes = CompareVersions(previous, step.files);
    if (!changes.empty())
      platform::WriteOutputLine(Heading(step.name) + u": " +
                                (file ? FileLine(changes, step.files) : FolderLine(changes)));
    previous = std::move(step.files);
  }
  return Outcome{};
}
