// Fuzz target: the command-line splitter and the switch reader, on arbitrary
// raw command lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "run/command_line.h"
#include "run/path_helpers.h"
#include "run/switches.h"

namespace {

// The tokens of a line without double quotes: the runs between spaces.
std::vector<Text> SplitAtSpaces(const Text& raw) {
  std::vector<Text> tokens;
  Text current;
  for (char16_t c : raw) {
    if (c != u' ') {
      current += c;
    } else if (!current.empty()) {
      tokens.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

void CheckSplit(const Text& raw, const std::vector<Text>& tokens) {
  std::size_t total = 0;
  for (const Text& token : tokens) {
    total += token.size();
    // A quoted token holds no quote and an unquoted one no space.
    FUZZ_CHECK(token.find(u'"') == Text::npos || token.find(u' ') == Text::npos);
    // A space inside a token only ever comes from a quoted group.
    if (token.find(u' ') != Text::npos) FUZZ_CHECK(raw.find(u'"' + token) != Text::npos);
  }
  FUZZ_CHECK(total <= raw.size());

  // The tokens appear in the line in their order.
  std::size_t at = 0;
  for (const Text& token : tokens) {
    at = raw.find(token, at);
    FUZZ_CHECK(at != Text::npos);
    at += token.size();
  }

  if (raw.find(u'"') == Text::npos) FUZZ_CHECK(tokens == SplitAtSpaces(raw));

  // Quoting every token gives a line that splits into the same tokens, as long
  // as none holds a quote (which no quoting could carry).
  bool anyQuote = false;
  Text quoted = u"prog";
  for (const Text& token : tokens) {
    anyQuote = anyQuote || token.find(u'"') != Text::npos;
    quoted += u" \"" + token + u"\"";
  }
  if (!anyQuote) {
    auto again = SplitCommandLine(quoted);
    FUZZ_CHECK(!again.empty() && again.front() == u"prog");
    again.erase(again.begin());
    FUZZ_CHECK(again == tokens);
  }
}

// The switch grammar read straight off the argument list, the obvious way.
RunSettings ModelSwitches(const std::vector<Text>& arguments) {
  RunSettings s;
  const std::size_t n = arguments.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Text argument = ToLowerText(arguments[i]);
    const Text value = i + 1 < n ? arguments[i + 1] : Text();
    if (argument == u"/p") {
      s.projectPath = value;
      ++i;
    } else if (argument == u"/f") {
      s.filePath = value;
      ++i;
    } else if (argument == u"/w") {
      s.defaultLabel = value;
      ++i;
    } else if (argument == u"/all") {
      s.allFiles = true;
    } else if (argument == u"/silent") {
      s.silent = true;
    } else if (argument == u"/keep" || argument == u"/history" || argument == u"/into" ||
               argument == u"/ext" || argument == u"/x" || argument == u"/xf" ||
               argument == u"/wait" || argument == u"/settle") {
      ++i;  // their value is the next argument, whatever it looks like
    } else if (argument == u"/diff" || argument == u"/restore") {
      // /restore's archive is the next argument; then values run up to the
      // next argument that is a slash and a name without further separators
      // (/diff: at most two).
      if (argument == u"/restore") ++i;
      for (std::size_t taken = 0; i + 1 < n && (argument == u"/restore" || taken < 2); ++taken) {
        const Text& next = arguments[i + 1];
        if (next.size() >= 2 && next[0] == u'/' && next.find_first_of(u"/\\", 1) == Text::npos)
          break;
        ++i;
      }
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Text raw = fuzz::TextFromBytes(data, size);
  const std::vector<Text> tokens = SplitCommandLine(raw);
  CheckSplit(raw, tokens);

  // The program path is no argument.
  const std::vector<Text> arguments = ArgumentsOf(platform::CommandLine{true, raw, {}});
  FUZZ_CHECK(arguments.size() == (tokens.empty() ? 0 : tokens.size() - 1));
  FUZZ_CHECK(
      std::equal(arguments.begin(), arguments.end(), tokens.begin() + (tokens.empty() ? 0 : 1)));

  RunSettings read;
  ReadSwitches(CommandLineArguments(arguments), read);
  const RunSettings expected = ModelSwitches(arguments);
  FUZZ_CHECK(read.projectPath == expected.projectPath);
  FUZZ_CHECK(read.filePath == expected.filePath);
  FUZZ_CHECK(read.defaultLabel == expected.defaultLabel);
  FUZZ_CHECK(read.allFiles == expected.allFiles);
  FUZZ_CHECK(read.silent == expected.silent);
  return 0;
}
