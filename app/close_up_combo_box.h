// A pick-only list that reports each closing of its drop-down list (close-up),
// whether or not the choice changed.
#pragma once

#include <QComboBox>

namespace vantorel::app {

class TCloseUpComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit TCloseUpComboBox(QWidget* parent = nullptr);

    void hidePopup() override;

  protected:
    bool event(QEvent* event) override;

  signals:
    // Raised from the event loop once the entry the user picked has been applied:
    // Qt hides the popup before it sets the new index.
    void closedUp();

  private:
    void ReportCloseUp();
};

}  // namespace vantorel::app
