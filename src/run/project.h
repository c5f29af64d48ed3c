// Resolving the project: what /p or /f names, where its backups go, the tags its archives carry
// and its series.
#pragma once

#include <string>

#include "run/backup_series.h"
#include "run/outcome.h"
#include "run/settings.h"

using Text = std::u16string;

/// What a run works on, resolved once from the settings.
struct Project {
  bool fileMode = false;     // /f: one file rather than a folder
  Text sourcePath;           // normalised: the project folder, or the one file
  Text baseFolder;           // removed from the sources' paths to give entry names
  Text backupFolder;         // with its trailing separator
  bool hasTopFolder = true;  // entry names begin with the project's own name (not at the root)
  Text modeTag;              // the mode's tag, then " [A]" for /all
  Text defaultLabel;         // the label offered: /w's text, or in file mode the file's name
  SeriesKey series;
};

/// Slashes to backslashes, then the trailing run of backslashes removed.
Text NormaliseSourcePath(const Text& text);

/// A typed path as the run's source path: in the layer's path form (on POSIX
/// a typed `|`, `:` or `\` is part of a name, as in a listing), normalised,
/// with a last "." or ".." resolved to the folder it names. The file system's
/// one root, where there is one (POSIX's /), is a single separator.
Text SourcePathFromTyped(const Text& typed);

/// The project of /p (which wins over /f) or the file of /f, its backup
/// folder, tags, label offered and series. A failure (exit code 1) when the
/// path names no folder, or no file; without either switch a failure of the
/// command line.
Outcome ResolveProject(const RunSettings& settings, Project& project);
