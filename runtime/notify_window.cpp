/*
 * Carries a message from another thread to the thread that owns the window, and the procedure's
 * result back. Send queues a shared record in pending_, raises the owner's signal and sleeps on
 * done_; DispatchPending moves the record to running_, calls the procedure and lets Finish wake
 * the sender. DropPending and the destructor end that sleep early with result 0. A registry of
 * live windows lets a thread find its own; where both locks are needed, the registry's is taken
 * before a window's mutex_.
 */
#include "runtime/notify_window.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "runtime/message_pump.h"

namespace vantorel::runtime {

namespace {

// Every live NotifyWindow, so that a thread's pump can find the ones it owns.
struct Registry {
    std::mutex mutex;
    std::vector<NotifyWindow*> windows;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Returns a copy, so that procedures run without the registry lock and may create or destroy
// windows.
std::vector<NotifyWindow*> WindowsOwnedBy(std::thread::id thread) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<NotifyWindow*> owned;
    for (NotifyWindow* window : registry.windows) {
        if (window->OwnerThread() == thread) {
            owned.push_back(window);
        }
    }
    return owned;
}

bool IsLive(NotifyWindow* window) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return std::find(registry.windows.begin(), registry.windows.end(), window) !=
           registry.windows.end();
}

// Holding the registry lock keeps each window alive during HasPending, since a destructor must
// first take that lock to leave.
bool AnyPendingFor(std::thread::id thread) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return std::any_of(registry.windows.begin(), registry.windows.end(), [thread](NotifyWindow* w) {
        return w->OwnerThread() == thread && w->HasPending();
    });
}

}  // namespace

// Shared, because a dropped sender may return while DispatchPending still holds the record; mutex_
// guards finished and result.
struct NotifyWindow::Pending {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::thread::id from;
    bool finished = false;
    std::intptr_t result = 0;
};

// Must run on the thread that will dispatch: both owner_ and ownerSignal_ are taken from the
// caller.
NotifyWindow::NotifyWindow(Procedure procedure, Wanted wanted)
    : owner_(std::this_thread::get_id()),
      ownerSignal_(ThreadSignal::OfCurrentThread()),
      procedure_(std::move(procedure)),
      wanted_(std::move(wanted)) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.windows.push_back(this);
}

NotifyWindow::~NotifyWindow() {
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        std::erase(registry.windows, this);
    }
    std::unique_lock lock(mutex_);
    // Set under the same lock that empties the queues, so no send can slip in afterwards.
    dropping_ = true;
    Release(pending_, {});
    Release(running_, {});
    // Released senders still touch this window on their way out of Send.
    done_.wait(lock, [this] { return waitingSenders_ == 0; });
}

std::intptr_t NotifyWindow::Send(std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
    // Queuing here would block the only thread that could dispatch the message.
    if (std::this_thread::get_id() == owner_) {
        return procedure_(message, wParam, lParam);
    }
    if (wanted_ && !wanted_(message)) {
        return 0;
    }
    auto pending = std::make_shared<Pending>();
    pending->message = message;
    pending->wParam = wParam;
    pending->lParam = lParam;
    pending->from = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        if (dropping_) {
            return 0;
        }
        pending_.push_back(pending);
        // Counted together with the push; until the count drops again the destructor waits, so
        // this window outlasts the calls below even if the send is dropped.
        ++waitingSenders_;
        queued_.notify_all();
    }
    ownerSignal_->Raise();
    CurrentMessagePump().Wake(*this);
    std::unique_lock lock(mutex_);
    // All senders share done_, so each one checks its own record.
    done_.wait(lock, [&pending] { return pending->finished; });
    --waitingSenders_;
    done_.notify_all();
    return pending->result;
}

void NotifyWindow::DropPending(std::thread::id from) {
    std::lock_guard lock(mutex_);
    Release(pending_, from);
    Release(running_, from);
}

// Affects later sends only; those already queued need DropPending, called after this so that none
// arrives in between.
void NotifyWindow::SetDropping(bool dropping) {
    std::lock_guard lock(mutex_);
    dropping_ = dropping;
}

int NotifyWindow::DispatchPending() {
    if (std::this_thread::get_id() != owner_) {
        return 0;
    }
    int count = 0;
    for (;;) {
        std::shared_ptr<Pending> next;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                break;
            }
            next = pending_.front();
            pending_.pop_front();
            // Changes queues under one lock, so a drop finds the record in one or the other.
            running_.push_back(next);
        }
        std::intptr_t result = 0;
        try {
            // Runs without mutex_, so the handler may itself call DropPending or dispatch again.
            result = procedure_(next->message, next->wParam, next->lParam);
        } catch (...) {
            // The sender must not wait for ever on a send whose handler raised.
            Finish(next, 0);
            throw;
        }
        Finish(next, result);
        ++count;
    }
    return count;
}

bool NotifyWindow::HasPending() {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
}

bool NotifyWindow::WaitForPending(std::size_t count, std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    return queued_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this, count] { return pending_.size() >= count; });
}

void NotifyWindow::Finish(const std::shared_ptr<Pending>& pending, std::intptr_t result) {
    std::lock_guard lock(mutex_);
    std::erase(running_, pending);
    // A record released by a drop is already finished with 0, and the late result is discarded.
    if (!pending->finished) {
        pending->result = result;
        pending->finished = true;
        done_.notify_all();
    }
}

// Called with mutex_ held.
void NotifyWindow::Release(std::deque<std::shared_ptr<Pending>>& sends, std::thread::id from) {
    // The default id belongs to no running thread, so it can stand for all senders.
    const bool everyone = from == std::thread::id{};
    for (auto it = sends.begin(); it != sends.end();) {
        if (everyone || (*it)->from == from) {
            (*it)->result = 0;
            (*it)->finished = true;
            it = sends.erase(it);
        } else {
            ++it;
        }
    }
    done_.notify_all();
}

int DispatchNotifications() {
    int count = 0;
    for (NotifyWindow* window : WindowsOwnedBy(std::this_thread::get_id())) {
        // A procedure run for an earlier window may have destroyed this one.
        if (IsLive(window)) {
            count += window->DispatchPending();
        }
    }
    return count;
}

bool NotificationsWaiting() {
    return AnyPendingFor(std::this_thread::get_id());
}

int WaitAndDispatchNotifications(std::uint32_t timeoutMs) {
    const int ran = DispatchNotifications();
    if (ran > 0) {
        return ran;
    }
    const auto deadline = DeadlineAfter(timeoutMs);
    const std::shared_ptr<ThreadSignal> signal = ThreadSignal::OfCurrentThread();
    // The signal may be raised by a watched event or left up by an earlier send, so each wake-up
    // looks again; with 500 ms, a wake-up at 200 leaves 300 to sleep.
    while (!NotificationsWaiting() && ThreadSignal::Clock::now() < deadline) {
        signal->WaitUntil(deadline);
    }
    return DispatchNotifications();
}

}  // namespace vantorel::runtime
