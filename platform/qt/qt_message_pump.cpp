#include "platform/qt/qt_message_pump.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vantorel::platform {

void QtMessagePump::ProcessMessages() {
    QCoreApplication::processEvents();
    DispatchNotifications();
}

void QtMessagePump::Wake(NotifyWindow& /*window*/) {
    // The notification windows of this program live on the GUI thread, which is
    // the application object's thread: the queued call runs there.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;  // nothing left to wake; the owner dispatches or drops on its own
    }
    QMetaObject::invokeMethod(
        application, [] { DispatchNotifications(); }, Qt::QueuedConnection);
}

}  // namespace vantorel::platform
