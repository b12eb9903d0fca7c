#include "platform/posix/readiness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

#if defined(__linux__) && !defined(VANTOREL_POSIX_POLL_ONLY)
#define VANTOREL_HAVE_EPOLL 1
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#endif

namespace vantorel::platform::posix {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

#if defined(VANTOREL_HAVE_EPOLL)

// The line is registered twice: its own descriptor for input (edge-triggered),
// and a duplicate for output room, registered only while a write waits. Kept
// apart, a wake-up for output room can never pass for an arrival of input.
struct Readiness::Impl {
    int line = -1;
    int epoll = -1;
    int poke = -1;
    int timer = -1;
    int outputTwin = -1;
    std::mutex mutex;
    bool watchingOutput = false;
    bool watchingLine = true;
    bool inputPaused = false;

    static constexpr std::uint64_t kLineTag = 1;
    static constexpr std::uint64_t kPokeTag = 2;
    static constexpr std::uint64_t kOutputTag = 3;
    static constexpr std::uint64_t kTimerTag = 4;
    static constexpr std::uint32_t kInputEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

    Impl(int fd, Scope scope) : line(fd) {
        try {
            epoll = ::epoll_create1(EPOLL_CLOEXEC);
            if (epoll < 0) ThrowErrno("epoll_create1");
            poke = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (poke < 0) ThrowErrno("eventfd");
            Add(poke, EPOLLIN, kPokeTag);
            if (scope == Scope::kWholeLine) {
                // The steady clock is CLOCK_MONOTONIC.
                timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
                if (timer < 0) ThrowErrno("timerfd_create");
                outputTwin = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                if (outputTwin < 0) ThrowErrno("dup");
                Add(timer, EPOLLIN, kTimerTag);
            }
            Add(line, kInputEvents, kLineTag);
        } catch (...) {
            CloseAll();
            throw;
        }
    }

    ~Impl() { CloseAll(); }

    void CloseAll() {
        for (int* fd : {&epoll, &poke, &timer, &outputTwin}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    void Add(int fd, std::uint32_t events, std::uint64_t tag) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = tag;
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) ThrowErrno("epoll_ctl");
    }

    Wakeup Wait(int timeoutMs) {
        epoll_event events[4];
        Wakeup wakeup;
        const int count = ::epoll_wait(epoll, events, 4, timeoutMs);
        for (int i = 0; i < count; ++i) {
            const std::uint32_t what = events[i].events;
            switch (events[i].data.u64) {
                case kPokeTag:
                case kTimerTag: {
                    std::uint64_t drained = 0;
                    const int fd = events[i].data.u64 == kPokeTag ? poke : timer;
                    [[maybe_unused]] const ssize_t n = ::read(fd, &drained, sizeof drained);
                    break;
                }
                case kLineTag:
                    wakeup.input = wakeup.input || (what & EPOLLIN) != 0;
                    wakeup.hangUp = wakeup.hangUp || (what & (EPOLLHUP | EPOLLERR)) != 0;
                    break;
                case kOutputTag:
                    wakeup.output = wakeup.output || (what & EPOLLOUT) != 0;
                    wakeup.hangUp = wakeup.hangUp || (what & (EPOLLHUP | EPOLLERR)) != 0;
                    break;
                default:
                    break;
            }
        }
        return wakeup;
    }

    void Poke() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(poke, &one, sizeof one);
    }

    void WakeAt(std::chrono::steady_clock::time_point when) {
        if (timer < 0) {
            Poke();
            return;
        }
        const auto sinceEpoch = when.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(seconds.count());
        at.it_value.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
        if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
        if (::timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) != 0) Poke();
    }

    void WatchOutput(bool on) {
        std::lock_guard lock(mutex);
        if (on == watchingOutput || !watchingLine || outputTwin < 0) return;
        if (on) {
            epoll_event event{};
            event.events = EPOLLOUT | EPOLLET;
            event.data.u64 = kOutputTag;
            watchingOutput = ::epoll_ctl(epoll, EPOLL_CTL_ADD, outputTwin, &event) == 0;
        } else {
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, outputTwin, nullptr);
            watchingOutput = false;
        }
    }

    // Hang-ups are still reported while paused: the kernel always reports them.
    void PauseInput(bool paused) {
        std::lock_guard lock(mutex);
        if (paused == inputPaused || !watchingLine) return;
        epoll_event event{};
        event.events = paused ? (EPOLLRDHUP | EPOLLET) : kInputEvents;
        event.data.u64 = kLineTag;
        if (::epoll_ctl(epoll, EPOLL_CTL_MOD, line, &event) == 0) inputPaused = paused;
    }

    // The twin goes too: it would keep the device open.
    void StopWatchingLine() {
        std::lock_guard lock(mutex);
        if (!watchingLine) return;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, line, nullptr);
        if (outputTwin >= 0) ::close(outputTwin);
        outputTwin = -1;
        watchingOutput = false;
        watchingLine = false;
    }
};

