#pragma once

// The one conversion between Qt's strings and the UTF-16 text of the layers below (std::u16string
// and std::u16string_view hold the same code units as a QString, so nothing is re-encoded), and
// the one way the program sets a text the operator can also edit.

#include <QLineEdit>
#include <QSignalBlocker>
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

inline QString toQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A view of the string's own code units: valid only while `text` lives unchanged, so pass it on
// within the same expression or keep the QString.
inline std::u16string_view toU16View(const QString& text) {
    const QStringView view(text);
    return {view.utf16(), static_cast<std::size_t>(view.size())};
}

inline std::u16string toU16(const QString& text) {
    return text.toStdU16String();
}

// Sets a text the operator can also edit, without running the edit's own handlers (nothing
// echoes back, no limit or validation reacts). A null edit is passed over.
inline void setEditText(QLineEdit* edit, const QString& text) {
    if (edit != nullptr) {
        const QSignalBlocker block(edit);
        edit->setText(text);
    }
}
