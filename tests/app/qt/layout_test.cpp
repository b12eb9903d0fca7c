// The window's strips and controls: positions, ranges, tab order, hints, the
// readouts that follow their bars, and the port list's close-up.
#include <QAbstractItemView>
#include <QApplication>
#include <QFontInfo>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWindow>

#include "window_fixture.h"

namespace vantorel::testing {
namespace {

// A row of the layout table. The test finds the widget by its object name and compares the
// parent's object name as well, so a control moved to another strip fails even where its rectangle
// stays the same.
struct Placement {
    const char* name;
    const char* parent;
    QRect rect;
};

// Pixels at 96 dots per inch, relative to the parent's client area.
const Placement kPlacements[] = {
    {"Panel7", "TMainForm", {0, 0, 241, 26}},      {"Panel11", "TMainForm", {0, 26, 241, 26}},
    {"Panel12", "TMainForm", {0, 52, 241, 26}},    {"Panel14", "TMainForm", {0, 78, 241, 26}},
    {"Panel15", "TMainForm", {0, 104, 241, 26}},   {"GAIN3_PANEL", "TMainForm", {0, 130, 241, 26}},
    {"Panel5", "TMainForm", {0, 156, 241, 26}},    {"Panel6", "TMainForm", {0, 182, 241, 26}},
    {"Label2", "Panel7", {8, 7, 53, 13}},          {"Label33", "Panel11", {8, 7, 90, 13}},
    {"Label34", "Panel12", {8, 7, 31, 13}},        {"Label37", "Panel14", {8, 7, 35, 13}},
    {"Label38", "Panel15", {8, 7, 35, 13}},        {"GAIN3_LABEL", "GAIN3_PANEL", {8, 7, 35, 13}},
    {"Label35", "Panel5", {8, 7, 38, 13}},         {"REVERSE_MENU", "Panel7", {112, 3, 105, 20}},
    {"FILTER_MENU", "Panel11", {112, 3, 105, 20}}, {"CommPort", "Panel5", {112, 3, 89, 20}},
    {"LIMIT_BAR", "Panel12", {128, 5, 105, 16}},   {"GAIN1_BAR", "Panel14", {128, 5, 105, 16}},
    {"GAIN2_BAR", "Panel15", {128, 5, 105, 16}},   {"GAIN3_BAR", "GAIN3_PANEL", {128, 5, 105, 16}},
    {"ST_0", "Panel12", {80, 4, 47, 19}},          {"ST_2", "Panel14", {80, 4, 47, 19}},
    {"ST_3", "Panel15", {80, 4, 47, 19}},          {"ST_7", "GAIN3_PANEL", {80, 4, 47, 19}},
    {"PROGRAM_BTN", "Panel6", {8, 2, 33, 22}},     {"READ_BTN", "Panel6", {41, 2, 33, 22}},
    {"RESET_BTN", "Panel6", {74, 2, 33, 22}},      {"EXIT_BTN", "Panel6", {203, 2, 33, 22}},
};

// qobject_cast also accepts subclasses of QLabel, so the class name is compared too. A label of a
// derived class returns false here and is held to its full rectangle, width included.
bool IsCaptionLabel(const QWidget& widget) {
    return qobject_cast<const QLabel*>(&widget) != nullptr &&
           widget.metaObject()->className() == QByteArray("QLabel");
}

// Goes through the table row by row. A wrong rectangle is reported and the loop goes on, but a
// missing widget ends the test at once, because the lines after it use the pointer.
TEST_F(WindowTest, EveryControlSitsInItsStripAtItsRectangle) {
    Start();
    for (const Placement& placement : kPlacements) {
        SCOPED_TRACE(placement.name);
        auto* widget = Find<QWidget>(placement.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(placement.parent));
        if (IsCaptionLabel(*widget)) {
            // Fitted to the text: the table's width is the Windows face's.
            auto* label = static_cast<QLabel*>(widget);
            EXPECT_EQ(widget->pos(), placement.rect.topLeft());
            EXPECT_EQ(widget->height(), placement.rect.height());
            // The width has to equal the text's advance in the label's own font, and the next
            // check sets the table's width as the least. Label33 has the smallest gap to its
            // neighbour: 8 + 90 ends at 98, and FILTER_MENU begins at 112, so a wider face or
            // longer text has 14 pixels to grow into.
            EXPECT_EQ(widget->width(), label->fontMetrics().horizontalAdvance(label->text()));
            EXPECT_GE(widget->width(), placement.rect.width());
        } else {
            EXPECT_EQ(widget->geometry(), placement.rect);
        }
    }
}

// pixelSize() gives -1 for a font sized in points, so these fonts must be set in pixels to pass.
TEST_F(WindowTest, FontsHaveTheLayoutsPixelHeightsAndWeights) {
    Start();
    struct Expected {
        const char* name;
        int pixels;
        bool bold;
    };
    for (const Expected& e : {Expected{"Label2", 13, false}, Expected{"Label35", 13, false},
                              Expected{"REVERSE_MENU", 12, true}, Expected{"CommPort", 12, true},
                              Expected{"ST_0", 15, true}, Expected{"ST_7", 15, true}}) {
        SCOPED_TRACE(e.name);
        const QFont font = Find<QWidget>(e.name)->font();
        EXPECT_EQ(font.pixelSize(), e.pixels);
        EXPECT_EQ(font.bold(), e.bold);
        // QFontInfo tells which face Qt really uses, not the one asked for. Where IPAPGothic is
        // not available Qt substitutes another face and this fails.
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic"));
    }
    EXPECT_EQ(form->font().pixelSize(), 12);
}

// The size follows from the table: eight strips of 26 pixels make 208, each 241 wide. A strip
// added or made taller changes the numbers here too.
TEST_F(WindowTest, ClientAreaIsFixedAtTheStripsBoundingBox) {
    Start();
    form->show();
    EXPECT_EQ(form->size(), QSize(241, 208));
    // QWidget::resize() keeps within the minimum and maximum size, so the request for 400 x 300
    // must leave the window as it was.
    form->resize(400, 300);
    EXPECT_EQ(form->size(), QSize(241, 208));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Vantorel Ver1.2"));
    EXPECT_FALSE(form->windowIcon().isNull());
}

// The order matters beyond the texts: OFF is index 0 and COMn is index n, and other tests choose
// ports by that index. With 31 entries and 30 visible rows, the last one is reached by scrolling.
TEST_F(WindowTest, ListsHoldTheirEntriesAndPickOnly) {
    Start();
    QStringList ports{QStringLiteral("OFF")};
    for (int n = 1; n <= 30; ++n) {
        ports << QStringLiteral("COM%1").arg(n);
    }
    QStringList entries;
    for (int i = 0; i < List("CommPort")->count(); ++i) {
        entries << List("CommPort")->itemText(i);
    }
    EXPECT_EQ(entries, ports);
    EXPECT_EQ(List("CommPort")->maxVisibleItems(), 30);
    for (const char* name : {"REVERSE_MENU", "FILTER_MENU"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(List(name)->count(), 2);
        EXPECT_EQ(List(name)->itemText(0), QStringLiteral("OFF"));
        EXPECT_EQ(List(name)->itemText(1), QStringLiteral("ON"));
        EXPECT_FALSE(List(name)->isEditable());
        EXPECT_EQ(List(name)->maxVisibleItems(), 8);
    }
    EXPECT_FALSE(List("CommPort")->isEditable());
}

// The tags match the numbers in the readouts' names: 0, 2, 3 and 7 for ST_0, ST_2, ST_3 and ST_7,
// each on the same strip as its bar. A page step equal to the single step makes a trough click
// move as little as an arrow click.
TEST_F(WindowTest, ScrollBarsHaveTheirRangesStepsAndTags) {
    Start();
    struct Range {
        const char* name;
        int minimum, maximum, tag;
    };
    for (const Range& range : {Range{"LIMIT_BAR", 10, 200, 0}, Range{"GAIN1_BAR", 1, 10, 2},
                               Range{"GAIN2_BAR", 1, 10, 3}, Range{"GAIN3_BAR", 1, 10, 7}}) {
        SCOPED_TRACE(range.name);
        QScrollBar* bar = Bar(range.name);
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(bar->minimum(), range.minimum);
        EXPECT_EQ(bar->maximum(), range.maximum);
        EXPECT_EQ(bar->singleStep(), 1);
        EXPECT_EQ(bar->pageStep(), 1);
        EXPECT_EQ(bar->property("Tag").toInt(), range.tag);
    }
}

// The buttons come after the settings, left to right, so that the keyboard
// can give every command.
TEST_F(WindowTest, TabVisitsThePortListFirstThenTheSettingsInOrderThenTheButtons) {
    Start();
    form->show();
    QApplication::setActiveWindow(form.get());
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // loop can't start before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QStringList visited;
    // The name is noted before Tab is pressed. Eleven controls take the focus, so the twelfth note
    // comes after eleven presses and shows that the order wraps round to the port list.
    for (int i = 0; i < 12; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        visited << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, (QStringList{"CommPort", "REVERSE_MENU", "FILTER_MENU", "LIMIT_BAR",
                                    "GAIN1_BAR", "GAIN2_BAR", "GAIN3_BAR", "PROGRAM_BTN",
                                    "READ_BTN", "RESET_BTN", "EXIT_BTN", "CommPort"}));
}

TEST_F(WindowTest, OnlyTheFourButtonsHaveHints) {
    Start();
    QMap<QString, QString> hints;
    // findChildren() searches all levels below the form but leaves out the form itself, whose hint
    // is checked separately. A hint on an unnamed inner widget would enter the map under an empty
    // name and fail the comparison.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        if (!widget->toolTip().isEmpty()) {
            hints.insert(widget->objectName(), widget->toolTip());
        }
        if (qobject_cast<QToolButton*>(widget) != nullptr) {
            // Reached with Tab, never focused by a click.
            EXPECT_EQ(widget->focusPolicy(), Qt::TabFocus) << widget->objectName().toStdString();
        }
    }
    EXPECT_TRUE(form->toolTip().isEmpty());
    EXPECT_EQ(hints, (QMap<QString, QString>{{"PROGRAM_BTN", "書き込む"},
                                             {"READ_BTN", "読み込む"},
                                             {"RESET_BTN", "リセットする"},
                                             {"EXIT_BTN", "終了"}}));
}

TEST_F(WindowTest, ReadoutsAreNeverFocusedAndShowTheirBarsPositions) {
    Start();
    for (const char* name : {"ST_0", "ST_2", "ST_3", "ST_7"}) {
        EXPECT_EQ(Find<QLabel>(name)->focusPolicy(), Qt::NoFocus) << name;
        EXPECT_TRUE(Find<QLabel>(name)->alignment() & Qt::AlignLeft) << name;
    }
    EXPECT_EQ(Readouts(), (std::vector<QString>{"100", "3", "3", "3"}));
}

// Both LIMIT_BAR cases run on one window, so the second starts from 200, not 100. Every case ends
// on a value other than the one before it, so the readout has to be rewritten to pass.
TEST_F(WindowTest, BarsClampAndTheirReadoutsShowTheClampedNumber) {
    Start();
    struct Case {
        const char* bar;
        const char* readout;
        int set;
        int expected;
    };
    for (const Case& c : {Case{"LIMIT_BAR", "ST_0", 250, 200}, Case{"LIMIT_BAR", "ST_0", 0, 10},
                          Case{"GAIN1_BAR", "ST_2", 0, 1}, Case{"GAIN3_BAR", "ST_7", 11, 10}}) {
        SCOPED_TRACE(std::string(c.bar) + " " + std::to_string(c.set));
        Bar(c.bar)->setValue(c.set);
        EXPECT_EQ(Bar(c.bar)->value(), c.expected);
        EXPECT_EQ(Readout(c.readout), QString::number(c.expected));
    }
}

TEST_F(WindowTest, MovingOneBarChangesOnlyItsOwnReadout) {
    Start();
    // Starts at 4 because the bar stands at 3 after the start, which makes each of the four steps
    // a real change.
    for (int position = 4; position <= 7; ++position) {
        Bar("GAIN2_BAR")->setValue(position);
        EXPECT_EQ(Readouts(), (std::vector<QString>{"100", "3", QString::number(position), "3"}));
    }
}

// QAbstractSlider signals valueChanged only when the value differs. The marker text would be
// overwritten if the readout were refreshed anyway; 100 must be the position the start leaves.
TEST_F(WindowTest, SettingTheCurrentPositionAgainLeavesTheReadoutUntouched) {
    Start();
    Find<QLabel>("ST_0")->setText(QStringLiteral("untouched"));
    Bar("LIMIT_BAR")->setValue(100);
    EXPECT_EQ(Readout("ST_0"), QStringLiteral("untouched"));
}

// Asks the bar's style where it draws a part, in the bar's own coordinates, as mouseClick() takes
// them. The option is filled by hand because QScrollBar's initStyleOption() is protected; range,
// value and orientation must be the bar's own, since the slider's place and the trough beside it
// are worked out from them.
QRect SubControlRect(QScrollBar& bar, QStyle::SubControl part) {
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.subControls = QStyle::SC_All;
    if (bar.orientation() == Qt::Horizontal) {
        option.state |= QStyle::State_Horizontal;
    }
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, part, &bar);
}

