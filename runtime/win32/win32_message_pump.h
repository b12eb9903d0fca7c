// The message pump of a Win32 user-interface thread: waiting code sleeps in
// MsgWaitForMultipleObjectsEx and handles the thread's window messages (with
// dialog navigation, so Tab and the buttons' keys work in the middle of an
// exchange) together with the component notifications; a worker that queues a
// notification posts a wake-up to a message-only window of the thread, which
// dispatches it from any message loop, a message box's included.
#pragma once

#include <exception>
#include <optional>
#include <thread>

#include "platform/win32/windows_api.h"
#include "runtime/message_pump.h"

namespace vantorel::runtime {

// Create it on the GUI thread: that is where a wake-up dispatches.
class Win32MessagePump : public MessagePump {
  public:
    Win32MessagePump();
    ~Win32MessagePump() override;
    Win32MessagePump(const Win32MessagePump&) = delete;
    Win32MessagePump& operator=(const Win32MessagePump&) = delete;

    // Handles every message that waits (a WM_QUIT stays for the loop that ends
    // on it), then the notifications.
    void ProcessMessages() override;
    // Any thread: posts a wake-up to the GUI thread.
    void Wake(NotifyWindow& window) override;
    // On the GUI thread: sleeps until `event` is set, a notification waits,
    // window messages came (they are handled here and count as the message),
    // or the time-out. On any other thread: the plain wait.
    WaitResult WaitForEventOrMessage(platform::Event& event, std::uint32_t timeoutMs) override;

    // The application's message loop, until WM_QUIT; returns its exit code. An
    // exception from a notification handler leaves it (the loop may be run again).
    int Run();

  private:
    // Handles what waits in the queue; false when WM_QUIT came (it is posted again).
    bool HandleWaitingMessages(int& handled);
    std::optional<WaitResult> HandleInputDuringWait(platform::Event& event);
    void Handle(MSG& message);

    const std::thread::id owner_;
    HWND wakeWindow_ = nullptr;
    HANDLE eventSet_ = nullptr;  // set by a watched platform::Event
};

}  // namespace vantorel::runtime
