#include "app/qt/scroll_bar.h"

#include <QKeyEvent>
#include <optional>

namespace vantorel::app {
namespace {

std::optional<QAbstractSlider::SliderAction> ActionOfKey(int key) {
    switch (key) {
        case Qt::Key_Right:
        case Qt::Key_Down:
            return QAbstractSlider::SliderSingleStepAdd;
        case Qt::Key_Left:
        case Qt::Key_Up:
            return QAbstractSlider::SliderSingleStepSub;
        case Qt::Key_PageDown:
            return QAbstractSlider::SliderPageStepAdd;
        case Qt::Key_PageUp:
            return QAbstractSlider::SliderPageStepSub;
        case Qt::Key_Home:
            return QAbstractSlider::SliderToMinimum;
        case Qt::Key_End:
            return QAbstractSlider::SliderToMaximum;
        default:
            return std::nullopt;
    }
}

}  // namespace

TScrollBar::TScrollBar(QWidget* parent) : QScrollBar(parent) {}

void TScrollBar::keyPressEvent(QKeyEvent* event) {
    const std::optional<SliderAction> action = ActionOfKey(event->key());
    if (!action || (event->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) != 0) {
        QScrollBar::keyPressEvent(event);
        return;
    }
    // The action a click on an arrow or the trough triggers: clamped to the
    // range, and a change of position reaches the change handler.
    triggerAction(*action);
    event->accept();
}

}  // namespace vantorel::app
