// The gyro's side of the link, byte by byte, for every simulated gyro: the one
// on a pseudo-terminal (gyro_sim.h), the one on the serial line in memory
// (memory_line_gyro.h) and the window's tests. Every byte it takes in comes
// straight back (the line echo); a read request (0xC5) is answered with the
// 16-byte data area and its checksum; a write frame (0xD5 and 17 more bytes) is
// acknowledged with 0x06 and its seven settings stored, or refused with 0x15
// when its checksum is wrong. It owns no line, no thread and no clock: whoever
// plays it hands each byte over with the moment the line delivered it, and
// sends what it returns at the pace of that line. It is not locked; a gyro
// that plays it on a thread of its own holds it in a GuardedGyroProtocol.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "link/frames.h"

namespace vantorel::sim {

using DataAreaBytes = std::array<std::uint8_t, link::DataAreaLength>;

// The factory settings (5A 00 64 00 03 03 03) followed by nine 0xFF.
DataAreaBytes FactoryDataArea();
// The data area holding `block` in its first seven bytes and 0xFF after them.
DataAreaBytes DataAreaWith(const link::TSettingsBlock& block);

// Ways to misbehave. "Exchange" means a command byte and everything the gyro
// sends because of it, the echo of the request included.
struct GyroFaults {
    bool silent = false;                    // neither echo nor answer
    std::optional<std::size_t> shortReply;  // send only the first N bytes of an exchange
    bool badChecksum = false;               // read answer with a wrong checksum
    bool refuseWrites = false;              // 0x15 even for a valid write frame
    bool garbage = false;  // random bytes in place of the answer (never a valid one)
    std::chrono::milliseconds lateReply{0};  // pause between the echo and the answer
    // The answer waits after the echo until the faults are set again without
    // this one: a reply as late as the test wants it, whatever the clock says.
    // It is the answer as it was when the request came.
    bool holdReply = false;
    std::size_t extraBytes = 0;  // bytes sent after each answer
    // Close the line once N bytes have been sent, counted from when these faults
    // were set or the line was last reopened. The line's to apply: only the gyro
    // on a pseudo-terminal does.
    std::optional<std::size_t> hangUpAfter;
};

// Bytes to send one after the other, the first of them `pauseBefore` later
// than the line's pace alone would send it.
struct GyroBurst {
    std::chrono::nanoseconds pauseBefore{};
    link::ByteString bytes;

    bool operator==(const GyroBurst&) const = default;
};

class GyroProtocol {
  public:
    using Clock = std::chrono::steady_clock;

    // A write frame whose bytes stop coming for longer than this is abandoned,
    // so that a tool that gave up half-way finds the gyro listening for
    // commands again.
    static constexpr auto kWriteFrameGap = std::chrono::milliseconds(200);
    // What the extraBytes fault sends after an answer.
    static constexpr std::uint8_t kExtraByte = 0xA5;

    // `randomStart` makes the garbage fault's bytes repeatable.
    explicit GyroProtocol(const DataAreaBytes& dataArea = FactoryDataArea(),
                          const GyroFaults& faults = {},
                          std::uint32_t randomStart = std::random_device{}());

    // What the gyro sends because it took in `byte` at `takenIn`. The moment
    // is the line's (when the byte arrived), not when its player got round to
    // it: a crowded machine must neither make a pause of the tool out of its
    // own delay nor hide one by handing bytes over together.
    std::vector<GyroBurst> Receive(std::uint8_t byte, Clock::time_point takenIn);
    // The answer the holdReply fault kept back, once the faults no longer hold
    // it; empty while they do or when nothing is held.
    link::ByteString TakeReleasedAnswer();
    // The line went down: a write frame half-way, a held answer and the
    // exchange in progress are forgotten, so that the next byte is a command.
    void LineClosed();

    void SetFaults(const GyroFaults& faults) { faults_ = faults; }
    const GyroFaults& Faults() const { return faults_; }
    void SetDataArea(const DataAreaBytes& area) { dataArea_ = area; }
    const DataAreaBytes& DataArea() const { return dataArea_; }

    std::size_t ReadsAnswered() const { return readsAnswered_; }
    std::size_t WritesAcknowledged() const { return writesAcknowledged_; }
    std::size_t WritesRefused() const { return writesRefused_; }

  private:
    void StartExchange();
    void FinishWriteFrame(std::vector<GyroBurst>& out);
    void Answer(std::vector<GyroBurst>& out, const link::ByteString& answer);
    void Send(std::vector<GyroBurst>& out, const link::ByteString& bytes,
              std::chrono::nanoseconds pauseBefore = {});
    link::ByteString ReadAnswer();
    link::ByteString Garbage(std::size_t length, bool isReadAnswer);

    GyroFaults faults_;
    DataAreaBytes dataArea_;
    std::size_t readsAnswered_ = 0;
    std::size_t writesAcknowledged_ = 0;
    std::size_t writesRefused_ = 0;
    link::ByteString writeFrame_;  // the 17 bytes after 0xD5 while a frame comes in
    bool collectingWrite_ = false;
    Clock::time_point lastWriteByte_{};
    link::ByteString heldAnswer_;   // an answer the holdReply fault keeps back
    std::size_t exchangeSent_ = 0;  // bytes sent in the current exchange
    bool inExchange_ = false;
    std::mt19937 random_;
};

// The protocol behind a lock, with what a gyro playing it on a thread of its
// own lets any other thread see and change. The player sets the faults itself
// (it may have to wake its thread or restart a count).
class GuardedGyroProtocol {
  public:
    GyroFaults Faults() const;
    void SetDataArea(const DataAreaBytes& area);
    DataAreaBytes DataArea() const;
    std::size_t ReadsAnswered() const;
    std::size_t WritesAcknowledged() const;
    std::size_t WritesRefused() const;

  protected:
    GuardedGyroProtocol(const DataAreaBytes& dataArea, const GyroFaults& faults)
        : protocol_(dataArea, faults) {}
    ~GuardedGyroProtocol() = default;

    mutable std::mutex mutex_;
    GyroProtocol protocol_;  // guarded by mutex_
};

}  // namespace vantorel::sim
