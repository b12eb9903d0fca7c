// A TCommX over the fake driver, and the pumping the creating thread needs to
// see its notifications.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/comm_x.h"
#include "platform/fake/fake_comm_driver.h"
#include "platform/message_pump.h"

namespace vantorel::comm::testing {

using platform::FakeCommDriver;

inline const std::string kCom1 = "\\\\.\\COM1";
inline const std::string kCom2 = "\\\\.\\COM2";
inline const std::string kCom12 = "\\\\.\\COM12";

// Dispatches notifications on the calling thread until `done` holds; false
// when it did not within timeoutMs.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        platform::WaitAndDispatchNotifications(10);
    }
    return true;
}

// The message an ECommError carries, or "" when `action` raised nothing.
inline std::string RaisedMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const ECommError& error) {
        return error.what();
    }
    return "";
}

class CommTest : public ::testing::Test {
  protected:
    CommTest() {
        driver.AddDevice(kCom1);
        driver.AddDevice(kCom2);
        driver.AddDevice(kCom12);
        comm = std::make_unique<TCommX>(nullptr, &driver);
    }

    void OpenAndForgetCalls() {
        comm->Open();
        driver.ClearCalls();
    }

    std::vector<FakeCommDriver::Call> CallsNamed(const std::string& name) const {
        return driver.CallsNamed(name);
    }

    // The driver calls of the creating thread: the receive thread's wait and
    // its error checks interleave with them at moments of its own.
    std::vector<std::string> CallNamesWithoutReceiveThread() const {
        std::vector<std::string> names;
        for (const std::string& name : driver.CallNames()) {
            if (name != "WaitCommEvent" && name != "ClearCommError") {
                names.push_back(name);
            }
        }
        return names;
    }

    FakeCommDriver driver;  // declared first: outlives the component
    std::unique_ptr<TCommX> comm;
};

}  // namespace vantorel::comm::testing
