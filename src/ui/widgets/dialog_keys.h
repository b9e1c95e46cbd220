#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// The keyboard rule of the program's windows for Enter and Escape. Neither ever closes a window:
//  - Escape does nothing;
//  - Enter (Return or keypad Enter) on a focused push button presses it, once per key press (a
//    held key does not repeat it), as Space does;
//  - Enter in a control that takes it itself (a multi-line edit the operator can type into and
//    that wants Return: the builder marks the rows with kWantReturn) reaches that control;
//  - anywhere else Enter does nothing: no default button, no new line, no editingFinished.
// The rule covers a window or a panel and every widget in it, including those added later; other
// windows it owns (message boxes, a drop-down list's popup) keep their own keys.
class DialogKeys : public QObject {
public:
    // Puts `root` and everything in it under the rule, for as long as `root` lives. Installing it
    // again on the same root changes nothing; a panel under the rule inside a window under the
    // rule is fine too (the first to see a key handles it).
    static void install(QWidget* root);

    // Marks a multi-line edit as taking Enter itself (or not, the default).
    static void setWantsReturn(QWidget* edit, bool wants);
    // Whether Enter reaches `control` under the rule rather than being dropped or pressing it.
    static bool takesEnter(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DialogKeys(QWidget* root);
    void watch(QObject* object);
    bool covers(const QWidget* widget) const;

    QPointer<QWidget> m_root;
};
