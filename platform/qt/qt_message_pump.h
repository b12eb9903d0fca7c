// The message pump of the Qt user-interface thread: waiting code pumps Qt's
// events together with the component notifications, and a worker that queues a
// notification wakes an idle event loop so that it gets dispatched.
#pragma once

#include "platform/message_pump.h"

namespace vantorel::platform {

class QtMessagePump : public MessagePump {
  public:
    void ProcessMessages() override;
    // Safe from any thread: posts a call to the application object's thread.
    void Wake(NotifyWindow& window) override;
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
