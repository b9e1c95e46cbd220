#include "ui/layout/tab_order.h"

#include "ui/layout/dialog_layout.h"

#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// A place on a dialog that the focus chain passes: a control, a page or panel built into the
// dialog, or a frame whose contents are read as one block.
struct ScreenItem {
    QWidget* widget;
    bool frame;
    std::vector<const ScreenItem*> inside; // a frame's contents

    QRect rect() const { return widget->geometry(); }
};

void collectStops(const QWidget* dialog, std::vector<QWidget*>& stops);

// A control that takes no focus itself but holds one that does (a status bar with a check box).
bool holdsFocusable(const QWidget* control) {
    for (const QWidget* inner : control->findChildren<QWidget*>()) {
        if (inner->focusPolicy() != Qt::NoFocus)
            return true;
    }
    return false;
}

// The stops of one item: the control (or the widget it hands its focus to), a tab's bar and then
// its pages, the controls of a built page or panel.
void addStops(QWidget* widget, std::vector<QWidget*>& stops) {
    if (DialogLayout::of(widget) != nullptr) {
        collectStops(widget, stops);
    } else if (auto* tab = qobject_cast<QTabWidget*>(widget)) {
        stops.push_back(tab->tabBar());
        for (int i = 0; i < tab->count(); ++i) {
            addStops(tab->widget(i), stops);
        }
    } else if (widget->focusPolicy() != Qt::NoFocus) {
        while (widget->focusProxy() != nullptr) {
            widget = widget->focusProxy();
        }
        stops.push_back(widget);
    } else {
        // A page laid out by code (the Monitor tab), or a control holding one added by code: its
        // controls in its own focus order.
        for (QWidget* next = widget->nextInFocusChain(); next != widget;
             next = next->nextInFocusChain()) {
            if (widget->isAncestorOf(next) && next->focusPolicy() != Qt::NoFocus &&
                next->focusProxy() == nullptr) {
                stops.push_back(next);
            }
        }
    }
}

// Items in reading order: lines from the top, each line left to right. An item that begins below
// the bottom of an item of the current line begins the next line; ties keep their given order.
std::vector<const ScreenItem*> readingOrder(std::vector<const ScreenItem*> items) {
    std::stable_sort(items.begin(), items.end(), [](const ScreenItem* a, const ScreenItem* b) {
        return a->rect().top() < b->rect().top();
    });
    const auto byLeft = [](const ScreenItem* a, const ScreenItem* b) {
        return a->rect().left() < b->rect().left();
    };
    std::size_t lineStart = 0;
    int lineBottom = INT_MAX;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QRect r = items[i]->rect();
        if (r.top() > lineBottom) {
            std::stable_sort(items.begin() + lineStart, items.begin() + i, byLeft);
            lineStart = i;
            lineBottom = INT_MAX;
        }
        lineBottom = std::min(lineBottom, r.bottom());
    }
    std::stable_sort(items.begin() + lineStart, items.end(), byLeft);
    return items;
}

void addItemStops(const ScreenItem& item, std::vector<QWidget*>& stops) {
    if (!item.frame) {
        addStops(item.widget, stops);
        return;
    }
    for (const ScreenItem* inner : readingOrder(item.inside)) {
        addItemStops(*inner, stops);
    }
}

void collectStops(const QWidget* dialog, std::vector<QWidget*>& stops) {
    const DialogLayout* layout = DialogLayout::of(dialog);
    if (layout == nullptr) {
        return;
    }
    // The dialog's own controls that can take the focus or hold controls that can, then the
    // pages and panels code built into it.
    std::vector<ScreenItem> items;
    for (const auto& [widget, c] : layout->controls()) {
        const bool frame = c.kind == ControlKind::Group;
        if (frame || c.kind == ControlKind::Tab || widget->focusPolicy() != Qt::NoFocus ||
            holdsFocusable(widget)) {
            items.push_back({widget, frame, {}});
        }
    }
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->property("controlId").isValid() && DialogLayout::of(child) != nullptr) {
            items.push_back({child, false, {}});
        }
    }
    // Each item lies in the smallest frame that holds its centre and is larger than it.
    const auto area = [](const QRect& r) { return static_cast<long long>(r.width()) * r.height(); };
    std::vector<const ScreenItem*> top;
    for (ScreenItem& item : items) {
        ScreenItem* holder = nullptr;
        for (ScreenItem& frame : items) {
            if (frame.frame && &frame != &item && area(frame.rect()) > area(item.rect()) &&
                frame.rect().contains(item.rect().center()) &&
                (holder == nullptr || area(frame.rect()) < area(holder->rect()))) {
                holder = &frame;
            }
        }
        (holder != nullptr ? holder->inside : top).push_back(&item);
    }
    for (const ScreenItem* item : readingOrder(top)) {
        addItemStops(*item, stops);
    }
}

} // namespace

void applyTabOrder(QWidget* dialog) {
    std::vector<QWidget*> stops;
    collectStops(dialog, stops);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}