TEST_F(WindowTest, ATroughClickMovesAsFarAsAnArrowClick) {
    Start();
    form->show();
    // At 100 in 10 to 200 the slider stands near the middle, leaving trough on its right to click.
    // The page step takes 100 to 101 and the arrow's single step 101 to 102; a style that jumps to
    // the clicked place would fail the first.
    QScrollBar& bar = *Bar("LIMIT_BAR");
    const QRect trough = SubControlRect(bar, QStyle::SC_ScrollBarAddPage);
    ASSERT_TRUE(trough.isValid());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, trough.center());
    EXPECT_EQ(bar.value(), 101);
    const QRect arrow = SubControlRect(bar, QStyle::SC_ScrollBarAddLine);
    ASSERT_TRUE(arrow.isValid());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, arrow.center());
    EXPECT_EQ(bar.value(), 102);
    EXPECT_EQ(Readout("ST_0"), QStringLiteral("102"));
}

// The list has indexes 0 and 1, so 2 names no entry; QComboBox then selects nothing instead of
// keeping the old choice.
TEST_F(WindowTest, AListIndexWithoutEntryClearsTheSelection) {
    Start();
    List("REVERSE_MENU")->setCurrentIndex(2);
    EXPECT_EQ(List("REVERSE_MENU")->currentIndex(), -1);
    EXPECT_TRUE(List("REVERSE_MENU")->currentText().isEmpty());
}

