// One backup run from start to end, and the orderly end of the process.
#pragma once

#include <string>
#include <vector>

using Text = std::u16string;

extern const Text kInstanceName;

/// What the switches ask for, as ReadSwitches reads them; the run only reads it.
struct RunSettings {
  Text projectPath;
  Text filePath;
  Text defaultLabel;
  Text extensionFilter = u"pb|pbi|pbp|txt";
  Text modeTag;  // the tags the switches add (" [A]"); the run puts its mode's in front
  bool silent = false;
  bool changedOnly = false;  // /changed: no backup when nothing changed since the newest
  bool keepGiven = false;    // /keep, with its value as typed
  Text keepValue;
  // Reading the series back instead of a backup: /history, /diff, /restore.
  bool historyGiven = false;  // /history PATH
  Text historyPath;
  bool diffGiven = false;  // /diff [A [B]]
  std::vector<Text> diffArchives;
  bool patch = false;         // /patch
  bool restoreGiven = false;  // /restore ARCHIVE PATH...
  Text restoreArchive;
  std::vector<Text> restorePaths;
  bool force = false;      // /force
  bool intoGiven = false;  // /into DIR
  Text intoFolder;
  bool allFiles = false;  // /all
  // What a project run takes, as typed: /ext, each /x and /xf, /gitignore.
  bool extGiven = false;
  Text extValue;
  std::vector<Text> excludePatterns;
  std::vector<Text> patternFiles;
  bool gitIgnore = false;
  bool listOnly = false;  // /list: show what would be taken, write nothing
};

/// What one run works out from its settings, step by step; owned by the run.
struct RunState {
  Text sourcePath;
  Text backupFolder;
  Text modeTag;       // the mode's tag (" [PJ]" or " [SS]"), then the switches' own
  Text defaultLabel;  // the label offered: /w's text, or in file mode the file's name
  Text stampText;
  Text label;
  Text archiveName;
};

/// True when another instance holds the single-instance lock.
bool IsAnotherInstanceRunning(const Text& name);

/// Slashes to backslashes, then the trailing run of backslashes removed.
Text NormaliseSourcePath(const Text& text);

/// The value of /p or /f as the run's source path: in the layer's path form
/// (on POSIX a typed `|`, `:` or `\` is part of a name, as in a listing),
/// normalised, with a last "." or ".." resolved to the folder it names. The
/// file system's one root, where there is one (POSIX's /), is a single
/// separator.
Text SourcePathFromTyped(const Text& typed);

/// True for an argument that reads as a switch: a slash followed by a name
/// without separators (`/p`, `/into`), which ends the list of values that
/// /diff and /restore take. A path, even one that begins with a slash, has
/// a second separator or none at its start.
bool LooksLikeSwitch(const Text& argument);

/// Reads the switches of the command line into `settings`.
void ReadSwitches(RunSettings& settings);

/// The whole run; ends the process.
[[noreturn]] void RunBackup();

/// Shuts the supporting services down: the audio output, the one service a
/// run leaves open (archives and folder scans are closed by the step that
/// opened them). On the main thread; the report runs it through the stop the
/// driver installs. Running it again does nothing.
void ShutDownServices();

/// ShutDownServices, then the end of the process with exit code 0.
[[noreturn]] void EndRun();

/// ShutDownServices, then the end of the process with `exitCode`.
[[noreturn]] void EndRunWith(int exitCode);
