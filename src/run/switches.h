// The switches: read from a list of arguments into the run's settings, the mode they ask for, and
// the checks of their values.
#pragma once

#include <string>
#include <vector>

#include "run/outcome.h"
#include "run/settings.h"

/// How long a batch run waits for another instance's lock, in seconds.
constexpr int kDefaultLockWaitSeconds = 60;
/// How long the tree must stay quiet before /watch backs it up, in ms.
constexpr int kDefaultSettleMilliseconds = 1000;

/// What one process does, by its switches.
enum class Mode { Help, Version, History, Diff, Restore, Watch, List, Backup };

/// The mode the settings ask for: --help, then --version, then the first of
/// /history, /diff and /restore, then /watch, /list, and otherwise a backup.
Mode ModeOf(const RunSettings& settings);

/// Arguments of the command line, for ReadSwitches.
std::vector<Argument> CommandLineArguments(const std::vector<Text>& arguments);

/// True for an argument that reads as a switch: a slash followed by a name
/// without separators (`/p`, `/into`), which ends the list of values that
/// /diff and /restore take. A path, even one that begins with a slash, has
/// a second separator or none at its start.
bool LooksLikeSwitch(const Text& argument);

/// Reads the switches among `arguments` into `settings` (see RunSettings for
/// reading more than one list).
void ReadSwitches(const std::vector<Argument>& arguments, RunSettings& settings);

/// A whole number from `low` to `high` in ASCII digits, as typed after
/// `switchName` (shown upper-case in the message); -1 with `message` set
/// for anything else.
int ParseSwitchNumber(const Text& value, int low, int high, const Text& switchName, Text& message);

/// The value of /keep (0 when it was not given): a whole number from 1 to
/// 9999, else a failure of the command line with the value as its subject.
Outcome ReadKeepCount(const RunSettings& settings, int& keepCount);

/// The numbers a /batch (or /watch) run takes from its switches.
struct BatchValues {
  int keepCount = 0;
  int waitSeconds = kDefaultLockWaitSeconds;
  int settleMilliseconds = kDefaultSettleMilliseconds;
};

/// What is wrong with the command line for a /batch run, judged without
/// looking at the disk: an argument that is no switch, a switch without its
/// value, no /p or /f, a value of /keep, /wait or /settle out of range, /watch
/// without /p, /list with /watch. Success when nothing is; `values` gets the
/// numbers to use.
Outcome CheckBatchCommandLine(const RunSettings& settings, BatchValues& values);

/// The usage that --help prints, one line each.
Text UsageText();
