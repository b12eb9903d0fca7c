// The Qt boxes that show the window's message boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "runtime/qt/qt_message_box.h"
#include "window_fixture.h"

namespace vantorel::testing {
namespace {

namespace pf = runtime;

// ---- The Qt boxes ----

using Button = QMessageBox::StandardButton;

// One row pairs a flags word with what the built box must show. The default button is kept as its
// standard button value, because its widget exists only once the box is built.
struct QtBoxCase {
    std::uint32_t flags;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    Button defaultButton;
};

// The parts of a flags word are read separately: 0x32 is 0x30, the warning icon, plus 0x02, the
// Abort, Retry and Ignore buttons. 0x50 names no known icon and must give none, while 0x4000 adds
// Help beside the set's own button. In each row the default is the first button of the set.
const QtBoxCase kQtBoxCases[] = {
    {0x00, QMessageBox::NoIcon, Button::Ok, Button::Ok},
    {0x10, QMessageBox::Critical, Button::Ok, Button::Ok},
    {0x21, QMessageBox::Question, Button::Ok | Button::Cancel, Button::Ok},
    {0x32, QMessageBox::Warning, Button::Abort | Button::Retry | Button::Ignore, Button::Abort},
    {0x43, QMessageBox::Information, Button::Yes | Button::No | Button::Cancel, Button::Yes},
    {0x24, QMessageBox::Question, Button::Yes | Button::No, Button::Yes},
    {0x05, QMessageBox::NoIcon, Button::Retry | Button::Cancel, Button::Retry},
    {0x4000, QMessageBox::NoIcon, Button::Ok | Button::Help, Button::Ok},
    {0x50, QMessageBox::NoIcon, Button::Ok, Button::Ok},
};

TEST(QtMessageBox, IconButtonsAndDefaultFollowTheFlags) {
    for (const QtBoxCase& c : kQtBoxCases) {
        SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags);
        auto box = pf::BuildMessageBox("本文", "題", c.flags);
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->standardButtons(), c.buttons);
        // Both sides are pointers and would also be equal if both were null; the check of
        // standardButtons above is what shows that the button is there.
        EXPECT_EQ(box->defaultButton(), box->button(c.defaultButton));
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    }
}

