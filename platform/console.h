// The terminal a command-line program talks to, and Ctrl-C. Defined per
// system (platform/posix, platform/win32).
#pragma once

#include <functional>
#include <memory>

namespace vantorel::platform {

// Makes standard output and standard error take the program's UTF-8 texts as
// they are (Windows: the console's code pages; POSIX: nothing to do).
void PrepareConsoleOutput();

// True when standard input is a terminal a person can answer on.
bool StandardInputIsTerminal();

// Ctrl-C and the system's requests to stop (POSIX: SIGINT, SIGTERM, SIGHUP;
// Windows: the console's control events). While a watch lives they do not end
// the program: the first one makes Requested() true and runs `onInterrupt`
// once, on a thread of the watch's own; later ones are ignored. Make the watch
// before the program starts any other thread (POSIX blocks the signals in the
// threads started after it). The destructor stops the thread and restores the
// system's handling.
class InterruptionWatch {
  public:
    explicit InterruptionWatch(std::function<void()> onInterrupt);
    ~InterruptionWatch();
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;

    bool Requested() const;

    struct State;  // per system

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vantorel::platform
