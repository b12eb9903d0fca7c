// The window as a screen reader reads it (through Qt's accessibility
// interfaces, which the platform's bridge passes on) and as a keyboard drives it.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QTest>
#include <algorithm>

#include "link/link_operations.h"
#include "sim/gyro_sim.h"
#include "window_fixture.h"

namespace vantorel::testing {
namespace {

QAccessibleInterface* InterfaceOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr) << object->objectName().toStdString();
    return iface;
}

// The object names of the controls that stand in `relation` to `iface`.
QStringList Related(QAccessibleInterface& iface, QAccessible::Relation relation) {
    QStringList names;
    const auto relations = iface.relations(relation);
    for (const auto& [other, kind] : relations) {
        if (kind == relation) {
            names << other->object()->objectName();
        }
    }
    return names;
}

struct Named {
    const char* control;
    QAccessible::Role role;
    const char* name;
    const char* value;
    const char* labelledBy;  // empty: none
};

// As on Linux, where these tests run: a list is named by its entry and tied to
// its label by the labelled-by relation.
const Named kNamedControls[] = {
    {"CommPort", QAccessible::ComboBox, "OFF", "OFF", "Label35"},
    {"REVERSE_MENU", QAccessible::ComboBox, "OFF", "OFF", "Label2"},
    {"FILTER_MENU", QAccessible::ComboBox, "OFF", "OFF", "Label33"},
    {"LIMIT_BAR", QAccessible::ScrollBar, "LIMIT", "100", "Label34"},
    {"GAIN1_BAR", QAccessible::ScrollBar, "GAIN1", "3", "Label37"},
    {"GAIN2_BAR", QAccessible::ScrollBar, "GAIN2", "3", "Label38"},
    {"GAIN3_BAR", QAccessible::ScrollBar, "GAIN3", "3", "GAIN3_LABEL"},
    {"ST_0", QAccessible::StaticText, "100", "", "Label34"},
    {"ST_2", QAccessible::StaticText, "3", "", "Label37"},
    {"ST_3", QAccessible::StaticText, "3", "", "Label38"},
    {"ST_7", QAccessible::StaticText, "3", "", "GAIN3_LABEL"},
    {"PROGRAM_BTN", QAccessible::Button, "書き込む", "", ""},
    {"READ_BTN", QAccessible::Button, "読み込む", "", ""},
    {"RESET_BTN", QAccessible::Button, "リセットする", "", ""},
    {"EXIT_BTN", QAccessible::Button, "終了", "", ""},
    {"Label35", QAccessible::StaticText, "COMM", "", ""},
    {"Label2", QAccessible::StaticText, "REVERSE", "", ""},
    {"Label34", QAccessible::StaticText, "LIMIT", "", ""},
};

TEST_F(WindowTest, EachControlHasTheRoleNameValueAndLabelAScreenReaderReads) {
    Start();
    form->show();
    for (const Named& n : kNamedControls) {
        SCOPED_TRACE(n.control);
        QAccessibleInterface* iface = InterfaceOf(Find<QWidget>(n.control));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), n.role);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(n.name));
        EXPECT_EQ(iface->text(QAccessible::Value), QString::fromUtf8(n.value));
        const QStringList labels = Related(*iface, QAccessible::Label);
        EXPECT_EQ(labels, *n.labelledBy == '\0' ? QStringList{} : QStringList{n.labelledBy});
    }
}

// The window is a window named by its title, its strips are panels without a
// name of their own (a screen reader passes over them).
TEST_F(WindowTest, TheWindowIsNamedByItsTitleAndHoldsItsStripsAsPanels) {
    Start();
    QAccessibleInterface* window = InterfaceOf(form.get());
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QString::fromUtf8(link::AppTitle));
    ASSERT_EQ(window->childCount(), 8);
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* strip = window->child(i);
        SCOPED_TRACE(strip->object()->objectName().toStdString());
        EXPECT_EQ(strip->role(), QAccessible::Grouping);
        EXPECT_EQ(strip->text(QAccessible::Name), QString());
        EXPECT_EQ(strip->parent()->object(), static_cast<QObject*>(form.get()));
    }
}

