#include "ui/layout/typing_limit.h"

#include <QEvent>
#include <QLineEdit>
#include <QObject>

#include <algorithm>

namespace {

// The typing limit of limitTypedText, kept on the edit as its child: it learns of an operator's
// change only afterwards (textEdited), so it remembers the text before each one.
class TypedTextLimit : public QObject {
public:
    TypedTextLimit(QLineEdit* edit, int maxChars)
        : QObject(edit), m_edit(edit), m_limit(maxChars), m_before(edit->text()) {
        // textEdited (operator changes only) arrives before textChanged, so m_before still holds
        // the text as it was before the change.
        connect(edit, &QLineEdit::textEdited, this, [this] { m_limit.hold(*m_edit, m_before); });
        // The edit's own text, not the signal's: a change this limit cuts is still announced
        // with its uncut text afterwards.
        connect(edit, &QLineEdit::textChanged, this, [this] { m_before = m_edit->text(); });
        // The program may set the text with the edit's signals blocked; every operator change
        // starts with one of the events below, so the text is taken afresh there too.
        edit->installEventFilter(this);
    }

    void setLimit(int maxChars) { m_limit.setMaxChars(maxChars); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::ContextMenu:
        case QEvent::Drop:
        case QEvent::FocusIn:
            m_before = m_edit->text();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit* m_edit;
    TypingLimit m_limit;
    QString m_before;
};

} // namespace

bool TypingLimit::fits(const QLineEdit& edit, qsizetype count) const {
    return m_maxChars <= 0 || edit.text().size() - edit.selectedText().size() + count <= m_maxChars;
}

std::optional<TypingLimit::Kept> TypingLimit::cut(const QString& before,
                                                  const QString& after) const {
    if (m_maxChars <= 0 || after.size() <= m_maxChars) {
        return std::nullopt;
    }
    // The change replaced a middle part of the text; keep the unchanged start and end and as
    // much of the new middle as fits.
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    const qsizetype added = after.size() - prefix - suffix;
    const qsizetype room = std::max<qsizetype>(0, m_maxChars - prefix - suffix);
    if (added <= room) {
        return std::nullopt;
    }
    const QString kept = after.mid(prefix, room);
    return Kept{after.left(prefix) + kept + after.right(suffix),
                static_cast<int>(prefix + kept.size())};
}

bool TypingLimit::hold(QLineEdit& edit, const QString& before) const {
    const std::optional<Kept> kept = cut(before, edit.text());
    if (!kept) {
        return false;
    }
    edit.setText(kept->text);
    edit.setCursorPosition(kept->cursor);
    return true;
}

void limitTypedText(QLineEdit* edit, int maxChars) {
    for (QObject* child : edit->children()) {
        if (auto* limit = dynamic_cast<TypedTextLimit*>(child)) {
            limit->setLimit(maxChars);
            return;
        }
    }
    new TypedTextLimit(edit, maxChars);
}
