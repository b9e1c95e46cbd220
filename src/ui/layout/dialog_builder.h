#pragma once

#include "ui/layout/dialog_template.h"
#include "ui/layout/dialog_units.h"
#include "ui/layout/tab_order.h"
#include "ui/layout/typing_limit.h"

#include <QWidget>

#include <functional>

// The builder turns a control table (dialog_template.h) into real widgets with the pixel
// positions that the window's font gives (dialog_units.h), so every window keeps its proportions
// on any font and screen density. Each created widget carries its control ID: objectName
// "id<ID>" and the dynamic property "controlId" (an int), so code and tests find controls by ID.
// This header also brings what the windows use with a built dialog: the focus chain
// (tab_order.h) and the typing limit (typing_limit.h).

// Makes a control's widget instead of the builder's default for its kind (for example a numeric
// edit class); returns nullptr to let the builder create the default widget.
using ControlFactory = std::function<QWidget*(const DialogControl& control, QWidget* dialog)>;

// Fills `dialog` with the template: gives it the template's font and, at that font's base units,
// its client size as a fixed size, and creates every control as a direct child in table order
// (later rows lie above earlier ones), at its mapped rectangle, with its caption, ID, style flags
// and label (its accessible name, accessible_names.h), then puts the controls into the focus
// chain in screen order (applyTabOrder). Returns `dialog`.
//
// A dialog that its owner places into a smaller area (a page in a tab, a panel on a group box)
// may be resized freely (clear its fixed size first): its controls are then laid out again with
// base units shrunk per axis so that the whole template fits, never grown beyond the font's.
// Status bars always span the bottom edge.
QWidget* buildDialog(const DialogTemplate& tmpl, QWidget* dialog,
                     const ControlFactory& factory = {});

// The control with that ID among the dialog's direct children (IDs are unique per template, not
// per program, so nested pages are not searched); nullptr if there is none.
QWidget* findControl(const QWidget* dialog, int id);

template <class W> W* controlAs(const QWidget* dialog, int id) {
    return qobject_cast<W*>(findControl(dialog, id));
}

// The control ID a widget was built with, or kNoControlId.
int controlIdOf(const QWidget* widget);
