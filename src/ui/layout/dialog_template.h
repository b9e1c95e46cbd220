#pragma once

#include <cstdint>
#include <span>

// A window is described as a table of controls in dialog units, the way the program's windows
// were laid out originally; dialog_builder.h turns a table into widgets. This header holds the
// table types only, so that the tables themselves need no widget headers.

// What kind of widget a control row becomes.
enum class ControlKind : std::uint8_t {
    Static,    // QLabel; kMultiline: word-wrapped, top-left aligned
    Edit,      // QLineEdit; kMultiline: QPlainTextEdit
    Button,    // QPushButton; never a default button (what Enter does: dialog_keys.h)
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
    kWantReturn = 1u << 7,  // Edit (multi-line): Enter starts a new line (see dialog_keys.h)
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
