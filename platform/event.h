// A kernel-style event: manual or automatic reset, waited on with a time-out,
// and watched by a thread that waits for it together with its messages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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

class Event;

// What will set an event, able to do that work on the thread that waits for
// it. Where no kernel completes operations on its own, a driver's thread
// would otherwise wake for each of them only to wake the waiter in turn;
// letting the waiter do the work costs one wake-up instead of two.
class EventSource {
  public:
    using Clock = std::chrono::steady_clock;

    // Runs on the waiting thread, without the event's lock. Does the source's
    // work until `event` is set, `deadline` passes or Interrupt is called, and
    // returns true; returns false at once when it cannot serve now (the
    // waiter then sleeps as usual).
    virtual bool Serve(Event& event, Clock::time_point deadline) = 0;
    // Makes a current Serve return soon. Any thread, under the event's lock:
    // it must only wake the serving thread.
    virtual void Interrupt() = 0;

  protected:
    ~EventSource() = default;
};

class Event {
  public:
    Event(bool manualReset, bool initiallySignalled);
    ~Event();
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

    // While a source is set, Wait lets it do its work on the waiting thread
    // (one waiter at a time); nullptr ends that for later waits.
    void SetSource(std::shared_ptr<EventSource> source);

  private:
    const bool manualReset_;
    // Changed under mutex_; read without it by IsSet, which a waiting thread
    // calls each time it wakes.
    std::atomic<bool> signalled_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Sets still under way; the destructor waits for them.
    std::atomic<int> notifying_{0};
    std::vector<EventWatcher*> watchers_;
    std::shared_ptr<EventSource> source_;
    // The source a waiting thread serves, and that thread, while it does.
    std::shared_ptr<EventSource> serving_;
    std::thread::id servingThread_;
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
