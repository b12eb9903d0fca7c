// Preloaded into Wine (LD_PRELOAD) for the Win32 driver suite. Wine's serial
// code fails every call that touches the modem lines when the "COM port" is a
// pseudo-terminal, which has none: this library answers TIOCMGET, TIOCMSET,
// TIOCMBIS and TIOCMBIC on a terminal when the kernel says ENOTTY or EINVAL,
// keeping the lines' state per descriptor as a real port would. Each change
// of DTR or RTS, and the line settings that the terminal holds after each
// tcsetattr, go as a line into $WINEPREFIX/modem-lines.log, so that a test can
// see the DTR pulse and the settings as the terminal sees them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Lines of a port that nobody has set up yet: DTR and RTS down, and the far
// end ready (DSR, CTS and carrier present), as with a null-modem cable.
constexpr int kInitialLines = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
constexpr int kSettable = TIOCM_DTR | TIOCM_RTS;
constexpr std::size_t kDescriptors = 4096;

// 0 means "not looked at yet"; otherwise the lines plus this marker bit.
constexpr int kKnown = 1 << 30;
std::array<std::atomic<int>, kDescriptors> lines{};

using IoctlFunction = int (*)(int, unsigned long, void*);
using TcsetattrFunction = int (*)(int, int, const termios*);
using CloseFunction = int (*)(int);

void Log(const std::string& line) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) return;
    const std::string path = std::string(prefix) + "/modem-lines.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

int LinesOf(int fd) {
    const int value = lines[static_cast<std::size_t>(fd)].load();
    return value == 0 ? kInitialLines : value & ~kKnown;
}

void SetLines(int fd, int value) {
    const int before = LinesOf(fd);
    lines[static_cast<std::size_t>(fd)].store(value | kKnown);
    if ((before ^ value) & TIOCM_DTR) Log(std::string("DTR ") + ((value & TIOCM_DTR) ? "1" : "0"));
    if ((before ^ value) & TIOCM_RTS) Log(std::string("RTS ") + ((value & TIOCM_RTS) ? "1" : "0"));
}

bool IsModemRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int Emulate(int fd, unsigned long request, void* argument) {
    int* bits = static_cast<int*>(argument);
    if (bits == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const int current = LinesOf(fd);
    switch (request) {
        case TIOCMGET:
            *bits = current;
            return 0;
        case TIOCMSET:
            SetLines(fd, (current & ~kSettable) | (*bits & kSettable));
            return 0;
        case TIOCMBIS:
            SetLines(fd, current | (*bits & kSettable));
            return 0;
        case TIOCMBIC:
            SetLines(fd, current & ~(*bits & kSettable));
            return 0;
        default:
            return -1;
    }
}

const char* ParityOf(const termios& settings) {
    if ((settings.c_cflag & PARENB) == 0) return "none";
    return (settings.c_cflag & PARODD) != 0 ? "odd" : "even";
}

int DataBitsOf(const termios& settings) {
    switch (settings.c_cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

long SpeedOf(speed_t speed) {
    static const std::array<std::pair<speed_t, long>, 8> table{{{B300, 300},
                                                                {B1200, 1200},
                                                                {B2400, 2400},
                                                                {B4800, 4800},
                                                                {B9600, 9600},
                                                                {B19200, 19200},
                                                                {B38400, 38400},
                                                                {B115200, 115200}}};
    for (const auto& [code, rate] : table) {
        if (code == speed) return rate;
    }
    return -1;
}

void LogLineSettings(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return;
    char line[160];
    std::snprintf(
        line, sizeof line, "LINE speed=%ld data=%d parity=%s stop=%d crtscts=%d ixon=%d ixoff=%d",
        SpeedOf(cfgetospeed(&settings)), DataBitsOf(settings), ParityOf(settings),
        (settings.c_cflag & CSTOPB) != 0 ? 2 : 1, (settings.c_cflag & CRTSCTS) != 0 ? 1 : 0,
        (settings.c_iflag & IXON) != 0 ? 1 : 0, (settings.c_iflag & IXOFF) != 0 ? 1 : 0);
    Log(line);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    static const auto real = reinterpret_cast<IoctlFunction>(::dlsym(RTLD_NEXT, "ioctl"));
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = real(fd, request, argument);
    if (result == -1 && (errno == ENOTTY || errno == EINVAL) && IsModemRequest(request) &&
        fd >= 0 && static_cast<std::size_t>(fd) < kDescriptors && ::isatty(fd)) {
        return Emulate(fd, request, argument);
    }
    return result;
}

extern "C" int tcsetattr(int fd, int when, const termios* settings) {
    static const auto real = reinterpret_cast<TcsetattrFunction>(::dlsym(RTLD_NEXT, "tcsetattr"));
    const int result = real(fd, when, settings);
    if (result == 0) LogLineSettings(fd);
    return result;
}

// A descriptor number used again is a port opened again: lines as at first.
extern "C" int close(int fd) {
    static const auto real = reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
    if (fd >= 0 && static_cast<std::size_t>(fd) < kDescriptors)
        lines[static_cast<std::size_t>(fd)].store(0);
    return real(fd);
}
