#include "platform/posix/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace vantorel::platform {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void SetCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string SlaveNameOf(int masterFd) {
#if defined(__linux__)
    char name[PATH_MAX] = {};
    if (::ptsname_r(masterFd, name, sizeof name) != 0) ThrowErrno("ptsname_r");
    return name;
#else
    // ptsname's result lives in a static buffer.
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    const char* name = ::ptsname(masterFd);
    if (name == nullptr) ThrowErrno("ptsname");
    return name;
#endif
}

// The far end is a gyro, not a person at a keyboard: every byte passes as it is.
void MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) ThrowErrno("tcgetattr");
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) ThrowErrno("tcsetattr");
}

bool IsSymbolicLink(const std::string& path, bool& exists) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        exists = false;
        return false;
    }
    exists = true;
    return S_ISLNK(info.st_mode);
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX] = {};
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return {};
    return std::string(target, static_cast<std::size_t>(length));
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace

PseudoTerminal::PseudoTerminal() : PseudoTerminal(Options{}) {}

PseudoTerminal::PseudoTerminal(Options options) : options_(std::move(options)) {
    if (!options_.linkPath.empty()) {
        bool exists = false;
        if (!IsSymbolicLink(options_.linkPath, exists) && exists) {
            throw std::runtime_error("not a symbolic link, left alone: " + options_.linkPath);
        }
    }
    OpenPair();
    try {
        PointLinkAtSlave();
    } catch (...) {
        ClosePair();
        throw;
    }
}

PseudoTerminal::~PseudoTerminal() {
    RemoveLinkIfOurs();
    ClosePair();
}

std::string PseudoTerminal::PathToOpen() const {
    return options_.linkPath.empty() ? slavePath_ : options_.linkPath;
}

void PseudoTerminal::CloseMaster() {
    if (slaveFd_ >= 0) ::close(slaveFd_);
    slaveFd_ = -1;
    if (masterFd_ >= 0) ::close(masterFd_);
    masterFd_ = -1;
}

void PseudoTerminal::Reopen() {
    RemoveLinkIfOurs();
    ClosePair();
    OpenPair();
    PointLinkAtSlave();
}

void PseudoTerminal::OpenPair() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) ThrowErrno("posix_openpt");
    masterFd_ = master;
    try {
        SetCloseOnExec(masterFd_);
        if (::grantpt(masterFd_) != 0) ThrowErrno("grantpt");
        if (::unlockpt(masterFd_) != 0) ThrowErrno("unlockpt");
        slavePath_ = SlaveNameOf(masterFd_);
        slaveFd_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slaveFd_ < 0) ThrowErrno("open pseudo-terminal slave");
        MakeRaw(slaveFd_);
        if (options_.nonBlockingMaster) SetNonBlocking(masterFd_);
    } catch (...) {
        ClosePair();
        throw;
    }
}

void PseudoTerminal::ClosePair() {
    CloseMaster();
}

void PseudoTerminal::PointLinkAtSlave() {
    if (options_.linkPath.empty()) return;
    // A new link is made beside the old one and renamed over it, so that the
    // name never dangles for someone opening it at that moment.
    static std::atomic<unsigned> counter{0};
    const std::string temporary = options_.linkPath + ".new." + std::to_string(::getpid()) + "." +
                                  std::to_string(counter.fetch_add(1));
    if (::symlink(slavePath_.c_str(), temporary.c_str()) != 0) ThrowErrno("symlink");
    bool exists = false;
    if (!IsSymbolicLink(options_.linkPath, exists) && exists) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("not a symbolic link, left alone: " + options_.linkPath);
    }
    if (::rename(temporary.c_str(), options_.linkPath.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        ThrowErrno("rename symlink");
    }
}

void PseudoTerminal::RemoveLinkIfOurs() {
    if (options_.linkPath.empty() || slavePath_.empty()) return;
    bool exists = false;
    if (IsSymbolicLink(options_.linkPath, exists) && LinkTarget(options_.linkPath) == slavePath_) {
        ::unlink(options_.linkPath.c_str());
    }
}

bool PseudoTerminal::WriteToMaster(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        if (masterFd_ < 0) return false;
        const ssize_t n = ::write(masterFd_, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{masterFd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

bool PseudoTerminal::WriteToMaster(const std::vector<std::uint8_t>& bytes) {
    return WriteToMaster(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> PseudoTerminal::ReadFromMaster(std::size_t count,
                                                         std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count && masterFd_ >= 0) {
        pollfd p{masterFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if ((p.revents & POLLIN) == 0) break;  // hang-up or error without data
        std::uint8_t buffer[256];
        const std::size_t wanted = std::min(sizeof buffer, count - got.size());
        const ssize_t n = ::read(masterFd_, buffer, wanted);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

}  // namespace vantorel::platform
