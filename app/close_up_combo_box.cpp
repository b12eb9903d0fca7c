#include "app/close_up_combo_box.h"

#include <QAbstractItemView>
#include <QMetaObject>

namespace vantorel::app {

TCloseUpComboBox::TCloseUpComboBox(QWidget* parent) : QComboBox(parent) {}

void TCloseUpComboBox::hidePopup() {
    // Qt also calls this when the list or its window is hidden with no popup open.
    const bool popupWasOpen = view() != nullptr && view()->isVisible();
    QComboBox::hidePopup();
    if (popupWasOpen) {
        QMetaObject::invokeMethod(this, &TCloseUpComboBox::ReportCloseUp, Qt::QueuedConnection);
    }
}

void TCloseUpComboBox::ReportCloseUp() {
    // A popup that closed because the window went away is no choice of the user's.
    if (window()->isVisible()) {
        emit closedUp();
    }
}

}  // namespace vantorel::app
