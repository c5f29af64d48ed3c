// /diff [A [B]]: what changed between two backups of the project, or between one and the tree.
#include "run/diff_mode.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text_rules.h"
#include "run/one_backup.h"
#include "run/series_reading.h"
#include "run/unified_diff.h"

namespace {

// Texts larger than this are not shown as a diff.
constexpr std::uint64_t kMaxPatchSize = 16 * 1024 * 1024;

// The contents of the tree's files among `changed` (paths below the top,
// sorted) that are small enough to be shown as a diff.
std::map<Text, std::string> TreeContents(const Project& project, const std::vector<Text>& changed,
                                         const SourceList& sources) {
  std::map<Text, std::string> contents;
  for (int slot = 1; slot <= sources.LastIndex(); ++slot) {
    const Text fullPath = sources.Get(static_cast<std::size_t>(slot));
    Text path;
    if (!PathBelowTop(MakeEntryName(fullPath, project.baseFolder), project.hasTopFolder, path) ||
        !std::binary_search(changed.begin(), changed.end(), path))
      continue;
    platform::File* file = platform::OpenForReading(fullPath);
    if (file == nullptr) continue;
    std::string content;
    char buffer[65536];
    std::size_t got = 0;
    while (content.size() <= kMaxPatchSize &&
           (got = platform::ReadFromFile(file, buffer, sizeof buffer)) > 0)
      content.append(buffer, got);
    platform::CloseFile(file);
    if (content.size() <= kMaxPatchSize) contents[path] = std::move(content);
  }
  return contents;
}

// The unified diffs of the changed files, by path, from archive `older` to
// archive `newer` or (empty) to the tree's `sources`; a file whose text
// cannot be had (binary, too large) has none.
Outcome Patches(const Project& project, const std::vector<FileChange>& changes, const Text& older,
                const Text& newer, const SourceList& sources,
                std::map<Text, std::string>& patches) {
  std::vector<Text> changed;
  for (const FileChange& change : changes) {
    if (change.kind == ChangeKind::Changed) changed.push_back(change.path);
  }
  if (changed.empty()) return Outcome{};
  std::map<Text, std::string> before, after;
  if (!ReadArchiveContents(project.backupFolder + older, project.hasTopFolder, changed,
                           kMaxPatchSize, before))
    return Failure(kExitFailed, older, kUnreadableArchive);
  if (newer.empty()) {
    after = TreeContents(project, changed, sources);
  } else if (!ReadArchiveContents(project.backupFolder + newer, project.hasTopFolder, changed,
                                  kMaxPatchSize, after)) {
    return Failure(kExitFailed, newer, kUnreadableArchive);
  }
  for (const Text& path : changed) {
    const auto a = before.find(path);
    const auto b = after.find(path);
    if (a == before.end() || b == after.end() || LooksBinary(a->second) || LooksBinary(b->second))
      continue;
    const std::string shown =
        platform::Utf8FromText(platform::RedirectedText(platform::ShownPath(path)));
    patches[path] = UnifiedDiff(a->second, b->second, "a/" + shown, "b/" + shown);
  }
  return Outcome{};
}

// The two sides compared: the archives the user named (by default the
// newest alone, against the tree).
Outcome ChooseArchives(const Project& project, const std::vector<Text>& named, Text& older,
                       Text& newer) {
  std::vector<Text> names;
  const Outcome listed = ReadSeriesNames(project, names);
  if (!listed.Succeeded()) return listed;
  newer.clear();
  if (named.empty()) {
    older = names.back();
    return Outcome{};
  }
  const Outcome first = FindArchive(names, named[0], older);
  if (!first.Succeeded() || named.size() < 2) return first;
  return FindArchive(names, named[1], newer);
}

}  // namespace

Outcome RunDiffMode(const RunSettings& settings) {
  Project project;
  RunSelection selection;
  const Outcome ready = PrepareReading(settings, project, selection);
  if (!ready.Succeeded()) return ready;
  Text older, newer;
  const Outcome chosen = ChooseArchives(project, settings.diffArchives, older, newer);
  if (!chosen.Succeeded()) return chosen;

  Version before, after;
  Outcome read = ReadVersionOf(project, older, before);
  if (!read.Succeeded()) return read;
  SourceList sources(1);
  if (!newer.empty()) {
    read = ReadVersionOf(project, newer, after);
    if (!read.Succeeded()) return read;
  } else {
    sources = CollectProjectSources(project, selection.Rules());
    after = TreeVersion(project.baseFolder, sources, project.hasTopFolder, before);
  }
  const std::vector<FileChange> changes = CompareVersions(before, after);
  std::map<Text, std::string> patches;
  if (settings.patch) {
    const Outcome patched = Patches(project, changes, older, newer, sources, patches);
    if (!patched.Succeeded()) return patched;
  }
  for (const FileChange& change : changes) {
    const Text mark = change.kind == ChangeKind::Added     ? u"+ "
                      : change.kind == ChangeKind::Removed ? u"- "
                                                           : u"M ";
    platform::WriteOutputLine(mark + platform::ShownPath(change.path));
    const auto patch = patches.find(change.path);
    if (patch != patches.end())
      platform::WriteStandardOutput(patch->second.data(), patch->second.size());
  }
  return Outcome{};
}
