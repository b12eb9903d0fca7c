#include "platform/message_pump.h"

#include <atomic>

namespace vantorel::platform {

namespace {

// Without a GUI the only messages are the component notifications.
class PlainMessagePump : public MessagePump {
  public:
    void ProcessMessages() override { DispatchNotifications(); }
    // NotifyWindow::Send has already signalled WaitAndDispatchNotifications,
    // whichever pump is installed; an idle plain thread has nothing else to wake.
    void Wake(NotifyWindow& /*window*/) override {}
};

PlainMessagePump& ThePlainPump() {
    static PlainMessagePump pump;
    return pump;
}

std::atomic<MessagePump*> installedPump{nullptr};

}  // namespace

MessagePump& CurrentMessagePump() {
    MessagePump* pump = installedPump.load();
    // Both arms are lvalues and the derived one binds straight to a base
    // reference, so no temporary is made.
    // cppcheck-suppress returnTempReference
    return pump != nullptr ? *pump : ThePlainPump();
}

void SetMessagePump(MessagePump* pump) {
    installedPump.store(pump);
}

void ProcessMessages() {
    CurrentMessagePump().ProcessMessages();
}

}  // namespace vantorel::platform
