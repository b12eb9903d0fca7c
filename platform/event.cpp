#include "platform/event.h"

#include <algorithm>
#include <chrono>

#include "platform/comm_driver.h"

namespace vantorel::platform {

Event::Event(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), signalled_(initiallySignalled) {}

void Event::Set() {
    // Notified under the lock: a waiter that sees the event set may destroy it
    // at once, which must not happen while this call still touches it.
    std::lock_guard lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
    for (EventWatcher* watcher : watchers_) {
        watcher->EventSet();
    }
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    auto isSignalled = [this] { return signalled_.load(); };
    if (timeoutMs == kInfinite) {
        changed_.wait(lock, isSignalled);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled)) {
        return false;
    }
    if (!manualReset_) {
        signalled_ = false;
    }
    return true;
}

bool Event::IsSet() const {
    return signalled_.load();
}

void Event::AddWatcher(EventWatcher& watcher) {
    std::lock_guard lock(mutex_);
    watchers_.push_back(&watcher);
}

void Event::RemoveWatcher(EventWatcher& watcher) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(watchers_.begin(), watchers_.end(), &watcher);
    if (found != watchers_.end()) {
        watchers_.erase(found);
    }
}

}  // namespace vantorel::platform
