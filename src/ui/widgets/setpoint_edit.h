#pragma once

#include "panels/setpoint_rules.h"
#include "ui/layout/typing_limit.h"

#include <QLineEdit>
#include <QString>

#include <functional>

class QContextMenuEvent;
class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;

// The numeric edit of the setpoints (and of the Modbus panel's values). Of the characters typed
// into it only digits, backspace, 0x10 and one decimal point reach it; every other character is
// dropped without a sound, Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z among them. Keys that type no
// character (arrows, Delete, Shift+Insert, Ctrl+Insert, Shift+Delete) and the context menu work
// as in any edit.
//
// Optionally it cuts its value to a limit when it loses the keyboard focus (setLimit), and it
// limits what the operator can type or paste to a number of characters (setTypedLimit, the
// TypingLimit of every edit); text the program sets is never cut.
class SetpointEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SetpointEdit(QWidget* parent = nullptr);

    // Leaving the edit with a value above `limit` replaces the text with the limit written with
    // `decimals` places ("%.2f" for 2, "%.3f" for 3); a value within the limit, an empty or a
    // non-numeric text stays as it is. Without a limit (the default) leaving changes nothing.
    void setLimit(float limit, int decimals);
    void setLimit(const SetpointDef& def) {
        setLimit(setpointFacts(def.setpoint).limit, setpointFacts(def.setpoint).decimals);
    }
    bool hasLimit() const { return m_hasLimit; }
    float limit() const { return m_limit; }
    int decimals() const { return m_decimals; }

    // At most maxChars characters can be typed or pasted (a change that would leave the text
    // longer keeps only what fits); 0, the default, means no limit. Use this rather than
    // limitTypedText on a SetpointEdit.
    void setTypedLimit(int maxChars) { m_typingLimit.setMaxChars(maxChars); }
    int typedLimit() const { return m_typingLimit.maxChars(); }

    // Sets the text as the program does: never cut by the typing limit, and with the edit's
    // signals blocked, so that no handler of the edit runs.
    void setProgramText(const QString& text);

    // The text as a setpoint: its leading numeric part, or 0.
    float value() const;

signals:
    // The edit lost the keyboard focus and the limit has been applied. value is the text as it
    // was read on leaving, before any cut to the limit; text() is the edit's text now.
    void editLeft(float value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Runs an operator's change (typing, pasting) and then cuts what it added beyond the typing
    // limit.
    void runLimited(const std::function<void()>& change);
    // The character a key types, as the classic edit receives it (Ctrl+letter gives the control
    // character); 0 when the key types none.
    static char16_t typedChar(const QKeyEvent* event);

    float m_limit = 0.0f;
    int m_decimals = 0;
    bool m_hasLimit = false;
    TypingLimit m_typingLimit;
};