#else

// Level-triggered stand-in: input is looked for while none waits; while bytes
// sit unread, the queue is looked at every few milliseconds instead, and the
// port tells a new arrival from old bytes by their count.
struct Readiness::Impl {
    static constexpr int kUnreadLookMs = 10;

    int line = -1;
    int pokeRead = -1;
    int pokeWrite = -1;
    std::atomic<bool> watchingOutput{false};
    std::atomic<bool> watchingLine{true};

    Impl(int fd, Scope /*scope*/) : line(fd) {
        int ends[2];
        if (::pipe(ends) != 0) ThrowErrno("pipe");
        pokeRead = ends[0];
        pokeWrite = ends[1];
        for (int end : ends) {
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        }
    }

    ~Impl() {
        ::close(pokeRead);
        ::close(pokeWrite);
    }

    int BytesWaiting() const {
        int waiting = 0;
        return ::ioctl(line, FIONREAD, &waiting) == 0 ? waiting : 0;
    }

    Wakeup Wait(int timeoutMs) {
        pollfd fds[2] = {{pokeRead, POLLIN, 0}, {line, 0, 0}};
        nfds_t count = 1;
        const bool unread = watchingLine && BytesWaiting() > 0;
        if (watchingLine) {
            fds[1].events =
                static_cast<short>((unread ? 0 : POLLIN) | (watchingOutput ? POLLOUT : 0));
            count = 2;
            if (unread)
                timeoutMs = timeoutMs < 0 ? kUnreadLookMs : std::min(timeoutMs, kUnreadLookMs);
        }
        Wakeup wakeup;
        if (::poll(fds, count, timeoutMs) < 0) return wakeup;
        if ((fds[0].revents & POLLIN) != 0) {
            char drained[64];
            while (::read(pokeRead, drained, sizeof drained) > 0) {
            }
        }
        if (count == 2) {
            wakeup.input = (fds[1].revents & POLLIN) != 0 || unread;
            wakeup.output = (fds[1].revents & POLLOUT) != 0;
            wakeup.hangUp = (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
        return wakeup;
    }

    void Poke() {
        const char one = 1;
        [[maybe_unused]] const ssize_t n = ::write(pokeWrite, &one, 1);
    }

    void WakeAt(std::chrono::steady_clock::time_point /*when*/) { Poke(); }

    void WatchOutput(bool on) {
        watchingOutput = on;
        Poke();
    }

    // Pausing would take a poke per pause and resume to reach the sleeping
    // poll, as dear as the wake-up it saves: the watcher just goes on watching.
    void PauseInput(bool /*paused*/) {}

    void StopWatchingLine() { watchingLine = false; }
};

#endif

Readiness::Readiness(int fd, Scope scope) : impl_(std::make_unique<Impl>(fd, scope)) {}
Readiness::~Readiness() = default;
Wakeup Readiness::Wait(int timeoutMs) {
    return impl_->Wait(timeoutMs);
}
void Readiness::Poke() {
    impl_->Poke();
}
void Readiness::WakeAt(std::chrono::steady_clock::time_point when) {
    impl_->WakeAt(when);
}
void Readiness::WatchOutput(bool on) {
    impl_->WatchOutput(on);
}
void Readiness::PauseInput(bool paused) {
    impl_->PauseInput(paused);
}
void Readiness::StopWatchingLine() {
    impl_->StopWatchingLine();
}

}  // namespace vantorel::platform::posix