TEST_F(WindowTest, EachLabelNamesTheControlItLabels) {
    Start();
    const std::pair<const char*, const char*> labels[] = {
        {"Label35", "CommPort"},     {"Label2", "REVERSE_MENU"}, {"Label33", "FILTER_MENU"},
        {"Label34", "LIMIT_BAR"},    {"Label37", "GAIN1_BAR"},   {"Label38", "GAIN2_BAR"},
        {"GAIN3_LABEL", "GAIN3_BAR"}};
    for (const auto& [label, control] : labels) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Related(*InterfaceOf(Find<QWidget>(label)), QAccessible::Labelled),
                  QStringList{control});
    }
}

// The button's hint stays its tooltip, which is what a screen reader gets as
// the description.
TEST_F(WindowTest, EachButtonIsNamedByItsHintWhichStaysItsTooltip) {
    Start();
    for (const char* name : {"PROGRAM_BTN", "READ_BTN", "RESET_BTN", "EXIT_BTN"}) {
        SCOPED_TRACE(name);
        QAccessibleInterface* iface = InterfaceOf(Button(name));
        EXPECT_FALSE(Button(name)->toolTip().isEmpty());
        EXPECT_EQ(iface->text(QAccessible::Name), Button(name)->toolTip());
        EXPECT_EQ(iface->text(QAccessible::Description), Button(name)->toolTip());
        EXPECT_TRUE(iface->state().focusable);
    }
}

struct BarAndReadout {
    const char* bar;
    const char* readout;
    int minimum, maximum;
};

const BarAndReadout kBars[] = {{"LIMIT_BAR", "ST_0", 10, 200},
                               {"GAIN1_BAR", "ST_2", 1, 10},
                               {"GAIN2_BAR", "ST_3", 1, 10},
                               {"GAIN3_BAR", "ST_7", 1, 10}};

TEST_F(WindowTest, EachBarTellsItsRangeAndIsTiedBothWaysToItsReadout) {
    Start();
    for (const BarAndReadout& b : kBars) {
        SCOPED_TRACE(b.bar);
        QAccessibleInterface* bar = InterfaceOf(Bar(b.bar));
        ASSERT_NE(bar, nullptr);
        QAccessibleValueInterface* value = bar->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->minimumValue().toInt(), b.minimum);
        EXPECT_EQ(value->maximumValue().toInt(), b.maximum);
        EXPECT_EQ(value->minimumStepSize().toInt(), 1);
        EXPECT_EQ(value->currentValue().toInt(), Bar(b.bar)->value());
        EXPECT_EQ(Related(*bar, QAccessible::Controlled), QStringList{b.readout});
        EXPECT_EQ(Related(*InterfaceOf(Find<QWidget>(b.readout)), QAccessible::Controller),
                  QStringList{b.bar});
    }
}

// A screen reader moves a bar through its value; the bar clamps the value into
// its range and the readout beside it follows, as for the keys and the mouse.
TEST_F(WindowTest, AValueSetThroughTheScreenReaderMovesTheBarAndItsReadout) {
    Start();
    struct Case {
        int set, expected;
    };
    for (const Case c : {Case{7, 7}, Case{0, 1}, Case{11, 10}}) {
        SCOPED_TRACE(c.set);
        QAccessibleInterface* bar = InterfaceOf(Bar("GAIN2_BAR"));
        bar->valueInterface()->setCurrentValue(c.set);
        EXPECT_EQ(Bar("GAIN2_BAR")->value(), c.expected);
        EXPECT_EQ(bar->text(QAccessible::Value), QString::number(c.expected));
        EXPECT_EQ(InterfaceOf(Find<QWidget>("ST_3"))->text(QAccessible::Name),
                  QString::number(c.expected));
    }
    EXPECT_EQ(Readouts(), (std::vector<QString>{"100", "3", "10", "3"}));
}

// The rows of the dropped-down list that have the entry selected, closed or not.
QList<int> SelectedRows(QAccessibleInterface& list) {
    QAccessibleInterface* rows = list.child(0);
    EXPECT_NE(rows, nullptr);
    EXPECT_NE(rows->tableInterface(), nullptr);
    return rows->tableInterface()->selectedRows();
}

