// The window under the keyboard and the look of its lists: the scroll bars'
// keys move them as on Windows, the lists drop down below themselves with at
// most their rows visible, and they are painted as a flat navy field with lime
// text, like the readouts.
#include <QAbstractItemView>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "link/link_operations.h"
#include "window_fixture.h"

namespace vantorel::testing {
namespace {

class KeyboardTest : public WindowTest {
  protected:
    void StartShown() {
        Start();
        form->show();
        QApplication::setActiveWindow(form.get());
    }

    // The window's focused control, which gets the keys (also where no window
    // manager makes the window active).
    QWidget* Focused() const { return form->focusWidget(); }
    void Press(Qt::Key key) const { QTest::keyClick(Focused(), key); }

    // Tab from the port list, as a user reaches the bar.
    void TabTo(const char* name) {
        for (int i = 0; i < 8 && Focused() != Find<QWidget>(name); ++i) {
            Press(Qt::Key_Tab);
        }
        ASSERT_EQ(Focused(), Find<QWidget>(name));
    }
};

struct KeyStep {
    Qt::Key key;
    int value;
};

TEST_F(KeyboardTest, TheLimitBarsKeysMoveItAsAWindowsScrollBarAndTheReadoutFollows) {
    StartShown();
    ASSERT_EQ(Focused(), Find<QWidget>("CommPort"));
    TabTo("LIMIT_BAR");
    ASSERT_EQ(Bar("LIMIT_BAR")->value(), 100);
    const KeyStep steps[] = {
        {Qt::Key_Right, 101}, {Qt::Key_Left, 100},     {Qt::Key_Left, 99},   {Qt::Key_Down, 100},
        {Qt::Key_Up, 99},     {Qt::Key_PageDown, 100}, {Qt::Key_PageUp, 99}, {Qt::Key_End, 200},
        {Qt::Key_Right, 200}, {Qt::Key_Down, 200},     {Qt::Key_Home, 10},   {Qt::Key_Left, 10},
        {Qt::Key_PageUp, 10},
    };
    for (const KeyStep& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        Press(step.key);
        EXPECT_EQ(Bar("LIMIT_BAR")->value(), step.value);
        EXPECT_EQ(Readout("ST_0"), QString::number(step.value));
    }
}

TEST_F(KeyboardTest, AGainBarsKeysStayWithinItsRangeAndMoveOnlyItsReadout) {
    StartShown();
    TabTo("GAIN2_BAR");
    const KeyStep steps[] = {{Qt::Key_Right, 4}, {Qt::Key_End, 10}, {Qt::Key_PageDown, 10},
                             {Qt::Key_Left, 9},  {Qt::Key_Home, 1}, {Qt::Key_Up, 1}};
    for (const KeyStep& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        Press(step.key);
        EXPECT_EQ(Readouts(), (std::vector<QString>{"100", "3", QString::number(step.value), "3"}));
    }
}

// A port picked with the keys on the closed list is taken into use, as one
// picked from the dropped-down list is: the list and the open port agree.
TEST_F(KeyboardTest, APortChosenWithTheKeysOnTheClosedListIsTakenIntoUse) {
    const std::string missing = Directory() + "/no-such-adapter";
    platform::PortMap::Instance().Set(1, missing);
    StartShown();
    ASSERT_EQ(Focused(), Find<QWidget>("CommPort"));
    ASSERT_EQ(List("CommPort")->currentIndex(), 0);
    boxes.Clear();

    Press(Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.Texts().empty(); }));
    EXPECT_EQ(List("CommPort")->currentIndex(), 1);
    ASSERT_EQ(boxes.Texts().size(), 1U);
    EXPECT_EQ(boxes.Texts()[0].rfind("指定のポートは使用できません\n", 0), 0U) << boxes.Texts()[0];
    EXPECT_NE(boxes.Texts()[0].find(missing), std::string::npos) << boxes.Texts()[0];
    EXPECT_EQ(link::LinkPort()->GetPortNo(), 1);

