// The message pump of the Qt user-interface thread: waiting code pumps Qt's
// events together with the component notifications, and a worker that queues a
// notification wakes an idle event loop so that it gets dispatched. A wait for
// an event sleeps in Qt's event dispatcher, which the event's Set wakes.
#pragma once

#include <memory>

#include "runtime/message_pump.h"

namespace vantorel::runtime {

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
    // On the GUI thread: sleeps in the event loop until `event` is set, a
    // notification waits, Qt events came (they are handled here, and count as
    // the message), or the time-out. On any other thread: the plain wait.
    WaitResult WaitForEventOrMessage(platform::Event& event, std::uint32_t timeoutMs) override;

  private:
    class Waker;
    std::unique_ptr<Waker> waker_;
};

}  // namespace vantorel::runtime
