// The program's arguments. Where the system gives one raw line (Windows) it
// is split by the program's own rules: only the space separates, only the
// double quote groups, and the backslash is an ordinary character. Where it
// gives an argument vector (POSIX) each argument is taken as it is.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

using Text = std::u16string;

/// Every token of a raw command line, the program path included.
std::vector<Text> SplitCommandLine(const Text& raw);

/// The arguments after the program path of a command line as the system
/// hands it over: split off a raw line, or as given.
std::vector<Text> ArgumentsOf(const platform::CommandLine& given);

/// The process's own arguments after the program path.
std::vector<Text> ProgramArguments();
