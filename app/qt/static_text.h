// A numeric readout: a text field that is never focused, told apart from the
// window's labels by its class when the readout table is filled.
#pragma once

#include <QLabel>

namespace vantorel::app {

class TStaticText : public QLabel {
    Q_OBJECT

  public:
    explicit TStaticText(QWidget* parent = nullptr) : QLabel(parent) {}
};

}  // namespace vantorel::app
