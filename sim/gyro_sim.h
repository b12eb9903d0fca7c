// A gyro on the far end of a serial line (a pseudo-terminal or a device), for
// tests, benchmarks and trying the tool. It speaks through GyroProtocol
// (gyro_protocol.h); around it, this side owns the line: it takes in what the
// tool sends on a thread that stamps each read, paces its output at the line's
// bit rate, logs and counts what went over the wire and pulls the cable on
// request. Faults can be switched on at any time from any thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "sim/gyro_protocol.h"
#include "sim/line_reader.h"

namespace vantorel::platform {
class PseudoTerminal;
}

namespace vantorel::sim {

struct SimulatedGyroOptions {
    // A serial device to play on; empty makes a pseudo-terminal.
    std::string devicePath;
    // A symbolic link kept pointing at the pseudo-terminal's device, also across
    // Reopen(); empty for none. Ignored with a devicePath.
    std::string linkPath;
    int bitRate = 1200;
    bool paced = true;
    DataAreaBytes dataArea = FactoryDataArea();
    GyroFaults faults;
    // Called on the gyro's thread for every batch received and every answer
    // queued: "rx C5", "tx C5 5A 00 ...".
    std::function<void(const std::string&)> trace;
    // Called on the gyro's thread for every byte taken in from the line
    // (received true) and every byte written to it, in the line's order: what
    // went over the wire, unlike the trace's queued answers.
    std::function<void(bool received, std::uint8_t byte)> byteLog;
};

class SimulatedGyro : public GuardedGyroProtocol {
  public:
    // Opens the line and starts playing. Throws std::runtime_error when the line
    // cannot be opened or the link path is taken by something else.
    explicit SimulatedGyro(SimulatedGyroOptions options = {});
    // Stops, closes the line and removes the link path if it still points at us.
    ~SimulatedGyro();
    SimulatedGyro(const SimulatedGyro&) = delete;
    SimulatedGyro& operator=(const SimulatedGyro&) = delete;

    // The path the tool should open: the link path if there is one, otherwise
    // the device (the pseudo-terminal's slave side).
    std::string PathToOpen() const;
    std::string DevicePath() const;

    // Faults, the data area and the counters: see GuardedGyroProtocol.
    void SetFaults(const GyroFaults& faults);

    // Every byte received since start (or ClearLog), in order.
    link::ByteString Received() const;
    void ClearLog();
    // Bytes written to the line since start.
    std::size_t BytesSent() const;
    // When each byte received was taken in, and when each byte sent was written
    // to the line, since start (or ClearLog), by the gyro's own clock.
    std::vector<std::chrono::steady_clock::time_point> ReceiveTimes() const;
    std::vector<std::chrono::steady_clock::time_point> SendTimes() const;
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForSent(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForHangUp(std::chrono::milliseconds timeout) const;

    // Pulls the cable now: the line's master side is closed.
    void HangUp();
    bool IsHungUp() const;
    // Comes back on a fresh line (a new pseudo-terminal, the link re-pointed),
    // healed of the hang-up fault; the other faults stay.
    void Reopen();

  private:
    struct PendingByte {
        std::uint8_t value;
        std::chrono::steady_clock::time_point deadline;
    };
    enum class Request { None, HangUp, Reopen };

    void Run();
    void OpenLine();
    void CloseLine();
    void Wake();
    void DrainWakeups();
    void ServeRequest();
    void ReceiveArrivals();
    void Receive(const Arrival& arrival);
    void HandleByte(std::uint8_t byte, std::chrono::steady_clock::time_point takenIn);
    void Send(const link::ByteString& bytes, std::chrono::nanoseconds pauseBefore = {});
    void SendHeldAnswer();
    void SendDueBytes();
    bool HangUpIfDue();
    std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;
    void Trace(const char* direction, const link::ByteString& bytes) const;

    const SimulatedGyroOptions options_;
    const std::chrono::nanoseconds byteTime_;

    // mutex_ guards these too.
    mutable std::condition_variable changed_;
    link::ByteString received_;
    std::size_t bytesSent_ = 0;
    std::vector<std::chrono::steady_clock::time_point> receiveTimes_;
    std::vector<std::chrono::steady_clock::time_point> sendTimes_;
    std::size_t sentSinceOpen_ = 0;  // since open, reopen or the last SetFaults
    std::string devicePath_;
    bool hungUp_ = false;
    bool stopping_ = false;
    Request request_ = Request::None;
    std::uint64_t requestsServed_ = 0;

    // Owned by the gyro's thread once it runs.
    int lineFd_ = -1;
    std::unique_ptr<LineReader> reader_;             // while the line is open
    std::unique_ptr<platform::PseudoTerminal> pty_;  // none when playing on a device
    int slaveProbeFd_ = -1;
    int wakeFd_ = -1;
    std::deque<PendingByte> output_;
    bool lineBlocked_ = false;  // the far end's buffer is full
    std::optional<std::chrono::steady_clock::time_point> hangUpSince_;  // the fault's count reached
    std::chrono::steady_clock::time_point lastDeadline_{};
    link::ByteString queuedInBatch_;  // what one batch of received bytes made us send, for Trace

    std::thread thread_;
};

}  // namespace vantorel::sim
