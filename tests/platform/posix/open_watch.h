// Counts the opens of one file while it is watched, through inotify: the
// kernel queues an event at every open of the node, whichever process makes
// it, before the open returns. Opening a serial device raises DTR and RTS and
// closing it drops them again, which resets a board that resets on DTR; a
// look at a port must leave the count at zero.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantorel::testing {

class OpenWatch {
  public:
    explicit OpenWatch(const std::string& path)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watching_(fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0) {}
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool Watching() const { return watching_; }

    // The opens since the last call. The events of an open that has returned
    // are queued already, so nothing needs to be waited for.
    int Opens() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

  private:
    int fd_;
    bool watching_;
};

}  // namespace vantorel::testing
