// The error report: a few coloured lines in a console, then a wait for Enter.
#pragma once

#include <string>

using Text = std::u16string;

extern const Text kReportTitle;
extern const Text kWebAddressLine;

/// Stops what the run still has open (its services); installed by the run's
/// dispatcher, as a fatal-error handler is, so that nothing here calls up into it.
using ServiceStop = void (*)();

/// Installs the stop that every report runs first. Without one a report stops
/// nothing.
void InstallServiceStop(ServiceStop stop);

/// Runs the installed stop on this thread, then shows the report, waits for
/// one line of input and ends the process with exit code 0. An empty subject
/// shows the message alone.
[[noreturn]] void ReportErrorAndExit(const Text& subject, const Text& message);

void OpenReportConsole(const Text& title);
/// Sets the colours for what is written from now on; values of 16 or more
/// change nothing.
void SetReportColours(unsigned foreground, unsigned background);
/// Writes the text and CR LF.
void PrintReportLine(const Text& text);
/// Reads one line of input without its line end.
Text ReadReportLine();
/// The report console's control handler. It runs on the console's own thread
/// (the close event included) while the main thread may be inside the report,
/// so it touches no state of the run: the report stopped the services on the
/// main thread before it opened the console and so before any event could
/// come. It handles nothing, and the system's default end follows.
bool ReportConsoleControlHandler(int event);
