// The gyro at the far end of the scripted comm driver: every byte written to the
// line comes back as its echo; a read request (0xC5) is answered with the
// 16-byte data area and its checksum; a write frame (0xD5 and 17 more bytes) is
// stored and acknowledged with 0x06, or refused with 0x15. The answer to each
// request can be held back until the test lets it go, so that the test acts
// while the window provably still waits for it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <string>

#include "link/frames.h"
#include "platform/fake/fake_comm_driver.h"

namespace vantorel::testing {

class FakeGyroLine : public platform::FakeCommDriver {
  public:
    using DataArea = std::array<std::uint8_t, link::DataAreaLength>;

    // The data area holding `block` in its first seven bytes and 0xFF after them.
    static DataArea DataAreaWith(const link::TSettingsBlock& block) {
        DataArea area{};
        area.fill(link::Filler);
        const auto bytes = block.Bytes();
        std::copy(bytes.begin(), bytes.end(), area.begin());
        return area;
    }

    // ---- Script ----
    void SetDataArea(const DataArea& area) {
        std::lock_guard lock(gyroMutex_);
        area_ = area;
    }
    void SetSilent(bool silent) {
        std::lock_guard lock(gyroMutex_);
        silent_ = silent;
    }
    // Read answers carry a checksum one off.
    void SetBadChecksum(bool bad) {
        std::lock_guard lock(gyroMutex_);
        badChecksum_ = bad;
    }
    void SetRefuseWrites(bool refuse) {
        std::lock_guard lock(gyroMutex_);
        refuseWrites_ = refuse;
    }
    // From now on the echo and answer of each request wait for ReleaseReplies.
    void HoldReplies() {
        std::lock_guard lock(gyroMutex_);
        holding_ = true;
    }
    // Sends what was held and stops holding.
    void ReleaseReplies() {
        std::string held;
        {
            std::lock_guard lock(gyroMutex_);
            holding_ = false;
            held.swap(held_);
        }
        if (!held.empty()) {
            DeliverArrival(held);
        }
    }

    // ---- Observation ----
    DataArea StoredArea() const {
        std::lock_guard lock(gyroMutex_);
        return area_;
    }
    link::TSettingsBlock StoredBlock() const {
        const DataArea area = StoredArea();
        return {area[0], area[1], area[2], area[3], area[4], area[5], area[6]};
    }
    // Every byte the gyro received, in order.
    std::string Received() const {
        std::lock_guard lock(gyroMutex_);
        return received_;
    }
    void ClearReceived() {
        std::lock_guard lock(gyroMutex_);
        received_.clear();
    }
    int ReadsAnswered() const {
        std::lock_guard lock(gyroMutex_);
        return readsAnswered_;
    }
    int WritesStored() const {
        std::lock_guard lock(gyroMutex_);
        return writesStored_;
    }
    int WritesRefused() const {
        std::lock_guard lock(gyroMutex_);
        return writesRefused_;
    }

    // ---- The line ----
    bool WriteFile(platform::CommHandle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written, platform::Overlapped* overlapped) override {
        const bool done = FakeCommDriver::WriteFile(h, buffer, count, written, overlapped);
        const std::string answer = Hear(std::string(static_cast<const char*>(buffer), count));
        if (!answer.empty()) {
            DeliverArrival(answer);
        }
        return done;
    }

  private:
    static std::uint8_t ChecksumOf(const std::string& bytes) {
        return static_cast<std::uint8_t>(std::accumulate(
            bytes.begin(), bytes.end(), 0u,
            [](unsigned sum, char byte) { return sum + static_cast<std::uint8_t>(byte); }));
    }

    // What the gyro sends back for the bytes it heard: the echo and the answers
    // of the requests they complete; empty while it holds them back.
    std::string Hear(const std::string& bytes) {
        std::lock_guard lock(gyroMutex_);
        received_ += bytes;
        if (silent_) {
            return {};
        }
        std::string reply;
        for (const char byte : bytes) {
            reply += byte;
            reply += AnswerTo(static_cast<std::uint8_t>(byte));
        }
        if (holding_) {
            held_ += reply;
            return {};
        }
        return reply;
    }

    // Expects gyroMutex_ to be held.
    std::string AnswerTo(std::uint8_t byte) {
        if (collectingFrame_) {
            frame_ += static_cast<char>(byte);
            return frame_.size() == link::WriteFrameLength - 1 ? FinishFrame() : std::string{};
        }
        if (byte == link::ReadCommand) {
            ++readsAnswered_;
            std::string answer(area_.begin(), area_.end());
            answer += static_cast<char>(ChecksumOf(answer) + (badChecksum_ ? 1 : 0));
            return answer;
        }
        if (byte == link::WriteCommandByte) {
            collectingFrame_ = true;
            frame_.clear();
        }
        return {};
    }

    std::string FinishFrame() {
        collectingFrame_ = false;
        const std::string data = frame_.substr(0, link::DataAreaLength);
        const bool intact = static_cast<std::uint8_t>(frame_.back()) == ChecksumOf(data);
        if (!intact || refuseWrites_) {
            ++writesRefused_;
            return std::string(1, static_cast<char>(link::NegativeAcknowledge));
        }
        std::copy(data.begin(), data.end(), area_.begin());
        ++writesStored_;
        return std::string(1, static_cast<char>(link::Acknowledge));
    }

    mutable std::mutex gyroMutex_;
    DataArea area_ = DataAreaWith({link::HeaderByte, 0x00, 100, 0x00, 3, 3, 3});
    bool silent_ = false;
    bool badChecksum_ = false;
    bool refuseWrites_ = false;
    bool holding_ = false;
    std::string held_;
    std::string received_;
    bool collectingFrame_ = false;
    std::string frame_;
    int readsAnswered_ = 0;
    int writesStored_ = 0;
    int writesRefused_ = 0;
};

}  // namespace vantorel::testing
