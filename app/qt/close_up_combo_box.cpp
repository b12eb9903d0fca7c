#include "app/qt/close_up_combo_box.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWheelEvent>

namespace vantorel::app {
namespace {

const QEvent::Type kCloseUpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

TCloseUpComboBox::TCloseUpComboBox(QWidget* parent) : QComboBox(parent) {}

void TCloseUpComboBox::hidePopup() {
    // Qt also calls this when the list or its window is hidden with no popup open.
    const bool popupWasOpen = view() != nullptr && view()->isVisible();
    QComboBox::hidePopup();
    if (popupWasOpen) {
        PostCloseUp();
    }
}

void TCloseUpComboBox::keyPressEvent(QKeyEvent* event) {
    ReportChangeWhileClosed([this, event] { QComboBox::keyPressEvent(event); });
}

void TCloseUpComboBox::wheelEvent(QWheelEvent* event) {
    ReportChangeWhileClosed([this, event] { QComboBox::wheelEvent(event); });
}

template <typename Handle>
void TCloseUpComboBox::ReportChangeWhileClosed(Handle handle) {
    const int before = currentIndex();
    handle();
    const bool popupOpen = view() != nullptr && view()->isVisible();
    if (!popupOpen && currentIndex() != before) {
        PostCloseUp();
    }
}

// Reported from the event queue (which owns the event), after the pick.
void TCloseUpComboBox::PostCloseUp() {
    QCoreApplication::postEvent(this, new QEvent(kCloseUpEvent));
}

bool TCloseUpComboBox::event(QEvent* event) {
    if (event->type() == kCloseUpEvent) {
        ReportCloseUp();
        return true;
    }
    return QComboBox::event(event);
}

void TCloseUpComboBox::ReportCloseUp() {
    // A popup that closed because the window went away is no choice of the user's.
    if (window()->isVisible()) {
        emit closedUp();
    }
}

}  // namespace vantorel::app
