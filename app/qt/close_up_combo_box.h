// A pick-only list that reports each closing of its drop-down list (close-up),
// whether or not the choice changed, and each change made to it while it is
// closed (keys, mouse wheel), so that what it shows is always followed up.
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
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  signals:
    // Raised from the event loop once the entry the user picked has been applied:
    // Qt hides the popup before it sets the new index.
    void closedUp();

  private:
    void PostCloseUp();
    void ReportCloseUp();
    // Runs Qt's own handling and reports a close-up when it changed the entry
    // with the list closed.
    template <typename Handle>
    void ReportChangeWhileClosed(Handle handle);
};

}  // namespace vantorel::app
