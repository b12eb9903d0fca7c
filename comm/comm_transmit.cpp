// The transmit path on the creating thread: WriteData hands blocks to the
// transmit thread, PurgeTransmit throws away what it has not written yet.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "comm/comm_threads.h"
#include "comm/comm_x.h"
#include "platform/sleep.h"
#include "runtime/message_pump.h"

namespace vantorel::comm {

bool TCustomCommX::WriteData(const void* Buffer, std::int32_t Count) {
    if (Count == 0) {
        return true;
    }
    if (Count < 0 || Buffer == nullptr) {
        return false;
    }
    const auto* position = static_cast<const std::uint8_t*>(Buffer);
    std::int32_t remaining = Count;
    while (remaining > 0) {
        if (!IsOpen() || !TransmitThread || FBufLenTrans < 1) {
            return false;
        }
        // Reset before the count is read: a block freed after this sets it again.
        BlockReleased.Reset();
        if (PendingBlocksNow() >= MaxPendingBlocks) {
            WaitForAFreeSlot();
            continue;
        }
        const std::int32_t chunk = std::min(remaining, FBufLenTrans);
        // A block that cannot be allocated is skipped, neither sent nor counted.
        std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[chunk]);
        if (block) {
            std::memcpy(block.get(), position, static_cast<std::size_t>(chunk));
            {
                std::lock_guard lock(CountLock);
                PendingBytes += chunk;
                ++PendingBlocks;
            }
            TransmitThread->Post(WM_COMMX_TRANSMIT, static_cast<std::uintptr_t>(chunk),
                                 reinterpret_cast<std::intptr_t>(block.release()));
        }
        position += chunk;
        remaining -= chunk;
    }
    return true;
}

// Serves this thread's messages until the transmit thread frees a block; a
// handler run meanwhile may close the port, which the caller tests next.
void TCustomCommX::WaitForAFreeSlot() {
    runtime::ProcessMessages();
    if (IsOpen() && TransmitThread && PendingBlocksNow() >= MaxPendingBlocks) {
        runtime::WaitForEventOrMessage(BlockReleased, platform::kInfinite);
    }
}

bool TCustomCommX::WriteString(const std::string& S) {
    if (S.empty()) {
        return true;
    }
    return WriteData(S.data(), static_cast<std::int32_t>(S.size()));
}

void TCustomCommX::PurgeTransmit() {
    if (!IsOpen()) {
        return;
    }
    const std::uint32_t purge = platform::kPurgeTxAbort | platform::kPurgeTxClear;
    if (!TransmitThread) {
        driver_->PurgeComm(PortHandle, purge);
        return;
    }
    TransmitThread->SetAborting(true);
    const std::thread::id transmitter = TransmitThread->ThreadId();
    for (;;) {
        {
            std::lock_guard lock(OutputLock);
            driver_->PurgeComm(PortHandle, purge);
        }
        platform::Sleep(1);
        // This loop does not dispatch: a line-error report the transmit thread
        // sent before it saw Aborting is dropped, or the two would wait for
        // each other.
        if (NotifyWindow) {
            NotifyWindow->DropPending(transmitter);
        }
        if (GetPendingBytes() == 0) {
            break;
        }
    }
    TransmitThread->SetAborting(false);
}

}  // namespace vantorel::comm
