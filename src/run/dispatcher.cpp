// The program's dispatcher: reads the switches, runs the one mode they ask for, and alone turns
// its outcome into a report or a line and the exit code. Only the entry points include this.
#include "run/dispatcher.h"

#include "platform/console.h"
#include "platform/process.h"
#include "run/backup_mode.h"
#include "run/command_line.h"
#include "run/diff_mode.h"
#include "run/history_mode.h"
#include "run/list_mode.h"
#include "run/outcome.h"
#include "run/restore_mode.h"
#include "run/settings.h"
#include "run/switches.h"
#include "run/watch_mode.h"
#include "sound/completion_sound.h"
#include "ui/error_console.h"
#include "ui/label_dialog.h"

namespace {

// Shuts the supporting services down: the audio output, the one service
// that outlives the mode that used it. On the main thread; the report runs
// it through the stop installed below. Running it again does nothing.
void ShutDownServices() { CloseAudioOutput(); }

[[noreturn]] void EndRunWith(int exitCode) {
  ShutDownServices();
  platform::ExitProcess(exitCode);
}

// The help and version texts go to standard output; a program with none (the
// Windows program started from a desktop) shows them in its console, which
// waits for Enter as the report does.
[[noreturn]] void PrintAndEnd(const Text& text) {
  Text rest = text;
  bool written = true;
  while (!rest.empty() && written) {
    const std::size_t end = rest.find(u'\n');
    written = platform::WriteOutputLine(rest.substr(0, end));
    rest = end == Text::npos ? Text() : rest.substr(end + 1);
  }
  if (!written) {
    ShutDownServices();
    OpenReportConsole(kReportTitle);
    Text remaining = text;
    while (!remaining.empty()) {
      const std::size_t end = remaining.find(u'\n');
      PrintReportLine(remaining.substr(0, end));
      remaining = end == Text::npos ? Text() : remaining.substr(end + 1);
    }
    ReadReportLine();
    platform::RestoreConsole();
  }
  EndRunWith(kExitDone);
}

// The one place a run's failure is shown. A run that no person watches
// (/batch, /watch) and one that reads the series back say it in one line on
// standard error and end with its exit code; any other shows the report,
// which waits for Enter and ends with 0.
[[noreturn]] void End(const Outcome& outcome, bool inOneLine) {
  if (outcome.Succeeded()) EndRunWith(kExitDone);
  if (!inOneLine) ReportErrorAndExit(outcome.subject, outcome.message);
  platform::WriteErrorLine(FailureLine(outcome));
  EndRunWith(outcome.exitCode);
}

}  // namespace

void RunProgram() {
  PrepareDialogs();
  // Whatever reports from here on stops the services first, as the end does.
  InstallServiceStop(ShutDownServices);
  RunSettings settings;
  ReadSwitches(CommandLineArguments(ProgramArguments()), settings);

  switch (ModeOf(settings)) {
    case Mode::Help:
      PrintAndEnd(UsageText());
    case Mode::Version:
      PrintAndEnd(u"quillfort " QUILLFORT_VERSION);
    // Reading the series back: no label, no chime, lines on the streams of
    // the console the program was started from.
    case Mode::History:
      platform::UseParentConsole();
      End(RunHistoryMode(settings), true);
    case Mode::Diff:
      platform::UseParentConsole();
      End(RunDiffMode(settings), true);
    case Mode::Restore:
      platform::UseParentConsole();
      End(RunRestoreMode(settings), true);
    case Mode::Watch:
      End(RunWatchMode(settings), true);
    case Mode::List:
      End(RunListMode(settings), settings.batch);
    case Mode::Backup:
      End(RunBackupMode(settings), settings.batch);
  }
  EndRunWith(kExitDone);
}
