// A scroll bar whose keys move it as a Windows scroll bar's do: Right and Down
// one step up, Left and Up one step down, Page Down and Page Up by the page,
// Home to the minimum and End to the maximum. Qt's own bar inverts the arrow
// keys of a horizontal bar.
#pragma once

#include <QScrollBar>

namespace vantorel::app {

class TScrollBar : public QScrollBar {
    Q_OBJECT

  public:
    explicit TScrollBar(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vantorel::app
