#pragma once

#include "ui/layout/dialog_template.h"
#include "ui/layout/dialog_units.h"

#include <QObject>

#include <utility>
#include <vector>

class QWidget;

// Where each control of a built dialog goes. It lives on the dialog (as its child) and lays the
// controls out again whenever the dialog is resized: at the font's own base units, or shrunk per
// axis so that the whole template fits a smaller dialog. It is also how a built dialog is told
// from any other widget, and the list of its controls in table order.
class DialogLayout : public QObject {
public:
    DialogLayout(QWidget* dialog, const DialogTemplate& tmpl, DialogBaseUnits natural);

    // The layout of a built dialog, or nullptr for a widget the builder did not fill.
    static const DialogLayout* of(const QWidget* dialog);

    void add(QWidget* widget, const DialogControl& control);
    const std::vector<std::pair<QWidget*, DialogControl>>& controls() const { return m_controls; }

    // Units that fit the template into the dialog's current size, at most the font's own.
    DialogBaseUnits units() const;
    // Puts every control at its rectangle for the current units.
    void place() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A caption that the desktop's font makes wider than its box may run on into the free space
    // to its right: up to the next control on its line, or its frame's right edge.
    int captionRight(std::size_t index, const std::vector<QRect>& rects) const;
    QRect placeOf(const DialogControl& c, QWidget* widget, const DialogBaseUnits& u) const;

    QWidget* m_dialog;
    int m_width;
    int m_height;
    DialogBaseUnits m_natural;
    std::vector<std::pair<QWidget*, DialogControl>> m_controls;
};
