// The two worker threads of TCustomCommX. Private to the component: applications
// see only the component's operations and events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "comm/comm_x.h"
#include "platform/event.h"
#include "runtime/thread_message_queue.h"
#include "runtime/worker_thread.h"

namespace vantorel::comm {

// Clears the line's error flags and sends the ones worth reporting to the
// component's window; both worker threads and ReadData report this way.
// Returns the flags sent (0: nothing was sent).
std::uint32_t ReportLineErrors(CommDriver& driver, CommHandle port, runtime::NotifyWindow* window);

// Writes the blocks that WriteData posts to its queue, in order, switching RTS
// around each burst when the component runs half-duplex.
class TCommTransThread : public runtime::WorkerThread {
  public:
    TCommTransThread(TCustomCommX& comm, CommHandle portHandle,
                     runtime::NotifyWindow* notifyWindow);
    ~TCommTransThread() override;

    // PostThreadMessage. The queue exists with the thread object, so nothing
    // posted before the thread runs is lost.
    void Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    void SetCharTime(std::int32_t ms) { CharTime.store(ms); }
    std::int32_t GetCharTime() const { return CharTime.load(); }
    void SetAborting(bool aborting);
    bool IsAborting() const { return Aborting.load(); }

  protected:
    void Execute() override;

  private:
    void BeginHalfDuplexSend();
    void EndHalfDuplexSend();
    void WriteBlock(const std::uint8_t* block, std::uint32_t size, platform::Event& writeEvent,
                    platform::Overlapped& overlapped);
    void PauseBeforeRetry();
    void ReleaseBlock(std::uint32_t size);
    void ReportErrors();
    void FreeQueuedBlocks();

    TCustomCommX& Comm;
    const CommHandle PortHandle;
    runtime::NotifyWindow* const NotifyWindow;
    std::atomic<bool> Aborting{false};
    std::atomic<std::int32_t> CharTime{0};
    runtime::ThreadMessageQueue Queue;
    // Ends the pause between two tries of a write on a dead line; auto-reset.
    platform::Event RetryWake{false, false};
};

// Waits for line events and hands each to the component's window: errors, then
// a break, then received characters.
class TCommReceiveThread : public runtime::WorkerThread {
  public:
    TCommReceiveThread(CommDriver& driver, CommHandle portHandle,
                       runtime::NotifyWindow* notifyWindow);
    ~TCommReceiveThread() override;

    // The stop signal of Close; made with the thread object, so that Close can
    // never miss a thread that has not reached its wait yet.
    void Wake() { WakeEvent.Set(); }

  protected:
    void Execute() override;

  private:
    CommDriver& Driver;
    const CommHandle PortHandle;
    runtime::NotifyWindow* const NotifyWindow;
    platform::Event WakeEvent{false, false};
};

}  // namespace vantorel::comm
