#include "sim/line_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vantorel::sim {
namespace {

constexpr std::size_t kReadChunk = 256;
// A real device whose far side went away reads as ended at once, again and
// again; the reader looks again after this instead of spinning.
constexpr auto kEndedLineRetry = std::chrono::milliseconds(10);

}  // namespace

LineReader::LineReader(int lineFd, std::function<void()> arrived)
    : lineFd_(lineFd), arrived_(std::move(arrived)) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { Run(); });
}

LineReader::~LineReader() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    thread_.join();
    close(stopFd_);
}

std::deque<Arrival> LineReader::Take() {
    std::lock_guard lock(mutex_);
    std::deque<Arrival> taken;
    taken.swap(arrivals_);
    return taken;
}

void LineReader::Run() {
    for (;;) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {lineFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (fds[1].revents != 0) ReadOnce();
    }
}

void LineReader::ReadOnce() {
    char buffer[kReadChunk];
    const ssize_t got = read(lineFd_, buffer, sizeof buffer);
    // Stamped before anything else can delay it: this is when the bytes were seen.
    const auto at = std::chrono::steady_clock::now();
    if (got > 0) {
        {
            std::lock_guard lock(mutex_);
            arrivals_.push_back({at, link::ByteString(buffer, static_cast<std::size_t>(got))});
        }
        arrived_();
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        std::this_thread::sleep_for(kEndedLineRetry);
    }
}

}  // namespace vantorel::sim
