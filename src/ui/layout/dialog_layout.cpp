/*
 * Keeps the controls of a dialog at the pixel rectangles their table rows ask for. The builder
 * registers each widget through add() and calls place() once; after that the event filter calls
 * place() whenever the dialog is resized. A pass derives the units from the current size, maps the
 * rows, and widens one-line captions where there is room.
 */
#include "ui/layout/dialog_layout.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace {

bool hasOneLineCaption(const DialogControl& c) {
    return (c.kind == ControlKind::Static && !(c.style & kMultiline)) ||
           c.kind == ControlKind::Check || c.kind == ControlKind::Radio;
}

} // namespace

DialogLayout::DialogLayout(QWidget* dialog, const DialogTemplate& tmpl, DialogBaseUnits natural)
    : QObject(dialog), m_dialog(dialog), m_width(tmpl.width), m_height(tmpl.height),
      m_natural(natural) {
    dialog->installEventFilter(this);
}

// Looks at direct children only, so the layout of a nested page is not found. The class has no
// Q_OBJECT, hence dynamic_cast.
const DialogLayout* DialogLayout::of(const QWidget* dialog) {
    for (const QObject* child : dialog->children()) {
        if (const auto* layout = dynamic_cast<const DialogLayout*>(child)) {
            return layout;
        }
    }
    return nullptr;
}

void DialogLayout::add(QWidget* widget, const DialogControl& control) {
    m_controls.emplace_back(widget, control);
}

// The axes shrink independently: a template 200 units wide with a natural cx of 7 gets min(7, 300
// * 4 / 200) = 6 in a dialog 300 pixels wide.
DialogBaseUnits DialogLayout::units() const {
    return {std::min(m_natural.cx, m_dialog->width() * 4.0 / std::max(1, m_width)),
            std::min(m_natural.cy, m_dialog->height() * 8.0 / std::max(1, m_height))};
}

void DialogLayout::place() const {
    const DialogBaseUnits u = units();
    // All rectangles must exist before a caption is widened, since captionRight compares it with
    // rows before and after it in the table.
    std::vector<QRect> rects;
    rects.reserve(m_controls.size());
    for (const auto& [widget, c] : m_controls) {
        rects.push_back(placeOf(c, widget, u));
    }
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        const auto& [widget, c] = m_controls[i];
        if (hasOneLineCaption(c)) {
            rects[i].setRight(std::max(rects[i].right(), captionRight(i, rects)));
        }
        widget->setGeometry(rects[i]);
    }
}

bool DialogLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_dialog && event->type() == QEvent::Resize) {
        place();
    }
    return false;
}

// QRect::right() is the last pixel inside: a caption at 10 with a hint of 80 wants 89, but a
// neighbour starting at 70 stops it at 68. Hidden neighbours count too. The result may lie left of
// the box's own edge, so place() takes the larger of the two.
int DialogLayout::captionRight(std::size_t index, const std::vector<QRect>& rects) const {
    const QRect& r = rects[index];
    const int wanted = r.left() + m_controls[index].first->sizeHint().width() - 1;
    int limit = m_dialog->width() - 1;
    for (std::size_t j = 0; j < rects.size(); ++j) {
        const QRect& o = rects[j];
        const ControlKind kind = m_controls[j].second.kind;
        if (j == index || kind == ControlKind::StatusBar) {
            continue;
        }
        if (kind == ControlKind::Group) {
            if (o.contains(r.topLeft())) {
                limit = std::min(limit, o.right() - 4);
            }
        } else if (o.left() > r.left() && o.top() <= r.bottom() && o.bottom() >= r.top()) {
            limit = std::min(limit, o.left() - 2);
        }
    }
    return std::min(wanted, limit);
}

QRect DialogLayout::placeOf(const DialogControl& c, QWidget* widget,
                            const DialogBaseUnits& u) const {
    QRect r = mapDialogRect(u, c.x, c.y, c.w, c.h);
    switch (c.kind) {
    case ControlKind::Combo:
        // The closed box is as high as the style needs; the rest of the row is the list.
        r.setHeight(widget->sizeHint().height());
        break;
    case ControlKind::Separator:
        r.setHeight(std::max(r.height(), 2));
        break;
    case ControlKind::StatusBar: {
        const int h = widget->sizeHint().height();
        r = QRect(0, m_dialog->height() - h, m_dialog->width(), h);
        break;
    }
    default:
        break;
    }
    return r;
}
