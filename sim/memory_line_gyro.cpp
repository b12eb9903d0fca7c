#include "sim/memory_line_gyro.h"

#include <algorithm>
#include <string>

namespace vantorel::sim {

MemoryLineGyro::MemoryLineGyro(platform::MemoryCommDriver& line,
                               const MemoryLineGyroOptions& options)
    : GuardedGyroProtocol(options.dataArea, options.faults),
      line_(line),
      byteTime_(std::chrono::nanoseconds(10'000'000'000LL / std::max(options.bitRate, 1))),
      thread_([this] { Run(); }) {}

MemoryLineGyro::~MemoryLineGyro() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// Stamped here, where the tool's write reaches the line: the gyro's thread may
// get to the bytes much later, and the write frame's pause is the line's.
void MemoryLineGyro::Sent(std::string_view bytes) {
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard lock(mutex_);
        for (const char c : bytes) input_.push_back({static_cast<std::uint8_t>(c), now});
    }
    wake_.notify_all();
}

// What was on its way dies with the line; a frame half-way starts afresh when
// the line is opened again.
void MemoryLineGyro::Closed() {
    std::lock_guard lock(mutex_);
    input_.clear();
    output_.clear();
    protocol_.LineClosed();
}

void MemoryLineGyro::SetFaults(const GyroFaults& faults) {
    {
        std::lock_guard lock(mutex_);
        protocol_.SetFaults(faults);
    }
    wake_.notify_all();  // a held answer may go now
}

link::ByteString MemoryLineGyro::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t MemoryLineGyro::BytesDelivered() const {
    std::lock_guard lock(mutex_);
    return deliveryTimes_.size();
}

std::vector<MemoryLineGyro::Clock::time_point> MemoryLineGyro::DeliveryTimes() const {
    std::lock_guard lock(mutex_);
    return deliveryTimes_;
}

bool MemoryLineGyro::WaitForDelivered(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return sent_.wait_for(lock, timeout, [&] { return deliveryTimes_.size() >= count; });
}

// The line's lock is taken before ours (the line calls Sent and Closed under
// it), so a byte is handed over with ours let go.
void MemoryLineGyro::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        TakeInput();
        if (const link::ByteString released = protocol_.TakeReleasedAnswer(); !released.empty()) {
            Queue({{}, released});
        }
        if (output_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const Outgoing next = output_.front();
        if (Clock::now() < next.deadline) {
            wake_.wait_until(lock, next.deadline);
            continue;
        }
        output_.pop_front();
        lock.unlock();
        line_.DeliverArrival(std::string(1, static_cast<char>(next.value)));
        const Clock::time_point deliveredAt = Clock::now();
        lock.lock();
        deliveryTimes_.push_back(deliveredAt);
        sent_.notify_all();
    }
}

void MemoryLineGyro::TakeInput() {
    while (!input_.empty()) {
        const Incoming byte = input_.front();
        input_.pop_front();
        received_.push_back(static_cast<char>(byte.value));
        for (const GyroBurst& burst : protocol_.Receive(byte.value, byte.at)) Queue(burst);
    }
}

// On absolute deadlines, each byte a byte time after the one before, or after
// now when the line has gone idle, so that the pace never drifts.
void MemoryLineGyro::Queue(const GyroBurst& burst) {
    bool first = true;
    for (const char c : burst.bytes) {
        Clock::time_point deadline = std::max(lastDeadline_, Clock::now()) + byteTime_;
        if (first) deadline += burst.pauseBefore;
        first = false;
        lastDeadline_ = deadline;
        output_.push_back({static_cast<std::uint8_t>(c), deadline});
    }
}

}  // namespace vantorel::sim
