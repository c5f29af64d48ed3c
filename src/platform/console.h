// The report console: coloured lines out, one line in, control events.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

enum ConsoleEvent { kCtrlC = 0, kCtrlBreak = 1, kConsoleClose = 2, kLogOff = 5, kShutDown = 6 };

/// Called on its own thread for a control event; the system's default
/// handling (ending the process) follows when it returns false.
using ConsoleHandler = bool (*)(int event);

/// Attaches the process to a console that can show the report (a new one
/// where the process has none). Failure is harmless and not reported.
void OpenConsole();

/// Installs the control-event handler.
void SetConsoleHandler(ConsoleHandler handler);

/// Sets the console window's title.
void SetConsoleTitleText(const std::u16string& title);

/// Sets the text attribute (foreground + 16 * background) for what follows.
void SetConsoleAttribute(unsigned attribute);

/// Writes text to the console; false when standard output is not one.
/// Control characters in it reach the console as they are.
bool WriteConsoleText(const std::u16string& text);

/// The text with each control character (C0, DEL, C1) in a visible form, so
/// that a name shown on the console can neither act on it nor break a line:
/// `^[` for ESC, `^J` for a line feed, `^?` for DEL, `M-^[` for U+009B. Where
/// the console is a window of the process's own, which goes away with it
/// (Windows), the text as it is.
std::u16string ConsoleVisibleText(const std::u16string& text);

/// A path as the system's own users write it, for a report: on POSIX with
/// '/' between its names (a backslash within a name stays one); on Windows
/// as it is.
std::u16string ShownPath(const std::u16string& path);

/// The text as a reader of a redirected standard output should get it: file
/// names as the system holds them, in well-formed UTF-16 (on POSIX the
/// layer's mapped characters as themselves and stray bytes as U+FFFD).
std::u16string RedirectedText(const std::u16string& text);

/// Gives the console back as the report found it: where it is the user's
/// terminal, the colours reset, the title that was there before restored
/// (where the terminal keeps titles) and the input mode put back. Nothing
/// where the console is the process's own window.
void RestoreConsole();

/// Writes raw bytes to standard output; false on failure.
bool WriteStandardOutput(const void* data, std::size_t count);

/// Writes diagnostic bytes to standard output where only someone who
/// redirected it sees them: on POSIX only to a file or a pipe, never to a
/// terminal. Failure is not reported.
void WriteDiagnosticOutput(const void* data, std::size_t count);

/// Flushes standard output.
void FlushStandardOutput();

/// Writes one line of text for a person to standard output, ended by a line
/// feed: to a file or a pipe with names exactly as they are on disk (on
/// POSIX their very bytes; on Windows UTF-8), as ConsoleVisibleText to a
/// terminal or a console. Unlike diagnostic output it
/// goes to a terminal too. False when there is no standard output or it
/// takes nothing.
bool WriteOutputLine(const std::u16string& text);

/// Writes one line of text for a person to standard error, ended by a line
/// feed, in UTF-8 (control characters in visible form on a terminal). False
/// when there is no standard error or it takes nothing.
bool WriteErrorLine(const std::u16string& text);

/// Where the process has no standard output of its own (a Windows program
/// started from a console window), makes the console of the process that
/// started it its standard output and error, so that lines written for a
/// person show there. Nothing on POSIX, and nothing where the streams exist.
void UseParentConsole();

/// Reads one line typed at the console, with echo and line editing, without
/// its line end. False when standard input is not a console.
bool ReadConsoleLine(std::u16string& line);

enum class StreamRead { Data, End, Failed };

/// Reads raw bytes from standard input. End for end of input (a closed pipe
/// included); `got` holds the count.
StreamRead ReadStandardInput(void* buffer, std::size_t count, std::size_t& got);

}  // namespace platform
