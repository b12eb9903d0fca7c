// The demo's gyro: the far end of one entry of the port list when the page is
// opened with ?demo, so that every command can be tried without hardware. It
// echoes every byte, answers a read request (0xC5) with its data area and
// checksum, and acknowledges a write frame (0xD5 and 17 more bytes) with 0x06
// (0x15 for a wrong checksum), at the pace of a 1200 bit/s line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "link/frames.h"
#include "platform/line/memory_comm_driver.h"

namespace vantorel::app {

class DemoGyro final : public platform::LineFarEnd {
  public:
    // Plays on `line`, which it delivers its answers to.
    explicit DemoGyro(platform::MemoryCommDriver& line);
    ~DemoGyro() override;
    DemoGyro(const DemoGyro&) = delete;
    DemoGyro& operator=(const DemoGyro&) = delete;

    // LineFarEnd, under the line's lock: only takes note.
    void Sent(std::string_view bytes) override;
    void Closed() override;

  private:
    void Run();
    link::ByteString Answer(std::uint8_t byte);

    platform::MemoryCommDriver& line_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::uint8_t> input_;
    bool stopping_ = false;
    // Owned by the gyro's thread.
    link::ByteString dataArea_;
    link::ByteString writeFrame_;
    bool collectingWrite_ = false;
    std::thread thread_;
};

}  // namespace vantorel::app
