// The link operations over the serial component, the POSIX driver, a real
// pseudo-terminal and the simulated gyro at its far end: LinkPort made by the
// fixture, the gyro mapped as COM3, message boxes scripted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "comm/comm_x.h"
#include "common/patience.h"
#include "link/frames.h"
#include "link/link_operations.h"
#include "platform/port_map.h"
#include "runtime/component.h"
#include "runtime/message_box.h"
#include "sim/gyro_sim.h"

namespace vantorel::link::fixture {

using Clock = std::chrono::steady_clock;

inline constexpr int kGyroPort = 3;

inline ByteString Bytes(std::initializer_list<int> values) {
    ByteString bytes;
    for (int v : values) {
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

// A data area with the given leading bytes and 0xFF after them.
inline sim::DataAreaBytes Area(std::initializer_list<int> settings) {
    sim::DataAreaBytes area;
    area.fill(0xFF);
    std::size_t i = 0;
    for (int v : settings) {
        area[i++] = static_cast<std::uint8_t>(v);
    }
    return area;
}

using test_support::kPatience;
using test_support::kPatienceMs;
using test_support::kUnreachedTimeOutMs;
// For the tests' clock, which counts seconds as a double.
inline constexpr double kWellBeforeTheTimeOutSeconds =
    std::chrono::duration<double>(test_support::kWellBeforeTheTimeOut).count();

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class LinkOverPty : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime::SetMessageBoxService(&boxes_);
        owner_ = std::make_unique<runtime::TComponent>(nullptr);
        CreateLinkPort(owner_.get());
        LinkState() = TLinkState{};
    }

    void TearDown() override {
        owner_.reset();  // destroys LinkPort, closing the port
        gyro_.reset();
        platform::PortMap::Instance().Remove(kGyroPort);
        runtime::SetMessageBoxService(nullptr);
    }

    sim::SimulatedGyro& StartGyro(const sim::DataAreaBytes& area, sim::GyroFaults faults = {}) {
        sim::SimulatedGyroOptions options;
        options.paced = false;
        options.dataArea = area;
        options.faults = faults;
        gyro_ = std::make_unique<sim::SimulatedGyro>(options);
        platform::PortMap::Instance().Set(kGyroPort, gyro_->PathToOpen());
        return *gyro_;
    }

    // The port as the window configures it, except for the receive time-out:
    // the gyro here is a thread of this process, which a starved machine can
    // keep from answering for longer than the link's one second, so a good
    // exchange gets a time-out it never reaches. A test about the time-out
    // asks for the link's own with KeepTheLinksTimeOut().
    bool OpenGyroPort() {
        ConfigureLinkPort(kGyroPort, 1200);
        linksTimeOutMs_ = LinkPort()->GetTimeOutReceive();
        if (!linksOwnTimeOut_) {
            LinkPort()->SetTimeOutReceive(kUnreachedTimeOutMs);
        }
        return OpenLinkPort();
    }

    // From now on, also for the port opened again, the link's own receive
    // time-out: for a test whose exchange ends by it.
    void KeepTheLinksTimeOut() {
        linksOwnTimeOut_ = true;
        if (linksTimeOutMs_ > 0) {
            LinkPort()->SetTimeOutReceive(linksTimeOutMs_);
        }
    }

    // Back to a time-out no exchange reaches, for the good exchanges that
    // follow one that ended by the link's own.
    void LeaveTheLinksTimeOut() {
        linksOwnTimeOut_ = false;
        LinkPort()->SetTimeOutReceive(kUnreachedTimeOutMs);
    }

    // The cable is plugged in again: the port step closes the port, the gyro
    // comes back on a fresh line under COM3, and the port opens.
    bool ReconnectGyro() {
        CloseLinkPort();
        gyro_->Reopen();
        platform::PortMap::Instance().Set(kGyroPort, gyro_->PathToOpen());
        return OpenGyroPort();
    }

    static bool Read() {
        std::int32_t attempts = 1;
        return ReadSettings(attempts);
    }

    static bool Write() {
        std::int32_t attempts = 1;
        return WriteSettings(attempts);
    }

    runtime::ScriptedMessageBoxes boxes_;
    std::unique_ptr<runtime::TComponent> owner_;
    std::unique_ptr<sim::SimulatedGyro> gyro_;

  private:
    bool linksOwnTimeOut_ = false;
    std::int32_t linksTimeOutMs_ = 0;  // as ConfigureLinkPort sets it; 0 before
};

}  // namespace vantorel::link::fixture
