// The program's arguments: split off the raw line by its own rules, or as given.
#include "run/command_line.h"

#include <optional>

#include "platform/process.h"

namespace {

int g_argumentCursor = 0;
std::optional<platform::CommandLine> g_testCommandLine;

// The arguments, split once: the process's line does not change while it
// runs, and only a test sets another one (which splits again). Splitting on
// every request made reading the switches, which asks once per argument,
// quadratic.
std::optional<std::vector<Text>> g_splitArguments;

const std::vector<Text>& Arguments() {
  if (!g_splitArguments) {
    const platform::CommandLine given =
        g_testCommandLine ? *g_testCommandLine : platform::ProcessCommandLine();
    if (given.isOneLine) {
      g_splitArguments = SplitCommandLine(given.line);
      // The first token is the program's path.
      if (!g_splitArguments->empty()) g_splitArguments->erase(g_splitArguments->begin());
    } else {
      g_splitArguments = given.arguments;
    }
  }
  return *g_splitArguments;
}

}  // namespace

std::vector<Text> SplitCommandLine(const Text& raw) {
  std::vector<Text> tokens;
  size_t i = 0;
  const size_t n = raw.size();
  while (i < n) {
    if (raw[i] == u' ') {
      while (i < n && raw[i] == u' ') ++i;
      continue;
    }
    if (raw[i] == u'"') {
      size_t close = raw.find(u'"', i + 1);
      if (close == Text::npos) {
        tokens.push_back(raw.substr(i + 1));
        break;
      }
      tokens.push_back(raw.substr(i + 1, close - i - 1));
      i = close + 1;  // resumes right after the quote, space or not
      continue;
    }
    size_t space = raw.find(u' ', i);
    if (space == Text::npos) space = n;
    tokens.push_back(raw.substr(i, space - i));
    i = space;
  }
  return tokens;
}

int ArgumentCount() { return static_cast<int>(Arguments().size()); }

Text ArgumentAt(int index) {
  if (index < 0) return NextArgument();
  const auto& arguments = Arguments();
  if (index >= static_cast<int>(arguments.size())) {
    g_argumentCursor = index;
    return Text();
  }
  g_argumentCursor = index + 1;
  return arguments[static_cast<size_t>(index)];
}

Text NextArgument() {
  const auto& arguments = Arguments();
  if (g_argumentCursor < 0 || g_argumentCursor >= static_cast<int>(arguments.size())) return Text();
  return arguments[static_cast<size_t>(g_argumentCursor++)];
}

void UseCommandLineForTesting(const Text& raw) {
  platform::CommandLine line;
  line.isOneLine = true;
  line.line = raw;
  g_testCommandLine = line;
  g_splitArguments.reset();
  g_argumentCursor = 0;
}
