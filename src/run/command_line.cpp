// The program's arguments: split off the raw line by its own rules, or as given.
#include "run/command_line.h"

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

std::vector<Text> ArgumentsOf(const platform::CommandLine& given) {
  if (!given.isOneLine) return given.arguments;
  std::vector<Text> arguments = SplitCommandLine(given.line);
  // The first token is the program's path.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

std::vector<Text> ProgramArguments() { return ArgumentsOf(platform::ProcessCommandLine()); }
