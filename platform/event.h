// A kernel-style event: manual or automatic reset, waited on with a time-out,
// and watched by a thread that waits for it together with its messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vantorel::platform {

// Hears that an event was set. A thread that waits for an event and for other
// things at once (its messages, see message_pump.h) watches the event for the
// time of its wait.
class EventWatcher {
  public:
    // Runs on the thread that sets the event, under the event's lock: it must
    // only wake its thread, never call back into the event.
    virtual void EventSet() = 0;

  protected:
    ~EventWatcher() = default;
};

class Event {
  public:
    Event(bool manualReset, bool initiallySignalled);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when signalled within timeoutMs (kInfinite waits for ever). An
    // auto-reset event is reset by the wait that sees it.
    bool Wait(std::uint32_t timeoutMs);
    bool IsSet() const;

    // Once RemoveWatcher has returned, the watcher is not called any more.
    void AddWatcher(EventWatcher& watcher);
    void RemoveWatcher(EventWatcher& watcher);

  private:
    const bool manualReset_;
    // Changed under mutex_; read without it by IsSet, which a waiting thread
    // calls each time it wakes.
    std::atomic<bool> signalled_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EventWatcher*> watchers_;
};

// Watches an event for the lifetime of the scope.
class ScopedEventWatch {
  public:
    ScopedEventWatch(Event& event, EventWatcher& watcher) : event_(event), watcher_(watcher) {
        event_.AddWatcher(watcher_);
    }
    ~ScopedEventWatch() { event_.RemoveWatcher(watcher_); }
    ScopedEventWatch(const ScopedEventWatch&) = delete;
    ScopedEventWatch& operator=(const ScopedEventWatch&) = delete;

  private:
    Event& event_;
    EventWatcher& watcher_;
};

}  // namespace vantorel::platform
