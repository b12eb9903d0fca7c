// Sleeping in the kernel until a port's line has something for its watcher:
// new input, room for output, a hang-up, or a poke from another thread.
// Input is reported once per arrival (edge-triggered), so bytes that merely sit
// unread wake nobody; where the system lacks edge-triggered waits, a plain poll
// stands in and looks at waiting input only now and then.
#pragma once

#include <chrono>
#include <memory>

namespace vantorel::platform::posix {

struct Wakeup {
    bool input = false;
    bool output = false;
    bool hangUp = false;
};

class Readiness {
  public:
    enum class Scope {
        kWholeLine,  // input, output room on request, and a timer
        kInputOnly,  // input and hang-up, and pokes: keeps no hold on the device
    };

    // Watches `fd` (not owned) for input and hang-up. Throws std::system_error
    // when the kernel objects cannot be made.
    explicit Readiness(int fd, Scope scope = Scope::kWholeLine);
    ~Readiness();
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    // Blocks until something happens, a poke, or timeoutMs (-1: no limit).
    Wakeup Wait(int timeoutMs);
    // Makes a current or the next Wait return. Any thread.
    void Poke();
    // Makes a Wait return at `when` at the latest, without waking the waiter
    // now (a poke where the system has no timer to hand). Any thread.
    void WakeAt(std::chrono::steady_clock::time_point when);
    // Reports room for output only while a write waits for it. Any thread.
    void WatchOutput(bool on);
    // While paused, arrivals of input wake nobody here (another thread is
    // watching for them); on resuming, input that waits is reported. Any thread.
    void PauseInput(bool paused);
    // After a hang-up or a close: the line is no longer watched at all, so a
    // dead line cannot keep the watcher busy, and nothing here holds the
    // device open any more. Pokes still arrive.
    void StopWatchingLine();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::platform::posix