// The name follows the entry, and so does the selected row; the label stays
// what the list is labelled by.
TEST_F(WindowTest, AListsNameAndSelectedRowFollowItsEntryAndItsLabelStays) {
    Start();
    QAccessibleInterface* list = InterfaceOf(List("REVERSE_MENU"));
    EXPECT_EQ(SelectedRows(*list), QList<int>{0});
    List("REVERSE_MENU")->setCurrentIndex(1);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("ON"));
    EXPECT_EQ(list->text(QAccessible::Value), QStringLiteral("ON"));
    EXPECT_EQ(Related(*list, QAccessible::Label), QStringList{"Label2"});
    EXPECT_EQ(SelectedRows(*list), QList<int>{1});
    List("REVERSE_MENU")->setCurrentIndex(-1);
    EXPECT_EQ(list->text(QAccessible::Name), QString());
    EXPECT_EQ(list->text(QAccessible::Value), QString());
    EXPECT_EQ(Related(*list, QAccessible::Label), QStringList{"Label2"});
    EXPECT_EQ(SelectedRows(*list), QList<int>{});
}

// The dropped-down list is the list's child, so a screen reader can read its
// entries while it is open.
TEST_F(WindowTest, AListsOpenActionDropsItDownAndItsEntriesAreItsChild) {
    Start();
    form->show();
    QAccessibleInterface* list = InterfaceOf(List("FILTER_MENU"));
    ASSERT_EQ(list->childCount(), 1);
    QAccessibleInterface* entries = list->child(0);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->object(), static_cast<QObject*>(List("FILTER_MENU")->view()));
    EXPECT_EQ(list->indexOfChild(entries), 0);
    EXPECT_FALSE(list->state().expanded);
    list->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(List("FILTER_MENU")->view()->isVisible());
    EXPECT_TRUE(list->state().expanded);
    list->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(List("FILTER_MENU")->view()->isVisible());
}

// ---- The whole tree ----

QString RoleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Window:
            return "window";
        case QAccessible::Client:
            return "client";
        case QAccessible::Border:
            return "border";
        case QAccessible::Grouping:
            return "grouping";
        case QAccessible::StaticText:
            return "static text";
        case QAccessible::ComboBox:
            return "combo box";
        case QAccessible::ScrollBar:
            return "scroll bar";
        case QAccessible::Button:
            return "push button";
        case QAccessible::List:
            return "list";
        case QAccessible::ListItem:
            return "list item";
        default:
            return QStringLiteral("role %1").arg(static_cast<int>(role));
    }
}

// One line per node, indented by depth: role "name" [description] = value,
// and the labels and controllers a screen reader announces with it.
void Describe(QAccessibleInterface& iface, int depth, QStringList& lines) {
    QString line = QString(depth * 2, ' ') + RoleName(iface.role()) + " \"" +
                   iface.text(QAccessible::Name) + "\"";
    const QString description = iface.text(QAccessible::Description);
    if (!description.isEmpty()) {
        line += " [" + description + "]";
    }
    const QString value = iface.text(QAccessible::Value);
    if (!value.isEmpty()) {
        line += " = " + value;
    }
    if (QAccessibleValueInterface* range = iface.valueInterface()) {
        line += QStringLiteral(" (%1..%2)")
                    .arg(range->minimumValue().toString(), range->maximumValue().toString());
    }
    for (const QString& label : Related(iface, QAccessible::Label)) {
        line += " labelled-by " + label;
    }
    for (const QString& control : Related(iface, QAccessible::Labelled)) {
        line += " label-for " + control;
    }
    for (const QString& bar : Related(iface, QAccessible::Controller)) {
        line += " controlled-by " + bar;
    }
    for (const QString& readout : Related(iface, QAccessible::Controlled)) {
        line += " controller-for " + readout;
    }
    lines << line;
    for (int i = 0; i < iface.childCount(); ++i) {
        if (QAccessibleInterface* child = iface.child(i)) {
            Describe(*child, depth + 1, lines);
        }
    }
}

// Every control a keyboard can reach speaks a name; a bar's is what it sets,
// never only the value it holds, and a list, named by its entry, is labelled
// by what it chooses. The tree goes to the test's record (--gtest_output=xml).
TEST_F(WindowTest, EveryControlTheKeyboardReachesSaysWhatItIs) {
    Start();
    form->show();
    QAccessibleInterface* window = InterfaceOf(form.get());
    ASSERT_NE(window, nullptr);
    QStringList lines;
    Describe(*window, 0, lines);
    RecordProperty("tree", lines.join('\n').toStdString());
    int reached = 0;
    for (QWidget* control : form->findChildren<QWidget*>()) {
        if ((control->focusPolicy() & Qt::TabFocus) == 0 || !control->isVisible()) {
            continue;
        }
        SCOPED_TRACE(control->objectName().toStdString());
        ++reached;
        QAccessibleInterface* iface = InterfaceOf(control);
        const QString name = iface->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty());
        if (iface->role() == QAccessible::ComboBox) {
            EXPECT_EQ(Related(*iface, QAccessible::Label).size(), 1);
        } else {
            EXPECT_NE(name, iface->text(QAccessible::Value));
        }
        EXPECT_TRUE(lines.filter(" \"" + name + "\"").size() >= 1) << "in the tree";
    }
    EXPECT_EQ(reached, 11);  // three lists, four bars, four buttons
}

