/*
 * Creates the widgets of a control table and finds them again afterwards. buildDialog sets the
 * font and size first, then takes each row through the caller's factory or makeDefault, applies
 * the properties common to all kinds and hands the widget to a DialogLayout, which positions them
 * together once the table is done. The controlId property and the "id" object name set there are
 * what controlIdOf and findControl read later, so both sides must keep the same spelling.
 */
#include "ui/layout/dialog_builder.h"

#include "ui/layout/accessible_names.h"
#include "ui/layout/dialog_layout.h"
#include "ui/widgets/dialog_keys.h"
#include "ui/widgets/up_down_control.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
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
#include <QTabWidget>

#include <algorithm>

namespace {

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
        DialogKeys::setWantsReturn(edit, c.style & kWantReturn);
        edit->setPlainText(QString::fromUtf8(c.caption));
        return edit;
    }
    auto* edit = new QLineEdit(QString::fromUtf8(c.caption), dialog);
    edit->setReadOnly(c.style & kReadOnly);
    if (c.style & kNumber) {
        // The validator is the edit's child and is deleted with it. It filters typing and lets the
        // field be emptied; setText from code is not held to it.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    return edit;
}

// The number of visible items follows from the row height: h = 100 gives (100 - 12) / 8 = 11, and
// a row of 12 units or less still gets 1.
QWidget* makeCombo(const DialogControl& c, QWidget* dialog) {
    auto* combo = new QComboBox(dialog);
    combo->setEditable(c.style & kEditable);
    if (combo->isEditable()) {
        // An editable QComboBox would otherwise add the typed text to its list on Enter.
        combo->setInsertPolicy(QComboBox::NoInsert);
    }
    // The template's height includes the opened list: about 12 units for the closed box, the
    // rest for items of one character height (8 units) each.
    combo->setMaxVisibleItems(std::max(1, (c.h - 12) / 8));
    return combo;
}

// Every ControlKind has a case that returns a widget, and buildDialog uses the result untested, so
// a new kind needs its case here.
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
        // The framed controls are siblings of the box, so a group row placed after them would lie
        // on top and take their clicks.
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

QWidget* buildDialog(const DialogTemplate& tmpl, QWidget* dialog, const ControlFactory& factory) {
    installAccessibleNames();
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
            // setParent hides the widget it moves, so this has to come before the visibility is
            // set below.
            widget->setParent(dialog);
        }
        // Set even for kNoControlId, because the accessible factory recognises a built combo box
        // by this property. It precedes setAccessibleName, which can already make Qt ask for the
        // interface.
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
    // The layout's event filter reacts only to later resizes, so the first placement is explicit.
    // It comes before applyTabOrder, as the focus chain follows screen order.
    layout->place();
    applyTabOrder(dialog);
    return dialog;
}

QWidget* findControl(const QWidget* dialog, int id) {
    if (dialog == nullptr || id == kNoControlId) {
        return nullptr;
    }
    return dialog->findChild<QWidget*>(QStringLiteral("id%1").arg(id), Qt::FindDirectChildrenOnly);
}

// A null widget, one that was not built and a control built without an ID all give kNoControlId.
int controlIdOf(const QWidget* widget) {
    const QVariant id = widget ? widget->property("controlId") : QVariant();
    return id.isValid() ? id.toInt() : kNoControlId;
}
