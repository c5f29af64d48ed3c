// The error report: a few coloured lines in a console, then a wait for Enter.
#include "ui/error_console.h"

#include <mutex>
#include <string_view>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/text_rules.h"

const Text kReportTitle = u"Quillfort by Tamsel Ardy";
const Text kWebAddressLine = u"@ https://quillfort.example/";

namespace {

constexpr unsigned kDarkGrey = 8;
constexpr unsigned kLightGrey = 7;
constexpr unsigned kBrightRed = 12;
constexpr unsigned kYellow = 14;
constexpr unsigned kBlack = 0;

// What a non-console read found after a line end, for the next read.
std::mutex g_pendingLock;
std::string g_pendingBytes;

// Set once by the dispatcher at its start, read on the main thread only.
ServiceStop g_serviceStop = nullptr;

}  // namespace

void OpenReportConsole(const Text& title) {
  platform::OpenConsole();
  platform::SetConsoleHandler(ReportConsoleControlHandler);
  if (!title.empty()) platform::SetConsoleTitleText(title);
}

void SetReportColours(unsigned foreground, unsigned background) {
  if (foreground >= 16 || background >= 16) return;
  platform::SetConsoleAttribute(foreground + 16 * background);
}

void PrintReportLine(const Text& text) {
  // On a console a name's control characters are shown, never obeyed, and
  // cannot start a line of their own.
  if (!platform::WriteConsoleText(platform::ConsoleVisibleText(text) + u"\r\n")) {
    // Not a console: the same characters as UTF-16LE, without a byte-order
    // mark, with names as a reader of the stream finds them on disk.
    const Text line = platform::RedirectedText(text) + u"\r\n";
    std::string bytes;
    platform::AppendUtf16Le(bytes, line);
    platform::WriteStandardOutput(bytes.data(), bytes.size());
  }
  platform::FlushStandardOutput();
}

Text ReadReportLine() {
  Text line;
  if (platform::ReadConsoleLine(line)) return line;

  // A stream of UTF-16LE text; what follows the line end is kept for later.
  std::lock_guard<std::mutex> guard(g_pendingLock);
  std::string bytes = g_pendingBytes;
  g_pendingBytes.clear();
  for (;;) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t unit = platform::Utf16LeUnitAt(bytes, i);
      if (unit != u'\r' && unit != u'\n') continue;
      size_t next = i + 2;
      if (unit == u'\r') {
        if (next + 1 >= bytes.size()) {
          // A CR at the end of what came so far: its LF may still follow.
          char more[2];
          size_t got = 0;
          if (platform::ReadStandardInput(more, sizeof more, got) == platform::StreamRead::Data)
            bytes.append(more, got);
        }
        if (next + 1 < bytes.size() && platform::Utf16LeUnitAt(bytes, next) == u'\n') next += 2;
      }
      g_pendingBytes = bytes.substr(next);
      return platform::TextFromUtf16Le(std::string_view(bytes).substr(0, i));
    }
    char chunk[4096];
    size_t got = 0;
    if (platform::ReadStandardInput(chunk, sizeof chunk, got) != platform::StreamRead::Data)
      return platform::TextFromUtf16Le(bytes);
    bytes.append(chunk, got);
  }
}

void InstallServiceStop(ServiceStop stop) { g_serviceStop = stop; }

// Always false: it stays installed because on POSIX an installed handler is
// what puts the terminal back before an event's default end.
bool ReportConsoleControlHandler(int) { return false; }

void ReportErrorAndExit(const Text& subjectIn, const Text& messageIn) {
  const Text subject = subjectIn;
  const Text message = messageIn;

  // Before the console, and so its handler thread, exists: the close event
  // then finds nothing of the run's left to stop.
  if (g_serviceStop != nullptr) g_serviceStop();
  OpenReportConsole(kReportTitle);
  SetReportColours(kDarkGrey, kBlack);
  PrintReportLine(kWebAddressLine);
  PrintReportLine(Text());
  if (subject.empty()) {
    SetReportColours(kYellow, kBlack);
    PrintReportLine(message);
  } else {
    SetReportColours(kLightGrey, kBlack);
    // The subject is a path: shown as the user's system writes paths.
    Text quoted = u"\"";
    quoted += platform::ShownPath(subject);
    quoted += u'"';
    PrintReportLine(quoted);
    SetReportColours(kBrightRed, kBlack);
    PrintReportLine(u" >> " + message);
  }
  ReadReportLine();
  platform::RestoreConsole();
  platform::ExitProcess(0);
}
