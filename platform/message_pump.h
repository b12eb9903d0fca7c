// The creating thread's message handling, as the framework's application object
// gives it: ProcessMessages() handles what waits (pending notifications, and the
// GUI's events when a GUI pump is installed) and returns. Worker threads wake the
// pump when they queue a notification, so that an idle GUI dispatches it.
#pragma once

#include <cstdint>

namespace vantorel::platform {

class NotifyWindow;

class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Application.ProcessMessages on the calling thread.
    virtual void ProcessMessages() = 0;
    // Called from any thread when a notification for `window` has been queued.
    virtual void Wake(NotifyWindow& window) = 0;
};

// The pump in force; the plain one (notifications only) unless a GUI installed its own.
MessagePump& CurrentMessagePump();
void SetMessagePump(MessagePump* pump);  // nullptr restores the plain pump

// Shorthand for CurrentMessagePump().ProcessMessages().
void ProcessMessages();

// Runs the pending notifications of every NotifyWindow owned by the calling
// thread; the plain pump's ProcessMessages is exactly this. Returns how many ran.
int DispatchNotifications();

// For threads without a GUI (tests, tools): waits up to timeoutMs for a
// notification to be queued for the calling thread, then dispatches what waits.
// Returns how many ran.
int WaitAndDispatchNotifications(std::uint32_t timeoutMs);

}  // namespace vantorel::platform
