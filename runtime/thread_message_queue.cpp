#include "runtime/thread_message_queue.h"

namespace vantorel::runtime {

void ThreadMessageQueue::Post(const ThreadMessage& message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        newSinceWait_ = true;
    }
    posted_.notify_all();
}

void ThreadMessageQueue::WaitMessage() {
    std::unique_lock lock(mutex_);
    // A message still queued also ends the wait: a reader that stopped peeking
    // early must not sleep on work it already has.
    posted_.wait(lock, [this] { return newSinceWait_ || !messages_.empty(); });
    newSinceWait_ = false;
}

bool ThreadMessageQueue::PeekMessage(ThreadMessage& message) {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        newSinceWait_ = false;
        return false;
    }
    message = messages_.front();
    messages_.pop_front();
    if (messages_.empty()) {
        newSinceWait_ = false;
    }
    return true;
}

std::size_t ThreadMessageQueue::Size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

}  // namespace vantorel::runtime
