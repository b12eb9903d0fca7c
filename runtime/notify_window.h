// A notification target bound to the thread that creates it: the stand-in for a
// hidden window whose procedure runs on its own thread. Send() from another
// thread blocks until the owning thread dispatches the message (in its message
// pump, see message_pump.h); Send() on the owning thread runs the procedure at
// once. Pending sends can be dropped, which releases their senders: a component
// that joins its workers drops their notifications first, so that a worker
// blocked in Send() can never hold up the thread that waits for it. A send is
// finished, and its sender released, whatever the procedure does: one that
// raises passes its exception to the dispatching thread, and the next send
// can come.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantorel::runtime {

class ThreadSignal;

class NotifyWindow {
  public:
    using Procedure = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam,
                                                  std::intptr_t lParam)>;

    // Whether a message from another thread would do anything; asked on the
    // sending thread, which skips sending what would not.
    using Wanted = std::function<bool(std::uint32_t message)>;

    explicit NotifyWindow(Procedure procedure, Wanted wanted = {});
    ~NotifyWindow();  // drops and releases every pending send
    NotifyWindow(const NotifyWindow&) = delete;
    NotifyWindow& operator=(const NotifyWindow&) = delete;

    // SendMessage: the procedure's result, or 0 when the message was dropped
    // (or, from another thread, not wanted).
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    // Drops the pending sends of one thread (or of every thread when `from` is the
    // default id), releasing their senders.
    void DropPending(std::thread::id from = {});
    // While set, sends from other threads are dropped at once instead of waiting.
    void SetDropping(bool dropping);

    // Runs the pending sends in arrival order, on the owning thread only; returns
    // how many ran. Called by the message pump. An exception from the procedure
    // ends the run (the send it served is finished; later ones stay queued).
    int DispatchPending();

    std::thread::id OwnerThread() const { return owner_; }

    // True when a send from another thread waits for this window's owner.
    bool HasPending();
    // For tests: waits until at least `count` sends are queued; false when that
    // did not happen within timeoutMs.
    bool WaitForPending(std::size_t count, std::uint32_t timeoutMs);

  private:
    struct Pending;
    void Finish(const std::shared_ptr<Pending>& pending, std::intptr_t result);
    void Release(std::deque<std::shared_ptr<Pending>>& sends, std::thread::id from);

    const std::thread::id owner_;
    const std::shared_ptr<ThreadSignal> ownerSignal_;
    Procedure procedure_;
    Wanted wanted_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<Pending>> pending_;
    // Sends whose procedure runs now; dropping releases their senders too, so
    // that a handler may stop the very worker that is waiting for it.
    std::deque<std::shared_ptr<Pending>> running_;
    int waitingSenders_ = 0;
    bool dropping_ = false;
};

}  // namespace vantorel::runtime
