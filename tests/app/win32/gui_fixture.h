// What the native window's tests share: the Win32 pump installed, and waits that
// pump the thread's messages until a condition holds (never a sleep).
#pragma once

#include <gtest/gtest.h>

#include "platform/win32/windows_api.h"
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <string>

#include "runtime/win32/win32_message_pump.h"

namespace vantorel::app::test {

// A safety net for a broken build only: every wait ends as soon as its
// condition holds, normally within a few messages.
inline constexpr std::chrono::seconds kGiveUpAfter{30};

// Pumps the thread's messages (with dialog navigation, as the program does)
// until `done` holds; false when it never did.
inline bool PumpUntil(runtime::Win32MessagePump& pump, const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    for (;;) {
        pump.ProcessMessages();
        if (done()) {
            return true;
        }
        const auto left = giveUp - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return false;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(ms), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
}

inline std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

inline std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

inline void InitControls() {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
}

}  // namespace vantorel::app::test
