// Message boxes drawn by Qt, answering with the Win32 button ids.
#pragma once

#include <QMessageBox>
#include <memory>

#include "runtime/message_box.h"

namespace vantorel::runtime {

// The box that Show() runs, built but not shown: the text as plain text, the
// caption as given, the icon of the MB_ICON* bits and the buttons of the low four
// bits (with MB_HELP, OK and Help).
std::unique_ptr<QMessageBox> BuildMessageBox(const std::string& text, const std::string& caption,
                                             std::uint32_t flags);
// The Win32 id of a standard button; 0 for a button no box of ours shows.
int ButtonIdOf(QMessageBox::StandardButton button);

class QtMessageBoxService : public MessageBoxService {
  public:
    // Application-modal, centred on the screen, the first button the default;
    // returns 0 when there is no QApplication to show it with.
    int Show(const std::string& text, const std::string& caption, std::uint32_t flags) override;
};

}  // namespace vantorel::runtime
