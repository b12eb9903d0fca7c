#include "app/qt/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QWidget>

#include "app/qt/static_text.h"

namespace vantorel::app {
namespace {

// Marks the controls that get one of the interfaces below; controls of other
// windows keep Qt's own.
constexpr const char* kAccessibleKind = "vantorelAccessibleKind";
enum class Kind { Window = 1, Strip, List, Bar, Readout };

// The label whose buddy the control is (the strip's label, in the layout).
QLabel* LabelOf(const QWidget* control) {
    if (control == nullptr || control->parentWidget() == nullptr) {
        return nullptr;
    }
    const auto labels = control->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        if (label->buddy() == control) {
            return label;
        }
    }
    return nullptr;
}

// Each strip holds at most one bar and the readout it drives.
template <typename Control>
Control* InSameStrip(const QWidget& control) {
    if (control.parentWidget() == nullptr) {
        return nullptr;
    }
    return control.parentWidget()->findChild<Control*>(QString(), Qt::FindDirectChildrenOnly);
}

void AddRelation(QList<QPair<QAccessibleInterface*, QAccessible::Relation>>& relations,
                 QObject* other, QAccessible::Relation relation) {
    if (other != nullptr) {
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(other)) {
            relations.append({iface, relation});
        }
    }
}

// A list named after the system's convention (ListAccessibleName), with its
// entry as the value and the buddy label as its labelled-by relation. The
// dropped-down list is its one child, as in Qt's own.
class ListInterface : public QAccessibleWidget {
  public:
    explicit ListInterface(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return list()->currentText();
        }
        if (t == QAccessible::Name) {
            // The widget's own name is the buddy label's text.
            return ListAccessibleName(list()->currentText(), QAccessibleWidget::text(t));
        }
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == list()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = list()->view()->isVisible();
        return state;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (list()->view()->isVisible()) {
            list()->hidePopup();
        } else {
            list()->showPopup();
        }
    }

  private:
    QComboBox* list() const { return static_cast<QComboBox*>(object()); }
};

// A bar named by its label, with its position, range and step, and the readout
// that shows its position as the one control it drives.
class BarInterface : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit BarInterface(QScrollBar* bar) : QAccessibleWidget(bar, QAccessible::ScrollBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return QString::number(bar()->value());
        }
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant& value) override { bar()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return bar()->singleStep(); }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto relations = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Controlled) != 0) {
            AddRelation(relations, InSameStrip<TStaticText>(*bar()), QAccessible::Controlled);
        }
        return relations;
    }

  private:
    QScrollBar* bar() const { return static_cast<QScrollBar*>(object()); }
};

// A readout says its number, like any text on the window, and names the bar
// that drives it and the label of that bar, so that the number is heard with
// what it is the number of.
class ReadoutInterface : public QAccessibleWidget {
  public:
    explicit ReadoutInterface(QLabel* readout)
        : QAccessibleWidget(readout, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && readout()->accessibleName().isEmpty()) {
            return readout()->text();
        }
        return QAccessibleWidget::text(t);
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto relations = QAccessibleWidget::relations(match);
        QScrollBar* bar = InSameStrip<QScrollBar>(*readout());
        if ((match & QAccessible::Controller) != 0) {
            AddRelation(relations, bar, QAccessible::Controller);
        }
        if ((match & QAccessible::Label) != 0) {
            AddRelation(relations, LabelOf(bar), QAccessible::Label);
        }
        return relations;
    }

  private:
    QLabel* readout() const { return static_cast<QLabel*>(object()); }
};

// The dropped-down rows have the entry selected while the list is closed too,
// as they do while it is open, so that a screen reader finds it among them.
void KeepTheEntrySelectedInTheRows(QComboBox& list) {
    const auto selectEntry = [&list](int index) {
        QItemSelectionModel* rows = list.view()->selectionModel();
        if (index < 0) {
            rows->clearSelection();
        } else {
            rows->select(list.model()->index(index, list.modelColumn()),
                         QItemSelectionModel::ClearAndSelect);
        }
    };
    selectEntry(list.currentIndex());
    QObject::connect(&list, &QComboBox::currentIndexChanged, &list, selectEntry);
}

QAccessibleInterface* WindowControlInterface(const QString& /*className*/, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    switch (static_cast<Kind>(object->property(kAccessibleKind).toInt())) {
        // Qt's own roles for these, client and border, reach the platform as a
        // filler and as frames nested in the window.
        case Kind::Window:
            return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
        case Kind::Strip:
            return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
        case Kind::List:
            return new ListInterface(static_cast<QComboBox*>(object));
        case Kind::Bar:
            return new BarInterface(static_cast<QScrollBar*>(object));
        case Kind::Readout:
            return new ReadoutInterface(static_cast<QLabel*>(object));
    }
    return nullptr;
}

// Qt makes and keeps a control's interface the first time the control reports a
// change, which the layout's setters have done already; forgetting it lets the
// next query make ours.
void GiveInterface(QWidget& control, Kind kind) {
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&control)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
    control.setProperty(kAccessibleKind, static_cast<int>(kind));
}

void InstallInterfacesOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(&WindowControlInterface);
        return true;
    }();
    (void)installed;
}

// Space presses a focused button already; Return and Enter press it too.
class PressOnEnter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (!enter || !plain) {
            return false;
        }
        if (!key->isAutoRepeat()) {
            static_cast<QAbstractButton*>(watched)->click();
        }
        return true;
    }
};

}  // namespace

void MakeAccessible(QWidget& window) {
    InstallInterfacesOnce();
    GiveInterface(window, Kind::Window);
    for (QFrame* strip : window.findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        GiveInterface(*strip, Kind::Strip);
    }
    for (QComboBox* list : window.findChildren<QComboBox*>()) {
        GiveInterface(*list, Kind::List);
        KeepTheEntrySelectedInTheRows(*list);
    }
    for (QScrollBar* bar : window.findChildren<QScrollBar*>()) {
        // Not the scroll bars inside the lists' dropped-down views.
        if (LabelOf(bar) != nullptr) {
            GiveInterface(*bar, Kind::Bar);
        }
    }
    for (TStaticText* readout : window.findChildren<TStaticText*>()) {
        GiveInterface(*readout, Kind::Readout);
    }
    // Owned by the window (its Qt parent), which deletes it; the analyzer
    // cannot see Qt's ownership.
    // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
    auto* pressOnEnter = new PressOnEnter(&window);
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        button->installEventFilter(pressOnEnter);
    }
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

}  // namespace vantorel::app
