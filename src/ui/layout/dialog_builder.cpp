#include "ui/layout/dialog_builder.h"

#include "ui/widgets/up_down_control.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The typing limit of LimitTypedText. An operator's change that would leave the text longer than
// the limit keeps only as much of what was typed or pasted as fits (possibly nothing); what was
// deleted stays deleted. Text the program sets is left alone.
class TypedTextLimit : public QObject {
public:
    TypedTextLimit(QLineEdit* edit, int maxChars)
        : QObject(edit), m_edit(edit), m_maxChars(maxChars), m_before(edit->text()) {
        // textEdited (operator changes only) arrives before textChanged, so m_before still holds
        // the text as it was before the change.
        connect(edit, &QLineEdit::textEdited, this, &TypedTextLimit::onEdited);
        // The edit's own text, not the signal's: a change this limit cuts is still announced
        // with its uncut text afterwards.
        connect(edit, &QLineEdit::textChanged, this, [this] { m_before = m_edit->text(); });
        // The program may set the text with the edit's signals blocked; every operator change
        // starts with one of the events below, so the text is taken afresh there too.
        edit->installEventFilter(this);
    }

    void setLimit(int maxChars) { m_maxChars = maxChars; }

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
    void onEdited(const QString& text) {
        if (text.size() <= m_maxChars) {
            return;
        }
        // The change replaced the middle of the old text; keep the old prefix and suffix.
        qsizetype prefix = 0;
        while (prefix < m_before.size() && prefix < text.size() &&
               m_before[prefix] == text[prefix]) {
            ++prefix;
        }
        qsizetype suffix = 0;
        while (suffix < m_before.size() - prefix && suffix < text.size() - prefix &&
               m_before[m_before.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
            ++suffix;
        }
        const qsizetype added = text.size() - prefix - suffix;
        const qsizetype room = std::max<qsizetype>(0, m_maxChars - prefix - suffix);
        if (added <= room) {
            return; // only deleted, or shortened a long text the program set
        }
        const QString inserted = text.mid(prefix, added).left(room);
        m_edit->setText(text.left(prefix) + inserted + text.right(suffix));
        m_edit->setCursorPosition(static_cast<int>(prefix + inserted.size()));
    }

    QLineEdit* m_edit;
    int m_maxChars;
    QString m_before;
};

// Where each control of a built dialog goes; lays them out again when the dialog is resized.
class DialogLayout : public QObject {
public:
    DialogLayout(QWidget* dialog, const DialogTemplate& tmpl, DialogBaseUnits natural)
        : QObject(dialog), m_dialog(dialog), m_width(tmpl.width), m_height(tmpl.height),
          m_natural(natural) {
        dialog->installEventFilter(this);
    }

    void add(QWidget* widget, const DialogControl& control) {
        m_controls.emplace_back(widget, control);
    }

    const std::vector<std::pair<QWidget*, DialogControl>>& controls() const { return m_controls; }

    // Units that fit the template into the dialog's current size, at most the font's own.
    DialogBaseUnits units() const {
        return {std::min(m_natural.cx, m_dialog->width() * 4.0 / std::max(1, m_width)),
                std::min(m_natural.cy, m_dialog->height() * 8.0 / std::max(1, m_height))};
    }

    void place() const {
        const DialogBaseUnits u = units();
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

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_dialog && event->type() == QEvent::Resize) {
            place();
        }
        return false;
    }

private:
    static bool hasOneLineCaption(const DialogControl& c) {
        return (c.kind == ControlKind::Static && !(c.style & kMultiline)) ||
               c.kind == ControlKind::Check || c.kind == ControlKind::Radio;
    }

    // A caption that the desktop's font makes wider than its box may run on into the free space
    // to its right: up to the next control on its line, or its frame's right edge.
    int captionRight(std::size_t index, const std::vector<QRect>& rects) const {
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

    QRect placeOf(const DialogControl& c, QWidget* widget, const DialogBaseUnits& u) const {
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

    QWidget* m_dialog;
    int m_width;
    int m_height;
    DialogBaseUnits m_natural;
    std::vector<std::pair<QWidget*, DialogControl>> m_controls;
};

// The accessible face of a built drop-down list: named by its label on every desktop, its
// selected item being its value. (Qt's own reports the selected item as the name on Unix desktops,
// so a list labelled by a button or a check box would be announced by its value alone.)
class LabelledComboAccessible : public QAccessibleWidget {
public:
    explicit LabelledComboAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Value || (t == QAccessible::Name && own.isEmpty())) {
            return combo()->isEditable() ? combo()->lineEdit()->text() : combo()->currentText();
        }
        return own;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view()->isVisible();
        s.editable = combo()->isEditable();
        return s;
    }

