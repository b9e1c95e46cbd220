#include "ui/widgets/setpoint_edit.h"

#include "core/protocol/text_commands.h"
#include "core/text/number_text.h"
#include "ui/qt_text.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

namespace {

// The characters that a passed key adds to the text; backspace and 0x10 add none.
bool inserts(char16_t ch) {
    return (ch >= u'0' && ch <= u'9') || ch == u'.';
}

} // namespace

SetpointEdit::SetpointEdit(QWidget* parent) : QLineEdit(parent) {
    // A plain edit takes no dropped text.
    setAcceptDrops(false);
}

void SetpointEdit::setLimit(float limit, int decimals) {
    m_limit = limit;
    m_decimals = decimals;
    m_hasLimit = true;
}

void SetpointEdit::setProgramText(const QString& text) {
    setEditText(this, text);
}

float SetpointEdit::value() const {
    return textToFloat(toU16View(text()));
}

char16_t SetpointEdit::typedChar(const QKeyEvent* event) {
    const int key = event->key();
    // Keys that edit or move without typing a character.
    if (key == Qt::Key_Delete || key == Qt::Key_Insert) {
        return 0;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) {
        // Ctrl with a letter types that letter's control character (Ctrl+C is 3, Ctrl+V 22), with
        // backspace the delete character; with any other key nothing.
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            return static_cast<char16_t>(key - Qt::Key_A + 1);
        }
        switch (key) {
        case Qt::Key_BracketLeft:
            return 0x1B;
        case Qt::Key_Backslash:
            return 0x1C;
        case Qt::Key_BracketRight:
            return 0x1D;
        case Qt::Key_Backspace:
            return 0x7F;
        default:
            return 0;
        }
    }
    const QString typed = event->text();
    return typed.isEmpty() ? 0 : typed.at(0).unicode();
}

void SetpointEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // The dialog's keys: they go to the window, not into the text.
        QLineEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    const char16_t ch = typedChar(event);
    if (ch == 0) {
        // Shift+Insert pastes: what it adds is held to the typing limit.
        runLimited([&] { QLineEdit::keyPressEvent(event); });
        return;
    }
    const QString typed = event->text();
    if (typed.size() > 1) {
        // Several characters in one event: each passes the filter on its own.
        for (QChar c : typed) {
            QKeyEvent one(event->type(), event->key(), event->modifiers(), QString(c));
            keyPressEvent(&one);
        }
        event->accept();
        return;
    }
    if (!acceptTypedChar(ch, toU16View(text())) || (inserts(ch) && !m_typingLimit.fits(*this))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SetpointEdit::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    if (commit.isEmpty()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // A composed text arrives as typed characters would: each one passes the filter.
    QString current = text();
    QString passed;
    for (QChar c : commit) {
        const char16_t ch = c.unicode();
        if (!inserts(ch) || !acceptTypedChar(ch, toU16View(current)) ||
            !m_typingLimit.fits(*this, passed.size() + 1)) {
            continue;
        }
        passed += c;
        current += c;
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(passed, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    event->accept();
}

void SetpointEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The edit's own context menu takes the focus only for a moment: the edit is not left.
    if (event->reason() == Qt::PopupFocusReason) {
        return;
    }
    const float value = this->value();
    if (m_hasLimit && value > m_limit) {
        setProgramText(toQString(formatSetpointValue(m_limit, m_decimals)));
    }
    emit editLeft(value);
}

void SetpointEdit::contextMenuEvent(QContextMenuEvent* event) {
    // Run the standard menu to its end here, so that a paste from it is held to the typing limit.
    // The menu is the edit's child: should the edit go while the menu is open, so does the menu.
    const QPointer<QMenu> menu(createStandardContextMenu());
    if (menu.isNull()) {
        return;
    }
    runLimited([&] { menu->exec(event->globalPos()); });
    delete menu.data();
    event->accept();
}

void SetpointEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the selection where the system has one.
    runLimited([&] { QLineEdit::mouseReleaseEvent(event); });
}

void SetpointEdit::runLimited(const std::function<void()>& change) {
    const QString before = text();
    const QPointer<SetpointEdit> alive(this);
    change();
    if (!alive.isNull()) {
        m_typingLimit.hold(*this, before);
    }
}
