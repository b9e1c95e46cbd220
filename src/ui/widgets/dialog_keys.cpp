/*
 * Applies the Enter and Escape rule through one event filter on a root widget and the widgets
 * below it. watch hooks those that exist, ChildAdded brings in later ones, and covers limits the
 * rule to the root's own window. Returning true from the filter swallows a key; false lets it go
 * on.
 */
#include "ui/widgets/dialog_keys.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

namespace {

constexpr char kWantsReturn[] = "wantsReturn";

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool isEditableMultiline(const QWidget* widget) {
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
        return !plain->isReadOnly();
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) {
        return !rich->isReadOnly();
    }
    return false;
}

} // namespace

DialogKeys::DialogKeys(QWidget* root) : QObject(root), m_root(root) {
    watch(root);
}

void DialogKeys::install(QWidget* root) {
    for (const QObject* child : root->children()) {
        // The class has no Q_OBJECT, so qobject_cast could not tell it from a plain QObject.
        if (dynamic_cast<const DialogKeys*>(child) != nullptr) {
            return;
        }
    }
    new DialogKeys(root);
}

void DialogKeys::setWantsReturn(QWidget* edit, bool wants) {
    edit->setProperty(kWantsReturn, wants);
}

bool DialogKeys::takesEnter(const QWidget* control) {
    return control != nullptr && isEditableMultiline(control) &&
           control->property(kWantsReturn).toBool();
}

void DialogKeys::watch(QObject* object) {
    // Key events go to the focused control first and reach the window only if it passes them
    // on, so the rule watches every widget, not only the window.
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) {
            watch(child);
        }
    }
}

bool DialogKeys::covers(const QWidget* widget) const {
    // A message box or popup parented inside the tree is a window of its own, so window() differs
    // and its keys pass.
    return widget != nullptr && !m_root.isNull() && widget->window() == m_root->window();
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // ChildAdded may come from inside the child's constructor, so its exact type is looked at
        // later, when a key arrives.
        if (child->isWidgetType()) {
            watch(child);
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (!covers(widget)) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        return true;
    }
    if (!isEnter(key->key()) || takesEnter(widget)) {
        return false;
    }
    auto* button = qobject_cast<QPushButton*>(widget);
    // Keypad Enter carries KeypadModifier, which must not count as a held modifier.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (button != nullptr && mods == Qt::NoModifier && !key->isAutoRepeat() &&
        button->isEnabled()) {
        button->click();
    }
    // Swallowed even when nothing was pressed, so that a dialog's default button never sees the
    // key.
    return true;
}