    // The list that drops down, then the edit field of an editable list.
    int childCount() const override { return combo()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == 0) {
            return QAccessible::queryAccessibleInterface(combo()->view());
        }
        if (index == 1 && combo()->isEditable()) {
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        }
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        if (child->object() == combo()->view()) {
            return 0;
        }
        return combo()->isEditable() && child->object() == combo()->lineEdit() ? 1 : -1;
    }

    // The list itself holds the focus for its edit field.
    QAccessibleInterface* focusChild() const override {
        return combo()->isEditable() ? child(1) : nullptr;
    }

    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
    }

    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (combo()->view()->isVisible()) {
            combo()->hidePopup();
        } else {
            combo()->showPopup();
        }
    }

private:
    QComboBox* combo() const { return qobject_cast<QComboBox*>(object()); }
};

QAccessibleInterface* builtControlAccessible(const QString& className, QObject* object) {
    auto* combo = qobject_cast<QComboBox*>(object);
    if (combo != nullptr && className == QLatin1String("QComboBox") &&
        combo->property("controlId").isValid()) {
        return new LabelledComboAccessible(combo);
    }
    return nullptr;
}

void installAccessibleFactory() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(&builtControlAccessible);
        installed = true;
    }
}

const DialogLayout* layoutOf(const QWidget* dialog) {
    for (const QObject* child : dialog->children()) {
        if (const auto* layout = dynamic_cast<const DialogLayout*>(child)) {
            return layout;
        }
    }
    return nullptr;
}

// A place on a dialog that the focus chain passes: a control, a page or panel built into the
// dialog, or a frame whose contents are read as one block.
struct ScreenItem {
    QWidget* widget;
    bool frame;
    std::vector<const ScreenItem*> inside; // a frame's contents

    QRect rect() const { return widget->geometry(); }
};

void collectStops(const QWidget* dialog, std::vector<QWidget*>& stops);

