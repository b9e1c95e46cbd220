#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <span>

// A window is described as a table of controls in dialog units, the way the program's windows
// were laid out originally. The builder turns a table into real widgets with the pixel positions
// that the window's font gives (a dialog unit is a quarter of the font's average character width
// horizontally and an eighth of its height vertically), so every window keeps its proportions on
// any font and screen density. Each created widget carries its control ID: objectName "id<ID>"
// and the dynamic property "controlId" (an int), so code and tests find controls by ID.

// What kind of widget a control row becomes.
enum class ControlKind : std::uint8_t {
    Static,    // QLabel; kMultiline: word-wrapped, top-left aligned
    Edit,      // QLineEdit; kMultiline: QPlainTextEdit
    Button,    // QPushButton; never a default button, Enter does not press it
    Check,     // QCheckBox, toggled by the click itself
    Radio,     // QRadioButton; radios of one dialog are exclusive, none checked at first
    Combo,     // QComboBox, a drop-down list; kEditable adds the edit field. h includes the list
    Group,     // QGroupBox used as a frame only: the controls inside are its siblings, not children
    Tab,       // QTabWidget; pages are added by the code that owns them
    ListBox,   // QListWidget
    Spin,      // UpDownControl (up_down_control.h): arrows only, tied to no edit
    Separator, // QFrame, a sunken horizontal line
    StatusBar, // QStatusBar along the dialog's bottom edge; the position in the row is ignored
};

// Style flags of a control row (bitwise or).
enum ControlStyle : std::uint32_t {
    kNoStyle = 0,
    kHidden = 1u << 0,      // created hidden
    kDisabled = 1u << 1,    // created disabled
    kMultiline = 1u << 2,   // Edit: several lines; Static: several lines, word-wrapped
    kReadOnly = 1u << 3,    // Edit: the operator cannot type into it
    kNumber = 1u << 4,      // Edit: only the digits 0-9 can be typed
    kAutoHScroll = 1u << 5, // Edit: scrolls horizontally instead of refusing characters
    kVScroll = 1u << 6,     // Edit (multi-line): vertical scroll bar
    kWantReturn = 1u << 7,  // Edit (multi-line): Enter starts a new line
    kEditable = 1u << 8,    // Combo: has an edit field the operator can type into
    kNoWrap = 1u << 9,      // Edit (multi-line): long lines are not wrapped
};

// Control ID of a control nobody addresses (labels, frames).
inline constexpr int kNoControlId = -1;

struct DialogControl {
    int id; // control ID, or kNoControlId
    ControlKind kind;
    const char* caption; // UTF-8; "" when the control has none
    int x, y, w, h;      // dialog units, relative to the dialog's client area
    std::uint32_t style; // ControlStyle flags
    // What a screen reader calls a control without a caption of its own (an edit, a list, a
    // spin): the caption that labels it on screen, spelled as there (a label, a check box, a
    // button or a frame beside or above it), or a short description where no caption does.
    // nullptr for a control its own caption names.
    const char* label = nullptr;
};

struct DialogTemplate {
    int id;            // template number
    int width, height; // client size in dialog units
    int pointSize;     // dialog font size; the family is the desktop's dialog font
    std::span<const DialogControl> controls;
};

// Pixels per 4 horizontal and per 8 vertical dialog units for a font.
struct DialogBaseUnits {
    double cx; // average character width: the width of "A".."Z" "a".."z" over 52
    double cy; // character height (ascent + descent + leading)
};

DialogBaseUnits baseUnitsOf(const QFont& font);
// Dialog units to pixels, each edge rounded to the nearest pixel.
QRect mapDialogRect(const DialogBaseUnits& units, int x, int y, int w, int h);

// Makes a control's widget instead of the builder's default for its kind (for example a numeric
// edit class); returns nullptr to let the builder create the default widget.
using ControlFactory = std::function<QWidget*(const DialogControl& control, QWidget* dialog)>;

// Fills `dialog` with the template: gives it the template's font and, at that font's base units,
// its client size as a fixed size, and creates every control as a direct child in table order
// (later rows lie above earlier ones), at its mapped rectangle, with its caption, ID, style flags
// and label (its accessible name), then puts the controls into the focus chain in screen order
// (ApplyTabOrder). Returns `dialog`.
//
// A dialog that its owner places into a smaller area (a page in a tab, a panel on a group box)
// may be resized freely (clear its fixed size first): its controls are then laid out again with
// base units shrunk per axis so that the whole template fits, never grown beyond the font's.
// Status bars always span the bottom edge.
QWidget* buildDialog(const DialogTemplate& tmpl, QWidget* dialog,
                     const ControlFactory& factory = {});

// Puts the controls of a built dialog into the focus chain in the order they are read on screen:
// line by line from the top, left to right within a line, and a frame's contents as one block
// where the frame lies (frames within frames alike). A tab's pages follow its tab; a page or
// panel built into the dialog by code is a block where it lies, after the controls of a frame it
// covers exactly. Hidden and disabled controls keep their places and are passed over while they
// are so. BuildDialog applies it to the dialog it builds; a window that builds pages or panels
// into itself afterwards applies it again once they are in place.
void applyTabOrder(QWidget* dialog);

// The control with that ID among the dialog's direct children (IDs are unique per template, not
// per program, so nested pages are not searched); nullptr if there is none.
QWidget* findControl(const QWidget* dialog, int id);

template <class W> W* controlAs(const QWidget* dialog, int id) {
    return qobject_cast<W*>(findControl(dialog, id));
}

// The control ID a widget was built with, or kNoControlId.
int controlIdOf(const QWidget* widget);

class QLineEdit;

// Limits what the operator can type or paste into a single-line edit to maxChars characters.
// Text the program sets is never cut; on a longer text the operator can only delete. A paste
// keeps as much as fits. Calling it again changes the limit.
void limitTypedText(QLineEdit* edit, int maxChars);
