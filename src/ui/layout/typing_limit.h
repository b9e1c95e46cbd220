#pragma once

#include <QString>

#include <optional>

class QLineEdit;

// How many characters the operator can type or paste into a single-line edit. A change that
// would leave the text longer than the limit keeps only as much of what it added as fits
// (possibly nothing), at the caret; what it deleted stays deleted. Text the program sets is
// never cut, so on a longer text the operator can only delete. A limit of 0 or less limits
// nothing.
class TypingLimit {
public:
    explicit TypingLimit(int maxChars = 0) : m_maxChars(maxChars) {}

    void setMaxChars(int maxChars) { m_maxChars = maxChars; }
    int maxChars() const { return m_maxChars; }

    // Whether `count` more typed characters fit into the edit, its selection being replaced.
    bool fits(const QLineEdit& edit, qsizetype count = 1) const;

    // What is left of an operator's change from `before` to `after`.
    struct Kept {
        QString text;
        int cursor; // just after the kept part of what was added
    };
    // std::nullopt when the change stands as it is: it fits, it only deleted, or it shortened a
    // longer text the program set.
    std::optional<Kept> cut(const QString& before, const QString& after) const;

    // Cuts the operator's change that turned `before` into the edit's text now; returns whether
    // anything was cut.
    bool hold(QLineEdit& edit, const QString& before) const;

private:
    int m_maxChars;
};

// Puts a typing limit on any single-line edit: every operator change (typing, pasting, input
// methods, drops) is held to maxChars characters. Calling it again changes the limit. An edit
// class of its own (SetpointEdit) uses TypingLimit directly instead.
void limitTypedText(QLineEdit* edit, int maxChars);
