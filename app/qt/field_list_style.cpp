#include "app/qt/field_list_style.h"

#include <qdrawutil.h>

#include <QApplication>
#include <QPainter>
#include <QStyleOptionComboBox>

namespace vantorel::app {
namespace {

constexpr int kEdge = 2;         // the sunken edge around the field
constexpr int kArrowWidth = 16;  // the arrow button, as wide as a scroll bar is high

QRect FieldRect(const QRect& whole) {
    return whole.adjusted(kEdge, kEdge, -kEdge, -kEdge);
}

QRect ArrowRect(const QRect& whole) {
    const QRect field = FieldRect(whole);
    return {field.right() - kArrowWidth + 1, field.top(), kArrowWidth, field.height()};
}

QRect TextRect(const QRect& whole) {
    QRect text = FieldRect(whole);
    text.setRight(ArrowRect(whole).left() - 1);
    return text;
}

}  // namespace

TFieldListStyle::TFieldListStyle() = default;

void TFieldListStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
    const auto* list = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || list == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    // The edge and the arrow button keep the system's colours; only the field
    // takes the list's own.
    const QPalette system = QApplication::palette();
    qDrawWinPanel(painter, list->rect, system, /*sunken=*/true);
    painter->fillRect(FieldRect(list->rect), list->palette.color(QPalette::Base));

    const QRect arrow = ArrowRect(list->rect);
    const bool pressed =
        (list->activeSubControls & SC_ComboBoxArrow) != 0 && (list->state & State_Sunken) != 0;
    qDrawWinButton(painter, arrow, system, pressed, &system.brush(QPalette::Button));
    QStyleOption indicator(*list);
    indicator.rect = arrow.adjusted(3, 3, -3, -3).translated(pressed ? 1 : 0, pressed ? 1 : 0);
    indicator.palette = system;
    indicator.state &= ~State_Sunken;
    proxy()->drawPrimitive(PE_IndicatorArrowDown, &indicator, painter, widget);

    if ((list->state & State_HasFocus) != 0) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*list);
        focus.rect = TextRect(list->rect).adjusted(1, 1, -1, -1);
        focus.backgroundColor = list->palette.color(QPalette::Base);
        proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

QRect TFieldListStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                      SubControl part, const QWidget* widget) const {
    if (control == CC_ComboBox) {
        switch (part) {
            case SC_ComboBoxFrame:
                return option->rect;
            case SC_ComboBoxListBoxPopup:
                // Qt drops the list from this rectangle's last row; one more
                // row puts it just below the field, not over its bottom edge.
                return option->rect.adjusted(0, 0, 0, 1);
            case SC_ComboBoxEditField:
                return TextRect(option->rect);
            case SC_ComboBoxArrow:
                return ArrowRect(option->rect);
            default:
                break;
        }
    }
    return QProxyStyle::subControlRect(control, option, part, widget);
}

int TFieldListStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                               QStyleHintReturn* returnData) const {
    if (hint == SH_ComboBox_Popup) {
        return 0;  // a list below the field, not a menu over it
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace vantorel::app