    Press(Qt::Key_Up);
    ASSERT_TRUE(QTest::qWaitFor([this] { return boxes.Texts().size() == 2; }));
    EXPECT_EQ(boxes.Texts()[1], "シリアルポートをＯＦＦにしました");
}

// ---- The lists ----

// The rows of the dropped-down list that the user sees whole.
int RowsShown(const QComboBox& list) {
    const QAbstractItemView& view = *list.view();
    int shown = 0;
    for (int row = 0; row < list.count(); ++row) {
        const QRect rect = view.visualRect(list.model()->index(row, 0));
        shown += view.viewport()->rect().contains(rect) ? 1 : 0;
    }
    return shown;
}

TEST_F(WindowTest, ThePortListDropsDownBelowItselfWithThirtyRowsAndScrollsToTheLast) {
    Start();
    form->show();
    // Room below the list for thirty rows, on the small screen of the tests too.
    form->move(form->x(), QGuiApplication::primaryScreen()->availableGeometry().top());
    QComboBox& list = *List("CommPort");
    QTest::mouseClick(&list, Qt::LeftButton);
    QAbstractItemView& view = *list.view();
    ASSERT_TRUE(view.isVisible());
    const QRect popup = view.window()->geometry();
    EXPECT_EQ(popup.top(), list.mapToGlobal(QPoint(0, list.height())).y());
    EXPECT_EQ(popup.left(), list.mapToGlobal(QPoint(0, 0)).x());
    EXPECT_EQ(RowsShown(list), 30);
    const QModelIndex last = list.model()->index(30, 0);
    EXPECT_FALSE(view.viewport()->rect().contains(view.visualRect(last)));
    EXPECT_TRUE(view.verticalScrollBar()->isVisible());
    view.scrollTo(last);
    EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(last)));
    EXPECT_EQ(RowsShown(list), 30);
    list.hidePopup();
}

TEST_F(WindowTest, TheOnOffListsDropDownBelowThemselvesWithBothRows) {
    Start();
    form->show();
    for (const char* name : {"REVERSE_MENU", "FILTER_MENU"}) {
        SCOPED_TRACE(name);
        QComboBox& list = *List(name);
        QTest::mouseClick(&list, Qt::LeftButton);
        ASSERT_TRUE(list.view()->isVisible());
        EXPECT_EQ(list.view()->window()->geometry().top(),
                  list.mapToGlobal(QPoint(0, list.height())).y());
        EXPECT_EQ(RowsShown(list), 2);
        list.hidePopup();
    }
}

bool IsLime(QRgb pixel) {
    return qRed(pixel) == 0 && qGreen(pixel) == 255 && qBlue(pixel) == 0;
}

TEST_F(WindowTest, TheListsAreAFlatNavyFieldWithLimeText) {
    Start();
    form->show();
    const QColor navy(0, 0, 128);
    for (const char* name : {"CommPort", "REVERSE_MENU", "FILTER_MENU"}) {
        SCOPED_TRACE(name);
        QComboBox& list = *List(name);
        ASSERT_EQ(list.currentText(), QStringLiteral("OFF"));
        const QImage image = list.grab().toImage();
        // Right of the text, left of the arrow button: near the field's top, in
        // its middle and near its bottom, the same navy (no gradient).
        const int x = image.width() - 26;
        for (int y : {4, image.height() / 2, image.height() - 5}) {
            EXPECT_EQ(image.pixelColor(x, y), navy) << "at " << x << "," << y;
        }
        int limePixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int xx = 0; xx < x; ++xx) {
                limePixels += IsLime(image.pixel(xx, y)) ? 1 : 0;
            }
        }
        EXPECT_GT(limePixels, 10) << "the text \"OFF\" in lime";
    }
}

}  // namespace
}  // namespace vantorel::testing
