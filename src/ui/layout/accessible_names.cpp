/*
 * Gives combo boxes that carry a controlId property an accessibility interface of their own. Once
 * the factory is installed, Qt offers it objects that need an interface; it answers for marked
 * combo boxes and returns nullptr for the rest. The interface keeps no copy of the combo's state:
 * its answers are read from the live widget, with the popup view and the edit field reported as
 * children.
 */
#include "ui/layout/accessible_names.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace {

// The accessible face of a built drop-down list: named by its label on every desktop, its
// selected item being its value.
class LabelledComboAccessible : public QAccessibleWidget {
public:
    explicit LabelledComboAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        // A name set on the widget wins; without one the shown text stands in, so an unlabelled
        // list showing "9600" is still announced as "9600".
        if (t == QAccessible::Value || (t == QAccessible::Name && own.isEmpty())) {
            return combo()->isEditable() ? combo()->lineEdit()->text() : combo()->currentText();
        }
        return own;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view()->isVisible();
        s.editable = combo()->isEditable();
        return s;
    }

    // The list that drops down, then the edit field of an editable list.
    int childCount() const override { return combo()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == 0) {
            return QAccessible::queryAccessibleInterface(combo()->view());
        }
        if (index == 1 && combo()->isEditable()) {
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        }
        return nullptr;
    }

    // Inverse of child(): 0 for the popup view, 1 for the edit field, -1 for null or anything
    // else. The two must change together with childCount().
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        if (child->object() == combo()->view()) {
            return 0;
        }
        return combo()->isEditable() && child->object() == combo()->lineEdit() ? 1 : -1;
    }

    // The list itself holds the focus for its edit field.
    QAccessibleInterface* focusChild() const override {
        return combo()->isEditable() ? child(1) : nullptr;
    }

    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
    }

    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (combo()->view()->isVisible()) {
            combo()->hidePopup();
        } else {
            combo()->showPopup();
        }
    }

private:
    QComboBox* combo() const { return qobject_cast<QComboBox*>(object()); }
};

// Qt tries the class names up an object's inheritance chain, so a QComboBox subclass can match
// here under its base's name. nullptr leaves the object to the other factories.
QAccessibleInterface* builtControlAccessible(const QString& className, QObject* object) {
    auto* combo = qobject_cast<QComboBox*>(object);
    if (combo != nullptr && className == QLatin1String("QComboBox") &&
        combo->property("controlId").isValid()) {
        return new LabelledComboAccessible(combo);
    }
    return nullptr;
}

} // namespace

void installAccessibleNames() {
    // buildDialog calls this for each dialog; the flag makes later calls do nothing.
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(&builtControlAccessible);
        installed = true;
    }
}
