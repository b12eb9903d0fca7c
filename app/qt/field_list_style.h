// How the window's three lists look and drop down, as Windows draws a
// pick-only list: a flat field in the list's Base colour with its Text colour
// inside a sunken edge, a grey arrow button at the right, and a drop-down list
// that opens below the field with at most maxVisibleItems rows and scrolls.
// (Qt's Fusion style paints a gradient button and opens a menu as tall as the
// screen instead.)
#pragma once

#include <QProxyStyle>

namespace vantorel::app {

class TFieldListStyle : public QProxyStyle {
    Q_OBJECT

  public:
    TFieldListStyle();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace vantorel::app
