// Pieces of the POSIX console shared with the report window and shown for tests.
#pragma once

#include <string>

namespace platform::posix {

/// The terminal escape sequence for a console attribute (foreground + 16 *
/// background, with the bits 1 blue, 2 green, 4 red, 8 intensity).
std::string AnsiColourSequence(unsigned attribute);

/// True when standard output is a regular file or a pipe: put there by
/// whoever started the process, for reading later or by another program.
bool StandardOutputIsFileOrPipe();

}  // namespace platform::posix
