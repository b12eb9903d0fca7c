#include "platform/message_pump.h"

#include "platform/installable.h"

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

MessagePump& ThePlainPump() {
    static PlainMessagePump pump;
    return pump;
}

Installable<MessagePump> pump{&ThePlainPump};

}  // namespace

MessagePump& CurrentMessagePump() {
    return pump.Current();
}

void SetMessagePump(MessagePump* installed) {
    pump.Install(installed);
}

void ProcessMessages() {
    CurrentMessagePump().ProcessMessages();
}

}  // namespace vantorel::platform
