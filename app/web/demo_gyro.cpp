#include "app/web/demo_gyro.h"

#include <chrono>

namespace vantorel::app {
namespace {

// Ten bits a byte (start, eight data, stop) at 1200 bit/s.
constexpr auto kByteTime = std::chrono::microseconds(10'000'000 / 1200);
constexpr std::size_t kWriteFrameRest = link::DataAreaLength + 1;  // after 0xD5
constexpr std::size_t kSettingsBytes = 7;  // the gyro keeps these of a write

// The factory settings (5A 00 64 00 03 03 03) followed by nine 0xFF.
link::ByteString FactoryDataArea() {
    link::ByteString area("\x5A\x00\x64\x00\x03\x03\x03", kSettingsBytes);
    area.append(link::DataAreaLength - kSettingsBytes, static_cast<char>(link::Filler));
    return area;
}

}  // namespace

DemoGyro::DemoGyro(platform::MemoryCommDriver& line)
    : line_(line), dataArea_(FactoryDataArea()), thread_([this] { Run(); }) {}

DemoGyro::~DemoGyro() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    arrived_.notify_all();
    thread_.join();
}

void DemoGyro::Sent(std::string_view bytes) {
    {
        std::lock_guard lock(mutex_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
    }
    arrived_.notify_all();
}

// A line closed mid-frame starts afresh when it is opened again.
void DemoGyro::Closed() {
    std::lock_guard lock(mutex_);
    input_.clear();
}

void DemoGyro::Run() {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        std::uint8_t byte = 0;
        {
            std::unique_lock lock(mutex_);
            arrived_.wait(lock, [this] { return stopping_ || !input_.empty(); });
            if (stopping_) return;
            byte = input_.front();
            input_.pop_front();
        }
        // Each byte leaves the gyro one byte time after the one before it.
        for (const char out : Answer(byte)) {
            next = std::max(next + kByteTime, std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
            line_.DeliverArrival(std::string(1, out));
        }
    }
}

link::ByteString DemoGyro::Answer(std::uint8_t byte) {
    const link::ByteString echo(1, static_cast<char>(byte));
    if (collectingWrite_) {
        writeFrame_ += echo;
        if (writeFrame_.size() < kWriteFrameRest) return echo;
        collectingWrite_ = false;
        link::ByteString expected = writeFrame_.substr(0, link::DataAreaLength);
        link::AppendChecksum(expected);
        if (expected != writeFrame_) return echo + static_cast<char>(link::NegativeAcknowledge);
        dataArea_.replace(0, kSettingsBytes, writeFrame_.substr(0, kSettingsBytes));
        return echo + static_cast<char>(link::Acknowledge);
    }
    if (byte == link::ReadCommand) {
        link::ByteString answer = dataArea_;
        link::AppendChecksum(answer);
        return echo + answer;
    }
    if (byte == link::WriteCommandByte) {
        collectingWrite_ = true;
        writeFrame_.clear();
    }
    return echo;
}

}  // namespace vantorel::app
