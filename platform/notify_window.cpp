/*
 * Hands messages from any thread to the thread that created the window and gives the sender the
 * procedure's answer. Send calls the procedure directly on the owner thread; from elsewhere it
 * queues the message, wakes the owner and blocks until the owner's DispatchPending has run it or
 * Release gives it up with result 0. A global registry lets a thread find its own windows, and a
 * second global signal wakes a thread that sleeps without a GUI. Locks nest in the order signal,
 * registry, window.
 */
#include "platform/notify_window.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/message_pump.h"

namespace vantorel::platform {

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

// Lets WaitAndDispatchNotifications sleep until a send is queued for its thread.
struct QueuedSignal {
    std::mutex mutex;
    std::condition_variable queued;
};

QueuedSignal& TheQueuedSignal() {
    static QueuedSignal signal;
    return signal;
}

// The waiter tests its condition under this mutex, but sends are queued under another one. Taking
// it briefly keeps the notification from falling between that test and the sleep, where it would
// be lost.
void SignalQueued() {
    QueuedSignal& signal = TheQueuedSignal();
    { std::lock_guard lock(signal.mutex); }
    signal.queued.notify_all();
}

// Returns a copy so that procedures run without the registry lock, which creating or destroying a
// window takes as well.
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

bool AnyPendingFor(std::thread::id thread) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return std::any_of(registry.windows.begin(), registry.windows.end(), [thread](NotifyWindow* w) {
        return w->OwnerThread() == thread && w->HasPending();
    });
}

}  // namespace

struct NotifyWindow::Pending {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::thread::id from;
    // Guarded by the window's mutex_, like result, which counts only once this is true.
    bool finished = false;
    std::intptr_t result = 0;
};

NotifyWindow::NotifyWindow(Procedure procedure)
    : owner_(std::this_thread::get_id()), procedure_(std::move(procedure)) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.windows.push_back(this);
}

NotifyWindow::~NotifyWindow() {
    {
        // Unregistering comes first, so that no pump finds the window while its senders are being
        // released.
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        std::erase(registry.windows, this);
    }
    std::unique_lock lock(mutex_);
    dropping_ = true;
    Release(pending_, {});
    Release(running_, {});
    // Released senders still touch this window on their way out of Send.
    done_.wait(lock, [this] { return waitingSenders_ == 0; });
}

std::intptr_t NotifyWindow::Send(std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
    // Queueing here would block the owner on a message that only the owner can dispatch.
    if (std::this_thread::get_id() == owner_) {
        return procedure_(message, wParam, lParam);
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
        // Counted under the same lock as the push, so the destructor cannot miss this sender.
        ++waitingSenders_;
    }
    // mutex_ must be free here: a waiter holding the signal's mutex takes mutex_ in HasPending,
    // and the two would deadlock.
    SignalQueued();
    CurrentMessagePump().Wake(*this);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&pending] { return pending->finished; });
    --waitingSenders_;
    // The destructor waits on the same condition variable for the count to reach zero.
    done_.notify_all();
    return pending->result;
}

// Also frees a sender whose message is being run: it gets 0 at once, while the procedure carries
// on.
void NotifyWindow::DropPending(std::thread::id from) {
    std::lock_guard lock(mutex_);
    Release(pending_, from);
    Release(running_, from);
}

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
            // Stays findable for Release while the procedure runs without the lock.
            running_.push_back(next);
        }
        const std::intptr_t result = procedure_(next->message, next->wParam, next->lParam);
        Finish(next, result);
        ++count;
    }
    return count;
}

bool NotifyWindow::HasPending() {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
}

void NotifyWindow::Finish(const std::shared_ptr<Pending>& pending, std::intptr_t result) {
    std::lock_guard lock(mutex_);
    std::erase(running_, pending);
    // A send released meanwhile keeps its 0: if the procedure then returns 5, that 5 is discarded.
    if (!pending->finished) {
        pending->result = result;
        pending->finished = true;
        done_.notify_all();
    }
}

// Called with mutex_ held.
void NotifyWindow::Release(std::deque<std::shared_ptr<Pending>>& sends, std::thread::id from) {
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

int WaitAndDispatchNotifications(std::uint32_t timeoutMs) {
    const int ran = DispatchNotifications();
    if (ran > 0) {
        return ran;
    }
    const std::thread::id self = std::this_thread::get_id();
    {
        QueuedSignal& signal = TheQueuedSignal();
        std::unique_lock lock(signal.mutex);
        // The signal is shared by all threads, so the predicate sends a thread back to sleep when
        // the message was for another.
        signal.queued.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [self] { return AnyPendingFor(self); });
    }
    return DispatchNotifications();
}

}  // namespace vantorel::platform
