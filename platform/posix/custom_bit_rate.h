// Bit rates that have no B* constant. Kept apart because the kernel's own
// termios definitions needed for them clash with <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace vantorel::platform::posix {

// Sets the exact rate on an open line after tcsetattr; false where the system
// cannot (errno tells why).
bool SetCustomBitRate(int fd, std::uint32_t bitRate);
// The line's current output rate as the kernel reports it, where it can.
std::optional<std::uint32_t> CurrentBitRate(int fd);

}  // namespace vantorel::platform::posix