// ---- The port list's close-up ----

TEST_F(WindowTest, ClosingThePortListOnTheSameEntryRunsThePortStepAgain) {
    Start();
    form->show();
    boxes.Clear();
    // The boxes are not cleared between rounds, so the count must equal the round: one port step
    // for each closing, neither skipped nor doubled. Serving the events inside the loop lets a
    // posted step run in its own round.
    for (int round = 1; round <= 2; ++round) {
        List("CommPort")->showPopup();
        List("CommPort")->hidePopup();
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.Texts().size(), static_cast<std::size_t>(round));
    }
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>(2, "シリアルポートをＯＦＦにしました")));
}

TEST_F(WindowTest, ThePortStepSeesTheEntryPickedInThePopup) {
    platform::PortMap::Instance().Set(1, Directory() + "/no-such-device");
    Start();
    form->show();
    QApplication::setActiveWindow(form.get());
    boxes.Clear();
    QComboBox& list = *List("CommPort");
    list.showPopup();
    ASSERT_TRUE(list.view()->isVisible());
    // The keys go to the popup's view, not to the closed list: Down moves from OFF to COM1, and
    // Return picks it and closes the popup.
    QTest::keyClick(list.view(), Qt::Key_Down);
    QTest::keyClick(list.view(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(list.currentIndex(), 1);
    // COM1 leads to a device that is not there: the open fails, not the OFF notice.
    EXPECT_EQ(
        boxes.Texts(),
        (std::vector<std::string>{"指定のポートは使用できません\n" + Directory() +
                                  "/no-such-device がありません（装置がつながっていません）"}));
}

TEST_F(WindowTest, APopupHiddenByTheWindowsClosingRunsNoPortStep) {
    Start();
    form->show();
    boxes.Clear();
    List("CommPort")->showPopup();
    form->close();  // the scripted question is answered Yes
    // Gives a port step posted by the popup's closing its chance to run. It would add an OFF
    // notice after the question, so the single text expected below shows that none ran.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"終了してよろしいですか？"}));
}

// A port step reports its outcome in a box, whether OFF, opened or failed, so no box after both
// changes means that neither index started one. The events are served first, so that a posted step
// would show too.
TEST_F(WindowTest, ChangingAListFromCodeOpensNoPort) {
    Start();
    form->show();
    boxes.Clear();
    List("CommPort")->setCurrentIndex(3);
    List("CommPort")->setCurrentIndex(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace vantorel::testing
