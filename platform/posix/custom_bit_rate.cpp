/*
 * Reads and sets a line's rate as a plain number through the kernel's termios2 calls on Linux;
 * elsewhere setting fails and reading gives nothing.
 */
#include "platform/posix/custom_bit_rate.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>

// <sys/ioctl.h> would bring the libc termios definitions back in.
extern "C" int ioctl(int fd, unsigned long request, ...);
#endif

namespace vantorel::platform::posix {

#if defined(__linux__)

bool SetCustomBitRate(int fd, std::uint32_t bitRate) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    // BOTHER in the CBAUD bits makes the kernel take the number in c_ospeed instead of a B* code.
    // The old code is cleared first, or its bits would mix with BOTHER.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = bitRate;
    settings.c_ospeed = bitRate;
    // The input rate follows the output rate.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD << IBSHIFT);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

std::optional<std::uint32_t> CurrentBitRate(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return std::nullopt;
    return settings.c_ospeed;
}

#else

bool SetCustomBitRate(int, std::uint32_t) {
    errno = ENOTSUP;
    return false;
}

std::optional<std::uint32_t> CurrentBitRate(int) {
    return std::nullopt;
}

#endif

}  // namespace vantorel::platform::posix
