// A thread's message queue (post, wait, peek), made with the thread object so
// that messages posted before the thread runs are kept, not lost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vantorel::runtime {

struct ThreadMessage {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

class ThreadMessageQueue {
  public:
    void Post(const ThreadMessage& message);
    // Returns once a message has been posted since the last WaitMessage or
    // PeekMessage that emptied the queue (WaitMessage semantics).
    void WaitMessage();
    // Removes the oldest message; false when the queue is empty.
    bool PeekMessage(ThreadMessage& message);
    std::size_t Size() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<ThreadMessage> messages_;
    bool newSinceWait_ = false;
};

}  // namespace vantorel::runtime
