// The creating thread's message handling, as the framework's application object
// gives it: ProcessMessages() handles what waits (pending notifications, and the
// GUI's events when a GUI pump is installed) and returns. Worker threads wake the
// pump when they queue a notification, so that an idle GUI dispatches it.
//
// Waiting code sleeps in one blocking call until an event it waits for is set,
// a message for its thread arrives, or its time-out passes (the shape of
// MsgWaitForMultipleObjects), and never polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/event.h"

namespace vantorel::runtime {

class NotifyWindow;

enum class WaitResult { kSignalled, kMessage, kTimedOut };

class MessagePump {
  public:
    virtual ~MessagePump() = default;
    // Application.ProcessMessages on the calling thread.
    virtual void ProcessMessages() = 0;
    // Called from any thread when a notification for `window` has been queued.
    virtual void Wake(NotifyWindow& window) = 0;
    // Blocks the calling thread until `event` is set (kSignalled), a message for
    // the thread waits (kMessage), or timeoutMs has passed (kTimedOut;
    // kInfinite: never). What counts as a message is the pump's: this one
    // knows the component notifications only; a GUI pump adds its own events,
    // and may handle those while it waits.
    virtual WaitResult WaitForEventOrMessage(platform::Event& event, std::uint32_t timeoutMs);
};

// The pump in force; the plain one (notifications only) unless a GUI installed its own.
MessagePump& CurrentMessagePump();
void SetMessagePump(MessagePump* pump);  // nullptr restores the plain pump

// Shorthand for CurrentMessagePump().ProcessMessages().
void ProcessMessages();
// Shorthand for CurrentMessagePump().WaitForEventOrMessage(event, timeoutMs).
WaitResult WaitForEventOrMessage(platform::Event& event, std::uint32_t timeoutMs);

// Runs the pending notifications of every NotifyWindow owned by the calling
// thread; the plain pump's ProcessMessages is exactly this. Returns how many ran.
int DispatchNotifications();

// True when a notification waits for a window of the calling thread.
bool NotificationsWaiting();

// For threads without a GUI (tests, tools): waits up to timeoutMs for a
// notification to be queued for the calling thread, then dispatches what waits.
// Returns how many ran.
int WaitAndDispatchNotifications(std::uint32_t timeoutMs);

// One thread's wake-up call: raised when a notification is queued for the
// thread and when an event it watches is set; the plain waits sleep on it.
class ThreadSignal final : public platform::EventWatcher {
  public:
    using Clock = std::chrono::steady_clock;

    // The calling thread's; it outlives the thread while anyone holds it.
    static std::shared_ptr<ThreadSignal> OfCurrentThread();

    void Raise();
    void EventSet() override { Raise(); }
    // Sleeps until raised or `deadline` (Clock::time_point::max(): no limit),
    // and lowers it. True when it was raised.
    bool WaitUntil(Clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable raised_;
    bool up_ = false;
};

// The moment timeoutMs from now, or Clock::time_point::max() for kInfinite.
ThreadSignal::Clock::time_point DeadlineAfter(std::uint32_t timeoutMs);

// The other way: the milliseconds left until `deadline` for a wait's time-out,
// rounded up so that the wait never ends early; 0 once it has passed, and
// kInfinite for Clock::time_point::max().
std::uint32_t MillisecondsUntil(ThreadSignal::Clock::time_point deadline);

// Installs a pump for the lifetime of the scope, and the plain pump again after it.
class ScopedMessagePump {
  public:
    explicit ScopedMessagePump(MessagePump& pump) { SetMessagePump(&pump); }
    ~ScopedMessagePump() { SetMessagePump(nullptr); }
    ScopedMessagePump(const ScopedMessagePump&) = delete;
    ScopedMessagePump& operator=(const ScopedMessagePump&) = delete;
};

}  // namespace vantorel::runtime
