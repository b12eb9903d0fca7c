#include "platform/sleep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vantorel::platform {
namespace {

// Read by every sleeping thread, written only by ScopedSleepScale.
std::atomic<double> sleepScale{1.0};

}  // namespace

void Sleep(std::uint32_t milliseconds) {
    const double scale = sleepScale.load(std::memory_order_relaxed);
    if (scale == 1.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    const std::chrono::duration<double, std::milli> scaled(milliseconds * scale);
    if (scaled.count() > 0) {
        std::this_thread::sleep_for(scaled);
    } else {
        // Still a point where other threads get to run, as a pause would be.
        std::this_thread::yield();
    }
}

ScopedSleepScale::ScopedSleepScale(double factor)
    : previous_(sleepScale.exchange(factor < 0 ? 0.0 : factor)) {}

ScopedSleepScale::~ScopedSleepScale() {
    sleepScale.store(previous_);
}

}  // namespace vantorel::platform
