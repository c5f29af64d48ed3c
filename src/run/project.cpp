// Resolving the project: what /p or /f names, where its backups go, the tags its archives carry
// and its series.
#include "run/project.h"

#include "archive/archive_name.h"
#include "platform/files.h"
#include "platform/name_rules.h"
#include "run/path_helpers.h"

namespace {

// The folder every backup goes into: inside the project folder, or beside
// the one file.
const Text kBackupFolderName = u"_backups";

// A path normalised. The one root of a system without drives (POSIX's /)
// would be left empty: it stays a single separator.
Text NormalisedPath(const Text& path) {
  if (platform::IsRootFolder(path)) return u"\\";
  return NormaliseSourcePath(path);
}

// A path whose last segment is "." or ".." is replaced by the full path of the
// folder it really is, as the file system finds it, so that entry names never
// climb out of the extraction folder. Other paths come back as they are.
Text ResolveTrailingDotSegment(const Text& path) {
  const Text last = FilePart(path);
  if (last == u"." || last == u"..") return NormalisedPath(platform::FullPath(path));
  return path;
}

}  // namespace

Text NormaliseSourcePath(const Text& text) {
  return TrimTrailing(ReplaceText(text, u"/", u"\\", false), u'\\');
}

Text SourcePathFromTyped(const Text& typed) {
  // Read as a path in the layer's form first, so that what the user typed
  // names what a listing would name so.
  return ResolveTrailingDotSegment(NormalisedPath(platform::PathFromTyped(typed)));
}

Outcome ResolveProject(const RunSettings& settings, Project& project) {
  project = Project();
  project.defaultLabel = settings.defaultLabel;
  const Text allTag = settings.allFiles ? kAllFilesTag : Text();
  if (!settings.projectPath.empty()) {
    project.sourcePath = SourcePathFromTyped(settings.projectPath);
    if (QueryFileKind(project.sourcePath) != FileKind::Folder)
      return PathFailure(kExitFailed, project.sourcePath,
                         u"is not a directory! Cannot use with /P switch");
    // Only the root keeps a separator at its end.
    project.backupFolder =
        TrimTrailing(project.sourcePath, u'\\') + u"\\" + kBackupFolderName + u"\\";
    project.modeTag = kProjectTag + allTag;
  } else if (!settings.filePath.empty()) {
    project.fileMode = true;
    project.sourcePath = SourcePathFromTyped(settings.filePath);
    if (QueryFileKind(project.sourcePath) != FileKind::File)
      return PathFailure(kExitFailed, project.sourcePath,
                         u"is not a file! Cannot use with /F switch");
    project.backupFolder = PathPart(project.sourcePath) + kBackupFolderName + u"\\";
    project.modeTag = kFileTag + allTag;
    // The label rules see the name's characters as the user knows them.
    project.defaultLabel = platform::PlainName(FilePart(project.sourcePath));
  } else {
    return Failure(kExitCommandLine, Text(), u"No valid arguments");
  }
  project.baseFolder = PathPart(project.sourcePath);
  project.hasTopFolder = !platform::IsRootFolder(project.sourcePath);
  project.series = MakeSeriesKey(project.backupFolder, project.modeTag, project.sourcePath,
                                 project.fileMode, project.defaultLabel);
  return Outcome{};
}
