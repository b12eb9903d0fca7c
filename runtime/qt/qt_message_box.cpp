#include "runtime/qt/qt_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <initializer_list>
#include <vector>

namespace vantorel::runtime {
namespace {

using Button = QMessageBox::StandardButton;

struct ButtonSet {
    std::vector<Button> buttons;  // in Win32 order; the first one is the default
    Button escape;                // what Esc and the close box answer; NoButton: Qt's choice
};

ButtonSet ButtonSetOf(std::uint32_t flags) {
    if ((flags & kMbHelp) != 0 && (flags & kMbTypeMask) == kMbOk) {
        return {{Button::Ok, Button::Help}, Button::Ok};
    }
    switch (flags & kMbTypeMask) {
        case kMbOkCancel:
            return {{Button::Ok, Button::Cancel}, Button::Cancel};
        case kMbAbortRetryIgnore:
            return {{Button::Abort, Button::Retry, Button::Ignore}, Button::NoButton};
        case kMbYesNoCancel:
            return {{Button::Yes, Button::No, Button::Cancel}, Button::Cancel};
        case kMbYesNo:
            return {{Button::Yes, Button::No}, Button::No};
        case kMbRetryCancel:
            return {{Button::Retry, Button::Cancel}, Button::Cancel};
        default:
            return {{Button::Ok}, Button::Ok};
    }
}

QMessageBox::Icon IconOf(std::uint32_t flags) {
    switch (flags & kMbIconMask) {
        case kMbIconHand:
            return QMessageBox::Critical;
        case kMbIconQuestion:
            return QMessageBox::Question;
        case kMbIconExclamation:
            return QMessageBox::Warning;
        case kMbIconAsterisk:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// The buttons as a Japanese Windows box labels them, whatever the user's
// locale and whichever translation Qt has. The letter after "&" is the
// accelerator: pressed alone (or with Alt) it answers with that button.
QString JapaneseTextOf(Button button) {
    switch (button) {
        case Button::Ok:
            return QStringLiteral("OK");
        case Button::Cancel:
            return QStringLiteral("キャンセル");
        case Button::Abort:
            return QStringLiteral("中止(&A)");
        case Button::Retry:
            return QStringLiteral("再試行(&R)");
        case Button::Ignore:
            return QStringLiteral("無視(&I)");
        case Button::Yes:
            return QStringLiteral("はい(&Y)");
        case Button::No:
            return QStringLiteral("いいえ(&N)");
        case Button::Help:
            return QStringLiteral("ヘルプ");
        default:
            return {};
    }
}

void AddButtons(QMessageBox& box, const std::vector<Button>& buttons) {
    for (Button button : buttons) {
        box.addButton(button)->setText(JapaneseTextOf(button));
    }
}

// Help asks for help and leaves the box open, as the Win32 box does.
void KeepOpenOnHelp(QMessageBox& box) {
    if (QAbstractButton* help = box.button(Button::Help)) {
        QObject::disconnect(help, &QAbstractButton::clicked, nullptr, nullptr);
    }
}

// Esc and the close box answer like the Win32 box: Cancel where there is one,
// No in a Yes/No box, OK where OK stands alone or beside Help.
void SetEscapePath(QMessageBox& box, Button escape) {
    if (escape != Button::NoButton) {
        box.setEscapeButton(escape);
    }
}

// A window system that gets an empty title shows the application's name in its
// place; a blank keeps the title bar as empty as the caller asked for.
void KeepEmptyTitleEmpty(QMessageBox& box) {
    if (!box.windowTitle().isEmpty()) {
        return;
    }
    box.winId();  // creates the native window, so that it has a title of its own
    if (QWindow* window = box.windowHandle()) {
        window->setTitle(QStringLiteral(" "));
    }
}

void CentreOnScreen(QMessageBox& box) {
    box.adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = box.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    box.move(frame.topLeft());
}

}  // namespace

int ButtonIdOf(QMessageBox::StandardButton button) {
    switch (button) {
        case Button::Ok:
            return kIdOk;
        case Button::Cancel:
            return kIdCancel;
        case Button::Abort:
            return kIdAbort;
        case Button::Retry:
            return kIdRetry;
        case Button::Ignore:
            return kIdIgnore;
        case Button::Yes:
            return kIdYes;
        case Button::No:
            return kIdNo;
        default:
            return 0;
    }
}

std::unique_ptr<QMessageBox> BuildMessageBox(const std::string& text, const std::string& caption,
                                             std::uint32_t flags) {
    auto box = std::make_unique<QMessageBox>();
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(text));
    box->setWindowTitle(QString::fromStdString(caption));
    box->setIcon(IconOf(flags));
    const ButtonSet set = ButtonSetOf(flags);
    AddButtons(*box, set.buttons);
    box->setDefaultButton(set.buttons.front());
    SetEscapePath(*box, set.escape);
    KeepOpenOnHelp(*box);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

int QtMessageBoxService::Show(const std::string& text, const std::string& caption,
                              std::uint32_t flags) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return 0;
    }
    std::unique_ptr<QMessageBox> box = BuildMessageBox(text, caption, flags);
    KeepEmptyTitleEmpty(*box);
    CentreOnScreen(*box);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    return clicked == nullptr ? 0 : ButtonIdOf(box->standardButton(clicked));
}

}  // namespace vantorel::runtime
