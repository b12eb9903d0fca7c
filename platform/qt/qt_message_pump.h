// The message pump of the Qt user-interface thread: waiting code pumps Qt's
// events together with the component notifications, and a worker that queues a
// notification wakes an idle event loop so that it gets dispatched.
#pragma once

#include <memory>

#include "platform/message_pump.h"

namespace vantorel::platform {

// Create it on the GUI thread: that is where a wake-up dispatches.
class QtMessagePump : public MessagePump {
  public:
    QtMessagePump();
    ~QtMessagePump() override;
    QtMessagePump(const QtMessagePump&) = delete;
    QtMessagePump& operator=(const QtMessagePump&) = delete;

    void ProcessMessages() override;
    // Safe from any thread: posts an event to the GUI thread's event queue.
    void Wake(NotifyWindow& window) override;

  private:
    class Waker;
    std::unique_ptr<Waker> waker_;
};

// Installs a pump for the lifetime of the scope, and the plain pump again after it.
class ScopedMessagePump {
  public:
    explicit ScopedMessagePump(MessagePump& pump) { SetMessagePump(&pump); }
    ~ScopedMessagePump() { SetMessagePump(nullptr); }
    ScopedMessagePump(const ScopedMessagePump&) = delete;
    ScopedMessagePump& operator=(const ScopedMessagePump&) = delete;
};

}  // namespace vantorel::platform