// The stops of one item: the control (or the widget it hands its focus to), a tab's bar and then
// its pages, the controls of a built page or panel.
void addStops(QWidget* widget, std::vector<QWidget*>& stops) {
    if (layoutOf(widget) != nullptr) {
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
    const DialogLayout* layout = layoutOf(dialog);
    if (layout == nullptr) {
        return;
    }
    // The dialog's own controls that can take the focus or hold controls that can, then the
    // pages and panels code built into it.
    std::vector<ScreenItem> items;
    for (const auto& [widget, c] : layout->controls()) {
        const bool frame = c.kind == ControlKind::Group;
        if (frame || c.kind == ControlKind::Tab || widget->focusPolicy() != Qt::NoFocus) {
            items.push_back({widget, frame, {}});
        }
    }
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->property("controlId").isValid() && layoutOf(child) != nullptr) {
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

QWidget* makeEdit(const DialogControl& c, QWidget* dialog) {
    if (c.style & kMultiline) {
        auto* edit = new QPlainTextEdit(dialog);
        edit->setReadOnly(c.style & kReadOnly);
        edit->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
        edit->setLineWrapMode((c.style & kNoWrap) ? QPlainTextEdit::NoWrap
                                                  : QPlainTextEdit::WidgetWidth);
        // Tab moves the focus, as in every dialog edit.
        edit->setTabChangesFocus(true);
        edit->setPlainText(QString::fromUtf8(c.caption));
        return edit;
    }
    auto* edit = new QLineEdit(QString::fromUtf8(c.caption), dialog);
    edit->setReadOnly(c.style & kReadOnly);
    if (c.style & kNumber) {
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    return edit;
}

QWidget* makeCombo(const DialogControl& c, QWidget* dialog) {
    auto* combo = new QComboBox(dialog);
    combo->setEditable(c.style & kEditable);
    if (combo->isEditable()) {
        combo->setInsertPolicy(QComboBox::NoInsert);
    }
    // The template's height includes the opened list: about 12 units for the closed box, the
    // rest for items of one character height (8 units) each.
    combo->setMaxVisibleItems(std::max(1, (c.h - 12) / 8));
    return combo;
}

QWidget* makeDefault(const DialogControl& c, QWidget* dialog) {
    const QString caption = QString::fromUtf8(c.caption);
    switch (c.kind) {
    case ControlKind::Static: {
        auto* label = new QLabel(caption, dialog);
        if (c.style & kMultiline) {
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        return label;
    }
    case ControlKind::Edit:
        return makeEdit(c, dialog);
    case ControlKind::Button: {
        auto* button = new QPushButton(caption, dialog);
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    }
    case ControlKind::Check:
        return new QCheckBox(caption, dialog);
    case ControlKind::Radio:
        return new QRadioButton(caption, dialog);
    case ControlKind::Combo:
        return makeCombo(c, dialog);
    case ControlKind::Group: {
        auto* group = new QGroupBox(caption, dialog);
        group->setFocusPolicy(Qt::NoFocus);
        return group;
    }
    case ControlKind::Tab:
        return new QTabWidget(dialog);
    case ControlKind::ListBox:
        return new QListWidget(dialog);
    case ControlKind::Spin:
        return new UpDownControl(dialog);
    case ControlKind::Separator: {
        auto* line = new QFrame(dialog);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    case ControlKind::StatusBar: {
        auto* bar = new QStatusBar(dialog);
        bar->setSizeGripEnabled(false);
        return bar;
    }
    }
    return nullptr;
}

} // namespace

DialogBaseUnits baseUnitsOf(const QFont& font) {
    const QFontMetricsF fm(font);
    const qreal width = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {width / 52.0, std::ceil(fm.height())};
}

QRect mapDialogRect(const DialogBaseUnits& units, int x, int y, int w, int h) {
    const int left = static_cast<int>(std::lround(x * units.cx / 4.0));
    const int top = static_cast<int>(std::lround(y * units.cy / 8.0));
    const int right = static_cast<int>(std::lround((x + w) * units.cx / 4.0));
    const int bottom = static_cast<int>(std::lround((y + h) * units.cy / 8.0));
    return QRect(left, top, right - left, bottom - top);
}

QWidget* buildDialog(const DialogTemplate& tmpl, QWidget* dialog, const ControlFactory& factory) {
    installAccessibleFactory();
    QFont font = QApplication::font();
    font.setPointSize(tmpl.pointSize);
    dialog->setFont(font);
    const DialogBaseUnits units = baseUnitsOf(font);
    dialog->setFixedSize(mapDialogRect(units, 0, 0, tmpl.width, tmpl.height).size());

    auto* layout = new DialogLayout(dialog, tmpl, units);
    for (const DialogControl& c : tmpl.controls) {
        QWidget* widget = factory ? factory(c, dialog) : nullptr;
        if (widget == nullptr) {
            widget = makeDefault(c, dialog);
        } else if (widget->parentWidget() != dialog) {
            widget->setParent(dialog);
        }
        widget->setProperty("controlId", c.id);
        if (c.id != kNoControlId) {
            widget->setObjectName(QStringLiteral("id%1").arg(c.id));
        }
        if (c.label != nullptr) {
            widget->setAccessibleName(QString::fromUtf8(c.label));
        }
        widget->setEnabled(!(c.style & kDisabled));
        // Hiding marks a child explicitly; the others follow the dialog when it is shown.
        widget->setVisible(!(c.style & kHidden));
        layout->add(widget, c);
    }
    layout->place();
    applyTabOrder(dialog);
    return dialog;
}

void applyTabOrder(QWidget* dialog) {
    std::vector<QWidget*> stops;
    collectStops(dialog, stops);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}

QWidget* findControl(const QWidget* dialog, int id) {
    if (dialog == nullptr || id == kNoControlId) {
        return nullptr;
    }
    return dialog->findChild<QWidget*>(QStringLiteral("id%1").arg(id), Qt::FindDirectChildrenOnly);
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

int controlIdOf(const QWidget* widget) {
    const QVariant id = widget ? widget->property("controlId") : QVariant();
    return id.isValid() ? id.toInt() : kNoControlId;
}