// ---- The keyboard ----

class ButtonKeysTest : public WindowTest {
  protected:
    // The simulated gyro on a pseudo-terminal that the settings file maps to COM3.
    void StartOnGyro() {
        gyro = std::make_unique<sim::SimulatedGyro>(sim::SimulatedGyroOptions{});
        WriteSettingsFile("[Vantorel Ver1.2]\nCommPort=3\n[Ports]\nCOM3=" + gyro->PathToOpen() +
                          "\n");
        Start();
        ASSERT_TRUE(link::LinkPort()->IsOpen());
        GiveTheLinkATimeOutNoExchangeReaches();
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        boxes.Clear();
        gyro->ClearLog();
    }

    void TearDown() override {
        WindowTest::TearDown();
        gyro.reset();
    }

    QWidget* Focused() const { return QApplication::focusWidget(); }

    void TabTo(const char* name) {
        for (int i = 0; i < 12 && Focused() != Find<QWidget>(name); ++i) {
            QTest::keyClick(Focused(), Qt::Key_Tab);
        }
        ASSERT_EQ(Focused(), Find<QWidget>(name));
    }

    std::unique_ptr<sim::SimulatedGyro> gyro;
};

link::TSettingsBlock Block(std::uint8_t flags, std::uint8_t limit, std::uint8_t gain1,
                           std::uint8_t gain2, std::uint8_t gain3) {
    return {link::HeaderByte, flags, limit, 0, gain1, gain2, gain3};
}

TEST_F(ButtonKeysTest, EachKeyThatPressesAButtonRunsAReadAgainstTheGyro) {
    StartOnGyro();
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        gyro->SetDataArea(sim::DataAreaWith(Block(0x12, 150, 1, 5, 10)));
        TabTo("READ_BTN");
        QTest::keyClick(Focused(), key);
        EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功"}));
        EXPECT_EQ(gyro->Received(), link::ByteString(1, static_cast<char>(link::ReadCommand)));
        EXPECT_EQ(ControlValues(), (std::vector<int>{1, 1, 150, 1, 5, 10}));
        EXPECT_EQ(Readouts(), (std::vector<QString>{"150", "1", "5", "10"}));
        EXPECT_EQ(Focused(), Button("READ_BTN"));
        // Back to other values, so that each key's read shows again.
        Bar("LIMIT_BAR")->setValue(100);
        Bar("GAIN1_BAR")->setValue(3);
        boxes.Clear();
        gyro->ClearLog();
    }
}

// Another key on a focused button does nothing, and a held key presses once.
TEST_F(ButtonKeysTest, OnlyAPressOfSpaceReturnOrEnterPressesAButton) {
    StartOnGyro();
    TabTo("READ_BTN");
    QTest::keyClick(Focused(), Qt::Key_A);
    QTest::keyClick(Focused(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyPress(Focused(), Qt::Key_Return, Qt::NoModifier);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(Focused(), &repeat);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功"}));
    EXPECT_EQ(gyro->Received(), link::ByteString(1, static_cast<char>(link::ReadCommand)));
}

// The focus mark is drawn only while the keyboard focus is on the button; a
// click with the mouse leaves the focus where it was, so the look under the
// mouse is the one it always was.
TEST_F(ButtonKeysTest, TheFocusMarkShowsOnlyWhileTheKeyboardIsOnTheButton) {
    StartOnGyro();
    QToolButton& read = *Button("READ_BTN");
    const QImage unfocused = read.grab().toImage();
    TabTo("READ_BTN");
    EXPECT_NE(read.grab().toImage(), unfocused);
    TabTo("RESET_BTN");
    EXPECT_EQ(read.grab().toImage(), unfocused);

    TabTo("GAIN1_BAR");
    QTest::mouseClick(&read, Qt::LeftButton);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功"}));
    EXPECT_EQ(Focused(), Bar("GAIN1_BAR"));
    EXPECT_FALSE(read.hasFocus());
}

}  // namespace
}  // namespace vantorel::testing
