// Program entry: the application object, the Qt message pump and message boxes
// for the layers below, and the one window until it closes.
#include <QApplication>

#include "app/appearance.h"
#include "app/main_form.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/qt_message_pump.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    vantorel::app::InstallFontSubstitutes();
    QApplication::setWindowIcon(vantorel::app::ApplicationIcon());

    vantorel::platform::QtMessagePump pump;
    const vantorel::platform::ScopedMessagePump pumpInstalled(pump);
    vantorel::platform::QtMessageBoxService boxes;
    const vantorel::platform::ScopedMessageBoxService boxesInstalled(boxes);

    vantorel::app::TMainForm form;
    form.show();
    return QApplication::exec();
}
