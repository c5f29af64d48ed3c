// One backup run from start to end, and the orderly end of the process.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "run/source_selection.h"

using Text = std::u16string;

extern const Text kInstanceName;

/// Exit codes of a /batch (or /watch) run; a default run always ends with 0.
enum ExitCode {
  kExitDone = 0,         // archive written, or nothing changed
  kExitFailed = 1,       // the backup failed; nothing half-written is left
  kExitCommandLine = 2,  // the command line is wrong
  kExitLockWait = 3,     // another instance kept the lock past the wait
};

/// How long a batch run waits for another instance's lock, in seconds.
constexpr int kDefaultLockWaitSeconds = 60;
/// How long the tree must stay quiet before /watch backs it up, in ms.
constexpr int kDefaultSettleMilliseconds = 1000;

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
  bool listOnly = false;   // /list: show what would be taken, write nothing
  bool batch = false;      // /batch: no dialog, window or chime; failures on stderr with a code
  bool waitGiven = false;  // /wait, with its value as typed
  Text waitValue;
  bool watch = false;        // /watch: back up whenever the project changes
  bool settleGiven = false;  // /settle, with its value as typed
  Text settleValue;
  bool help = false;     // --help, -h or /?
  bool version = false;  // --version
  // The first argument that is neither a switch nor a switch's value, and the
  // first switch that stood last without its value: /batch refuses both.
  Text strayArgument;
  Text switchWithoutValue;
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

/// Why a run did not write a backup: what to report, and the exit code a
/// batch run ends with. `subjectIsPath` says that the subject names a file or
/// folder (shown in the platform's own form on standard error).
struct RunFailure {
  int exitCode = kExitDone;
  Text subject;
  Text message;
  bool subjectIsPath = false;
};

/// What one backup came to: a failure (exitCode not 0), an archive written
/// (`archiveName`), nothing changed (`unchangedSince`, the newest archive's
/// name), or with /list the files shown and nothing written (`listed`).
struct BackupOutcome {
  RunFailure failure;
  Text archiveName;
  Text unchangedSince;
  bool listed = false;
};

/// Which files a run's backups take (/ext, /x, /xf, /gitignore), read from
/// the switches by the first backup and kept for those after it.
struct RunSelection {
  bool ready = false;
  SourceSelection selection;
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

/// What is wrong with the command line for a /batch run, judged without
/// looking at the disk: an argument that is no switch, a switch without its
/// value, no /p or /f, a value of /keep, /wait or /settle out of range, /watch
/// without /p, /list with /watch. Exit code 0 when nothing is. `waitSeconds` and
/// `settleMilliseconds` get the values to use.
RunFailure CheckBatchCommandLine(const RunSettings& settings, int& waitSeconds,
                                 int& settleMilliseconds);

/// A whole number from `low` to `high` in ASCII digits, as typed after
/// `switchName` (shown upper-case in the message); -1 with `message` set
/// for anything else.
int ParseSwitchNumber(const Text& value, int low, int high, const Text& switchName, Text& message);

/// The usage that --help prints, one line each.
Text UsageText();

/// Reads the selection switches of `settings` into `chosen` and opens git's
/// rules for the project at `sourcePath` when /gitignore asks for them; a
/// bad value is a failure of the command line (exit code 2).
RunFailure PrepareSelection(const RunSettings& settings, const Text& sourcePath,
                            RunSelection& chosen);

/// One backup with these settings, under the single-instance lock that the
/// caller holds: never shows a report and never ends the process. The first
/// backup reads `chosen` from the switches; a bad value of theirs is its
/// failure.
BackupOutcome BackUpOnce(const RunSettings& settings, RunSelection& chosen);

/// The line /batch and /watch write to standard error for a failure:
/// "quillfort: SUBJECT: MESSAGE", or "quillfort: MESSAGE" without a subject.
Text FailureLine(const RunFailure& failure);

/// Takes the single-instance lock, waiting up to `seconds` while another
/// instance holds it; false when it stayed held. `held` is the handle to
/// close to let the lock go (null when no lock object could be made, which
/// is no reason not to run).
bool WaitForInstanceLock(int seconds, platform::NamedLock*& held);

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
