/*
 * Queues acts from any thread and runs them on the thread that constructed the pump. Post and Quit
 * change the state under the mutex, then raise the signal that the owning thread sleeps on in Run
 * and WaitForEventOrMessage. Both loops look at the state before each sleep.
 */
#include "runtime/web/web_message_pump.h"

#include <utility>

namespace vantorel::runtime {

WebMessagePump::WebMessagePump() : signal_(ThreadSignal::OfCurrentThread()) {}

void WebMessagePump::Post(Act act) {
    {
        std::lock_guard lock(mutex_);
        acts_.push_back(std::move(act));
    }
    signal_->Raise();
}

bool WebMessagePump::ActsWaiting() {
    std::lock_guard lock(mutex_);
    return !acts_.empty();
}

// One at a time, each taken out before it runs: an act may wait (a box, an
// exchange) and pump meanwhile, which runs the acts after it.
bool WebMessagePump::RunWaitingActs() {
    bool ran = false;
    for (;;) {
        Act act;
        {
            std::lock_guard lock(mutex_);
            if (acts_.empty()) return ran;
            act = std::move(acts_.front());
            acts_.pop_front();
        }
        // Called with the mutex released, so an act can itself call Post, Quit or ProcessMessages
        // without deadlocking.
        act();
        ran = true;
    }
}

void WebMessagePump::ProcessMessages() {
    RunWaitingActs();
    DispatchNotifications();
}

WaitResult WebMessagePump::WaitForEventOrMessage(platform::Event& event, std::uint32_t timeoutMs) {
    if (ThreadSignal::OfCurrentThread() != signal_) {
        return MessagePump::WaitForEventOrMessage(event, timeoutMs);
    }
    const auto deadline = DeadlineAfter(timeoutMs);
    const platform::ScopedEventWatch watch(event, *signal_);
    for (;;) {
        // The event is looked at before the deadline: one that is already set gives kSignalled
        // even if the time has run out.
        if (event.IsSet()) return WaitResult::kSignalled;
        if (NotificationsWaiting()) return WaitResult::kMessage;
        if (ActsWaiting()) {
            RunWaitingActs();
            return WaitResult::kMessage;
        }
        if (ThreadSignal::Clock::now() >= deadline) return WaitResult::kTimedOut;
        signal_->WaitUntil(deadline);
    }
}

void WebMessagePump::Run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quit_) return;
        }
        ProcessMessages();
        {
            std::lock_guard lock(mutex_);
            // An act or handler may have called Quit during ProcessMessages; this second look
            // returns before the endless sleep below.
            if (quit_) return;
            if (!acts_.empty()) continue;
        }
        if (!NotificationsWaiting()) signal_->WaitUntil(ThreadSignal::Clock::time_point::max());
    }
}

void WebMessagePump::Quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    signal_->Raise();
}

}  // namespace vantorel::runtime
