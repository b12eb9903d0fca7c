// The command line's console on Windows: Ctrl-C reaches the interruption watch
// instead of ending the program.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/console.h"
#include "platform/event.h"
#include "platform/win32/windows_api.h"

namespace vantorel::platform {
namespace {

constexpr std::uint32_t kDeliveryLimitMs = 5000;

TEST(ConsoleWin32, CtrlCRunsTheWatchOnceAndLeavesTheProgramRunning) {
    Event interrupted(true, false);
    std::atomic<int> calls{0};
    {
        InterruptionWatch watch([&] {
            ++calls;
            interrupted.Set();
        });
        EXPECT_FALSE(watch.Requested());
        if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            // Wine makes a console only for a program started on a terminal,
            // and CTest gives none: run the suite from a terminal to see it.
            GTEST_SKIP() << "not checkable under wine without a terminal: no console to send "
                            "Ctrl-C in (error "
                         << ::GetLastError() << ")";
        }
        ASSERT_TRUE(interrupted.Wait(kDeliveryLimitMs)) << "Ctrl-C never reached the watch";
        EXPECT_TRUE(watch.Requested());
        // A second Ctrl-C is taken too, but runs nothing more.
        interrupted.Reset();
        ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        EXPECT_FALSE(interrupted.Wait(300));
    }
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace vantorel::platform
