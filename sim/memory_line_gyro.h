// The simulated gyro on the serial line in memory (platform/line/): the far
// end of a MemoryCommDriver, answering through GyroProtocol at the pace of a
// real line, each byte one byte time (ten bits) after the one before. The
// browser's demo plays it on one entry of the port list; tests play it on the
// fake driver. Whoever owns the line attaches it (AttachFarEnd, or the
// browser driver's BindLine) and detaches it before it goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "platform/line/memory_comm_driver.h"
#include "sim/gyro_protocol.h"

namespace vantorel::sim {

struct MemoryLineGyroOptions {
    int bitRate = 1200;
    DataAreaBytes dataArea = FactoryDataArea();
    GyroFaults faults;  // all but hangUpAfter: the line's own HangUp pulls the cable
};

class MemoryLineGyro final : public platform::LineFarEnd, public GuardedGyroProtocol {
  public:
    using Clock = std::chrono::steady_clock;

    // Delivers its answers to `line` from a thread of its own.
    explicit MemoryLineGyro(platform::MemoryCommDriver& line,
                            const MemoryLineGyroOptions& options = {});
    ~MemoryLineGyro() override;
    MemoryLineGyro(const MemoryLineGyro&) = delete;
    MemoryLineGyro& operator=(const MemoryLineGyro&) = delete;

    // LineFarEnd, under the line's lock: only takes note.
    void Sent(std::string_view bytes) override;
    void Closed() override;

    // Faults, the data area and the counters: see GuardedGyroProtocol.
    void SetFaults(const GyroFaults& faults);

    // Every byte the tool wrote, in order.
    link::ByteString Received() const;
    // Bytes handed to the line so far, and when each was.
    std::size_t BytesDelivered() const;
    std::vector<Clock::time_point> DeliveryTimes() const;
    bool WaitForDelivered(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    struct Incoming {
        std::uint8_t value;
        Clock::time_point at;
    };
    struct Outgoing {
        std::uint8_t value;
        Clock::time_point deadline;
    };

    void Run();
    // These expect mutex_ to be held.
    void TakeInput();
    void Queue(const GyroBurst& burst);

    platform::MemoryCommDriver& line_;
    const std::chrono::nanoseconds byteTime_;

    // mutex_ guards these too.
    std::condition_variable wake_;          // the gyro's thread: input, faults, stop
    mutable std::condition_variable sent_;  // the observers: a byte delivered
    std::deque<Incoming> input_;
    std::deque<Outgoing> output_;
    Clock::time_point lastDeadline_{};
    link::ByteString received_;
    std::vector<Clock::time_point> deliveryTimes_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vantorel::sim
