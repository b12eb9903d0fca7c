// The gyro at the far end of the scripted comm driver, answering through the
// simulated gyro's protocol (sim/gyro_protocol.h) at once, unpaced: each write
// to the line is heard whole, and the echo and answers it brings are delivered
// before WriteFile returns. The answer to each request can be held back until
// the test lets it go, so that the test acts while the window provably still
// waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "link/frames.h"
#include "platform/fake/fake_comm_driver.h"
#include "sim/gyro_protocol.h"

namespace vantorel::testing {

class FakeGyroLine : public platform::FakeCommDriver {
  public:
    using DataArea = sim::DataAreaBytes;

    // The data area holding `block` in its first seven bytes and 0xFF after them.
    static DataArea DataAreaWith(const link::TSettingsBlock& block) {
        return sim::DataAreaWith(block);
    }

    // ---- Script ----
    void SetDataArea(const DataArea& area) {
        std::lock_guard lock(gyroMutex_);
        gyro_.SetDataArea(area);
    }
    void SetSilent(bool silent) {
        ChangeFaults([&](sim::GyroFaults& faults) { faults.silent = silent; });
    }
    // Read answers carry a checksum one off.
    void SetBadChecksum(bool bad) {
        ChangeFaults([&](sim::GyroFaults& faults) { faults.badChecksum = bad; });
    }
    void SetRefuseWrites(bool refuse) {
        ChangeFaults([&](sim::GyroFaults& faults) { faults.refuseWrites = refuse; });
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
    // The seven settings the gyro keeps of the last write it stored.
    link::TSettingsBlock StoredBlock() const {
        std::lock_guard lock(gyroMutex_);
        const DataArea& area = gyro_.DataArea();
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
        return static_cast<int>(gyro_.ReadsAnswered());
    }
    int WritesStored() const {
        std::lock_guard lock(gyroMutex_);
        return static_cast<int>(gyro_.WritesAcknowledged());
    }
    int WritesRefused() const {
        std::lock_guard lock(gyroMutex_);
        return static_cast<int>(gyro_.WritesRefused());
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
    template <typename Change>
    void ChangeFaults(Change change) {
        std::lock_guard lock(gyroMutex_);
        sim::GyroFaults faults = gyro_.Faults();
        change(faults);
        gyro_.SetFaults(faults);
    }

    // What the gyro sends back for the bytes it heard: the echo and the answers
    // of the requests they complete; empty while it holds them back. A write
    // comes whole, so its bytes share one moment and a frame is never taken
    // for abandoned.
    std::string Hear(const std::string& bytes) {
        std::lock_guard lock(gyroMutex_);
        received_ += bytes;
        const auto heardAt = std::chrono::steady_clock::now();
        std::string reply;
        for (const char byte : bytes) {
            for (const sim::GyroBurst& burst :
                 gyro_.Receive(static_cast<std::uint8_t>(byte), heardAt)) {
                reply += burst.bytes;
            }
        }
        if (holding_) {
            held_ += reply;
            return {};
        }
        return reply;
    }

    mutable std::mutex gyroMutex_;
    sim::GyroProtocol gyro_;
    bool holding_ = false;
    std::string held_;
    std::string received_;
};

}  // namespace vantorel::testing
