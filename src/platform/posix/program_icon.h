// The program's icon images, PNG files from res/ built into the program.
#pragma once

#include <cstdint>
#include <span>

namespace platform::posix {

/// The 16 x 16 image.
std::span<const std::uint8_t> ProgramIcon16();
/// The 32 x 32 image.
std::span<const std::uint8_t> ProgramIcon32();

}  // namespace platform::posix
