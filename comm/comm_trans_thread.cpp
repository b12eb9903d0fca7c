// The transmit thread: takes blocks from its queue and writes them with
// overlapped I/O, so that WriteData never waits for the line.
#include <algorithm>
#include <memory>

#include "comm/comm_threads.h"
#include "platform/sleep.h"

namespace vantorel::comm {

using platform::Event;
using platform::Overlapped;
using runtime::ThreadMessage;

std::uint32_t ReportLineErrors(CommDriver& driver, CommHandle port, runtime::NotifyWindow* window) {
    std::uint32_t errors = 0;
    platform::ComStat stat;
    if (!driver.ClearCommError(port, &errors, &stat)) {
        return 0;
    }
    const std::uint32_t reported = errors & LineErrorMask;
    if (reported != 0 && window != nullptr) {
        window->Send(WM_COMMX_ERROR, 0, static_cast<std::intptr_t>(reported));
    }
    return reported;
}

namespace {

// A block travels in the thread message's lParam, as WriteData posted it.
std::uint8_t* BlockOf(const ThreadMessage& message) {
    return reinterpret_cast<std::uint8_t*>(message.lParam);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

TCommTransThread::TCommTransThread(TCustomCommX& comm, CommHandle portHandle,
                                   runtime::NotifyWindow* notifyWindow)
    : Comm(comm), PortHandle(portHandle), NotifyWindow(notifyWindow) {}

TCommTransThread::~TCommTransThread() {
    WaitFor();
    FreeQueuedBlocks();
}

void TCommTransThread::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    Queue.Post(ThreadMessage{message, wParam, lParam});
}

void TCommTransThread::Execute() {
    Event writeEvent(true, false);
    Overlapped overlapped{&writeEvent};
    while (!Terminated()) {
        bool burst = false;
        Queue.WaitMessage();
        ThreadMessage message;
        while (Queue.PeekMessage(message)) {
            if (message.message != WM_COMMX_TRANSMIT) {
                continue;  // WM_COMMX_WAKE only ends the wait
            }
            // The block is ours from here on, written or thrown away.
            std::unique_ptr<std::uint8_t[]> block(BlockOf(message));
            const auto size = static_cast<std::uint32_t>(message.wParam);
            if (!Aborting.load() && !Terminated()) {
                if (!burst) {
                    burst = true;
                    BeginHalfDuplexSend();
                }
                WriteBlock(block.get(), size, writeEvent, overlapped);
            }
            block.reset();
            ReleaseBlock(size);
        }
        if (burst) {
            EndHalfDuplexSend();
        }
    }
    platform::Sleep(100);
}

void TCommTransThread::WriteBlock(const std::uint8_t* block, std::uint32_t size, Event& writeEvent,
                                  Overlapped& overlapped) {
    CommDriver& driver = Comm.Driver();
    const std::uint8_t* position = block;
    std::uint32_t remaining = size;
    while (!Aborting.load() && !Terminated()) {
        writeEvent.Reset();
        std::uint32_t written = 0;
        bool completed = false;
        std::uint32_t error = platform::kErrorSuccess;
        {
            // Held for the call only: PurgeTransmit must get in while a write waits.
            std::lock_guard lock(Comm.OutputLock);
            completed = driver.WriteFile(PortHandle, position, remaining, &written, &overlapped);
            if (!completed) {
                error = driver.GetLastError();
            }
        }
        if (completed) {
            return;
        }
        if (error != platform::kErrorIoPending) {
            ReportErrors();
            return;
        }
        writeEvent.Wait(platform::kInfinite);
        if (driver.GetOverlappedResult(PortHandle, &overlapped, &written, 0)) {
            return;  // also when the write time-out cut it short: not repeated
        }
        ReportErrors();
        if (written >= remaining) {
            return;
        }
        // The rest is tried again until it goes through, the purge aborts it or
        // the thread ends; a line that took nothing gets a character time first,
        // so that a dead line is not tried in a busy loop.
        if (written == 0) {
            PauseBeforeRetry();
        }
        position += written;
        remaining -= written;
    }
}

void TCommTransThread::PauseBeforeRetry() {
    RetryWake.Wait(static_cast<std::uint32_t>(std::max(CharTime.load(), 1)));
}

void TCommTransThread::SetAborting(bool aborting) {
    Aborting.store(aborting);
    if (aborting) {
        RetryWake.Set();  // a pause before a retry ends at once
    } else {
        RetryWake.Reset();
    }
}

void TCommTransThread::ReleaseBlock(std::uint32_t size) {
    {
        std::lock_guard lock(Comm.CountLock);
        const auto bytes = static_cast<std::int64_t>(Comm.PendingBytes) - size;
        Comm.PendingBytes = bytes > 0 ? static_cast<std::int32_t>(bytes) : 0;
        if (Comm.PendingBlocks != 0) {
            --Comm.PendingBlocks;
        }
    }
    Comm.BlockReleased.Set();
}

void TCommTransThread::ReportErrors() {
    // The creating thread does not dispatch while it purges; a report sent then
    // would hold up the purge that waits for this thread.
    if (Aborting.load()) {
        return;
    }
    ReportLineErrors(Comm.Driver(), PortHandle, NotifyWindow);
}

void TCommTransThread::BeginHalfDuplexSend() {
    const TCommFlowCtrls flow = Comm.GetFlowCtrl();
    if (flow != TCommFlowCtrls::cfcHalfHigh && flow != TCommFlowCtrls::cfcHalfLow) {
        return;
    }
    platform::Sleep(50);
    Comm.Driver().EscapeCommFunction(
        PortHandle, flow == TCommFlowCtrls::cfcHalfHigh ? platform::kSetRts : platform::kClrRts);
    platform::Sleep(static_cast<std::uint32_t>(CharTime.load()));
}

void TCommTransThread::EndHalfDuplexSend() {
    const TCommFlowCtrls flow = Comm.GetFlowCtrl();
    if (flow != TCommFlowCtrls::cfcHalfHigh && flow != TCommFlowCtrls::cfcHalfLow) {
        return;
    }
    platform::Sleep(static_cast<std::uint32_t>(CharTime.load()));
    Comm.Driver().EscapeCommFunction(
        PortHandle, flow == TCommFlowCtrls::cfcHalfHigh ? platform::kClrRts : platform::kSetRts);
}

void TCommTransThread::FreeQueuedBlocks() {
    ThreadMessage message;
    while (Queue.PeekMessage(message)) {
        if (message.message == WM_COMMX_TRANSMIT) {
            delete[] BlockOf(message);
        }
    }
}

}  // namespace vantorel::comm
