// The run's values: what the switches asked for, as they were typed.
#pragma once

#include <string>
#include <vector>

using Text = std::u16string;

/// One argument as the switch reader takes it: its text, and where it came
/// from for messages (empty for the command line).
struct Argument {
  Text text;
  Text origin;
};

/// What the switches ask for, as ReadSwitches reads them. Values are kept as
/// typed; each is checked once by the step that uses it. Reading more
/// switches into the same settings adds each /x and /xf to those before and
/// replaces every other value, so a later source overrides an earlier one.
struct RunSettings {
  Text projectPath;       // /p
  Text filePath;          // /f
  Text defaultLabel;      // /w
  bool allFiles = false;  // /all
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
  Argument strayArgument;
  Argument switchWithoutValue;
};
