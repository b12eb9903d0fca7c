#include "platform/qt/qt_message_pump.h"

#include <QCoreApplication>
#include <QEvent>

namespace vantorel::platform {
namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// Lives on the thread that made the pump; each posted wake-up runs the
// notifications that wait there.
class QtMessagePump::Waker : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() == kWakeEvent) {
            DispatchNotifications();
            return true;
        }
        return QObject::event(event);
    }
};

QtMessagePump::QtMessagePump() : waker_(std::make_unique<Waker>()) {}

QtMessagePump::~QtMessagePump() = default;

void QtMessagePump::ProcessMessages() {
    QCoreApplication::processEvents();
    DispatchNotifications();
}

void QtMessagePump::Wake(NotifyWindow& /*window*/) {
    // The event queue owns the event and deletes it once delivered.
    QCoreApplication::postEvent(waker_.get(), new QEvent(kWakeEvent));
}

}  // namespace vantorel::platform
