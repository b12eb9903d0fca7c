// A TCommX over the fake driver, and the pumping the creating thread needs to
// see its notifications.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_x.h"
#include "common/patience.h"
#include "platform/fake/fake_comm_driver.h"
#include "runtime/message_pump.h"

namespace vantorel::comm::testing {

using platform::FakeCommDriver;

inline const std::string kCom1 = "\\\\.\\COM1";
inline const std::string kCom2 = "\\\\.\\COM2";
inline const std::string kCom12 = "\\\\.\\COM12";

using test_support::kPatienceMs;
using test_support::kUnreachedTimeOutMs;
using test_support::kWellBeforeTheTimeOut;

// Dispatches notifications on the calling thread until `done` holds; false
// when it did not within timeoutMs.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kPatienceMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        runtime::WaitAndDispatchNotifications(10);
    }
    return true;
}

// Waits, without dispatching it, until a notification is queued for the
// calling thread; false when none came within timeoutMs.
inline bool WaitForQueuedNotification(std::uint32_t timeoutMs = kPatienceMs) {
    const auto signal = runtime::ThreadSignal::OfCurrentThread();
    const auto deadline = runtime::DeadlineAfter(timeoutMs);
    while (!runtime::NotificationsWaiting()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        signal->WaitUntil(deadline);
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

    // The driver calls of the creating thread, in order: the worker threads'
    // calls interleave with them at moments of their own.
    std::vector<FakeCommDriver::Call> CallsOfThisThread() const {
        return driver.CallsFrom(creator);
    }
    std::vector<std::string> CallNamesOfThisThread() const {
        std::vector<std::string> names;
        for (const auto& call : CallsOfThisThread()) {
            names.push_back(call.name);
        }
        return names;
    }

    const std::thread::id creator = std::this_thread::get_id();
    FakeCommDriver driver;  // declared first: outlives the component
    std::unique_ptr<TCommX> comm;
};

}  // namespace vantorel::comm::testing