TEST(QtMessageBox, TextAndCaptionAreShownExactly) {
    // Qt's automatic text format would take the tags for markup and show bold text without them.
    // text() returns the string as set in either case, so the check of textFormat is the one that
    // proves the tags stay visible.
    auto box = pf::BuildMessageBox("<b>通信失敗</b>", "", pf::kMbOk);
    EXPECT_EQ(box->text(), QStringLiteral("<b>通信失敗</b>"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->windowTitle().isEmpty());
}

// As a Japanese Windows box labels them, with the accelerator's letter in
// parentheses, whatever the locale says.
TEST(QtMessageBox, ButtonsAreLabelledInJapaneseWhateverTheLocale) {
    // A default-constructed QLocale copies the current default, so it has to be taken before
    // setDefault replaces it.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        std::uint32_t flags;
        std::vector<std::pair<Button, QString>> buttons;
    } cases[] = {
        {pf::kMbOk, {{Button::Ok, "OK"}}},
        {pf::kMbOkCancel, {{Button::Ok, "OK"}, {Button::Cancel, "キャンセル"}}},
        {pf::kMbAbortRetryIgnore,
         {{Button::Abort, "中止(&A)"},
          {Button::Retry, "再試行(&R)"},
          {Button::Ignore, "無視(&I)"}}},
        {pf::kMbYesNoCancel,
         {{Button::Yes, "はい(&Y)"}, {Button::No, "いいえ(&N)"}, {Button::Cancel, "キャンセル"}}},
        {pf::kMbYesNo, {{Button::Yes, "はい(&Y)"}, {Button::No, "いいえ(&N)"}}},
        {pf::kMbRetryCancel, {{Button::Retry, "再試行(&R)"}, {Button::Cancel, "キャンセル"}}},
        {pf::kMbHelp, {{Button::Ok, "OK"}, {Button::Help, "ヘルプ"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags);
        auto box = pf::BuildMessageBox("本文", "題", c.flags);
        // The loop below looks only for the expected buttons; comparing the counts is what catches
        // an extra one.
        EXPECT_EQ(box->buttons().size(), static_cast<qsizetype>(c.buttons.size()));
        for (const auto& [button, text] : c.buttons) {
            // The ASSERT ends the test before the next line can dereference a null button.
            ASSERT_NE(box->button(button), nullptr);
            EXPECT_EQ(box->button(button)->text(), text);
        }
    }
    QLocale::setDefault(before);
}

// These are the numbers Windows gives as a message box's answers. Help gets 0 because it answers
// nothing: the box stays open after it.
TEST(QtMessageBox, WinIdsOfTheStandardButtons) {
    EXPECT_EQ(pf::ButtonIdOf(Button::Ok), 1);
    EXPECT_EQ(pf::ButtonIdOf(Button::Cancel), 2);
    EXPECT_EQ(pf::ButtonIdOf(Button::Abort), 3);
    EXPECT_EQ(pf::ButtonIdOf(Button::Retry), 4);
    EXPECT_EQ(pf::ButtonIdOf(Button::Ignore), 5);
    EXPECT_EQ(pf::ButtonIdOf(Button::Yes), 6);
    EXPECT_EQ(pf::ButtonIdOf(Button::No), 7);
    EXPECT_EQ(pf::ButtonIdOf(Button::Help), 0);
}

// Shows a box through the service and lets `user` act on it once it is up.
int ShowAndAct(const std::string& caption, std::uint32_t flags,
               const std::function<void(QMessageBox&)>& user) {
    // Show does not return until the box is answered, so the action is queued beforehand. The zero
    // timer waits for an event loop, here the one that runs while the box is up, and so finds the
    // box as the active modal widget.
    QTimer::singleShot(0, [user] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A fatal assertion needs a function returning void; it can stand in this lambda but not
        // in ShowAndAct itself, which returns int.
        ASSERT_NE(box, nullptr);
        user(*box);
    });
    pf::QtMessageBoxService service;
    // The user callback has to end the box in some way, or this call keeps waiting.
    return service.Show("本文", caption, flags);
}

TEST(QtMessageBox, ShowReturnsTheIdOfTheClickedButton) {
    // No is not the default here, so the result must come from the click and not from the default
    // button.
    EXPECT_EQ(ShowAndAct("確認", pf::kMbYesNo | pf::kMbIconQuestion,
                         [](QMessageBox& box) { box.button(Button::No)->click(); }),
              pf::kIdNo);
    EXPECT_EQ(ShowAndAct("確認", pf::kMbYesNo,
                         [](QMessageBox& box) { box.button(Button::Yes)->click(); }),
              pf::kIdYes);
    EXPECT_EQ(ShowAndAct("", pf::kMbRetryCancel,
                         [](QMessageBox& box) { box.button(Button::Retry)->click(); }),
              pf::kIdRetry);
}

TEST(QtMessageBox, EnterAnswersTheFirstButton) {
    // The key goes to the box and not to a button, so it is the default button, Yes, that has to
    // take it.
    EXPECT_EQ(ShowAndAct("確認", pf::kMbYesNo,
                         [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }),
              pf::kIdYes);
}

// Presses a key on the box; a box that ignores it is taken down after a while,
// answering 0, so that the test fails instead of waiting for ever.
std::function<void(QMessageBox&)> Press(Qt::Key key) {
    return [key](QMessageBox& box) {
        // With the box as its context the timer dies with the box, so a box answered early is not
        // touched through a dangling reference five seconds later.
        QTimer::singleShot(5000, &box, [&box] { box.hide(); });
        QTest::keyClick(&box, key);
    };
}

// The letter of a button, pressed alone, answers with that button.
TEST(QtMessageBox, TheAcceleratorLetterAnswersWithItsButton) {
    // N is the letter in いいえ(&N), sent without Alt. No is not the default, so a key that merely
    // set off the default button would give Yes and fail.
    EXPECT_EQ(ShowAndAct("確認", pf::kMbYesNo | pf::kMbIconQuestion, Press(Qt::Key_N)), pf::kIdNo);
    EXPECT_EQ(ShowAndAct("", pf::kMbAbortRetryIgnore, Press(Qt::Key_I)), pf::kIdIgnore);
}

// The box has no Cancel button to stand for Escape or the title bar's close, so both have to be
// turned into No.
TEST(QtMessageBox, EscapeAndCloseAnswerNoInAYesNoBox) {
    EXPECT_EQ(ShowAndAct("確認", pf::kMbYesNo,
                         [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }),
              pf::kIdNo);
    EXPECT_EQ(ShowAndAct("確認", pf::kMbYesNo, [](QMessageBox& box) { box.close(); }), pf::kIdNo);
}

TEST(QtMessageBox, HelpLeavesTheBoxOpen) {
    EXPECT_EQ(ShowAndAct("", pf::kMbHelp,
                         [](QMessageBox& box) {
                             // QMessageBox normally finishes on a click of any standard button.
                             // Visibility is therefore checked between the two clicks, and the
                             // click on OK is then what lets Show return.
                             box.button(Button::Help)->click();
                             EXPECT_TRUE(box.isVisible());
                             box.button(Button::Ok)->click();
                         }),
              pf::kIdOk);
}

TEST(QtMessageBox, AnEmptyCaptionGetsNoApplicationNameInItsTitleBar) {
    // The name is set so that there is something Qt could put in place of the missing caption.
    QCoreApplication::setApplicationName(QStringLiteral("Vantorel Ver1.2"));
    ShowAndAct("", pf::kMbOk, [](QMessageBox& box) {
        EXPECT_TRUE(box.windowTitle().isEmpty());
        ASSERT_NE(box.windowHandle(), nullptr);
        // The window handle's title is what goes to the window system, and it can differ from the
        // widget's own. A title made only of blanks counts as empty.
        EXPECT_TRUE(box.windowHandle()->title().trimmed().isEmpty());
        box.button(Button::Ok)->click();
    });
}

TEST(QtMessageBox, TheBoxIsCentredOnTheScreen) {
    ShowAndAct("情報", pf::kMbOk, [](QMessageBox& box) {
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // The distance is the horizontal plus the vertical offset: 2 and 2 pixels pass, 3 and 2
        // fail. That leaves room for rounding when sizes are halved.
        EXPECT_LE((box.frameGeometry().center() - screenCentre).manhattanLength(), 4);
        box.button(Button::Ok)->click();
    });
}

}  // namespace
}  // namespace vantorel::testing
