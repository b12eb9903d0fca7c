// A kernel-style event: manual or automatic reset, waited on with a time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantorel::platform {

class Event {
public:
    Event(bool manualReset, bool initiallySignalled);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when signalled within timeoutMs (kInfinite waits for ever). An
    // auto-reset event is reset by the wait that sees it.
    bool Wait(std::uint32_t timeoutMs);
    bool IsSet() const;

private:
    const bool manualReset_;
    bool signalled_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace vantorel::platform
