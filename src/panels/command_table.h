#pragma once

#include <span>
#include <string>
#include <string_view>

// The supply's ASCII command set as the text command panel sends it: one button per command, the
// command word with its argument and exactly one line feed, nothing else.

enum class CommandArgument {
    kNone,      // fixed text
    kEditText,  // format's "%s" is the text of edit sourceId, as the edit holds it
    kListIndex, // format's "%d" is the selected index of list sourceId plus indexOffset
    kListText,  // listTexts[index] of list sourceId is the whole command
};

struct CommandDef {
    int buttonId;
    CommandArgument argument;
    std::u16string_view format;  // with at most one "%s" or "%d"; unused for kListText
    int sourceId = 0;            // the edit or list the argument comes from
    int indexOffset = 0;         // 1 for "SAV" and "RCL", whose items 1..5 sit at 0..4
    int queryFrom = -1;          // list index from which the query form is sent; -1: none
    std::u16string_view query{}; // the query form, without the line feed
    std::span<const std::u16string_view> listTexts{}; // kListText: command per index
};

// The 28 buttons of the panel, in the order of the control table of template 102.
std::span<const CommandDef> commandSet();
// The command of a button, or nullptr.
const CommandDef* findCommand(int buttonId);

// The complete command text: the composed command and one "\n". editText is used for kEditText,
// listIndex (the selection as the list reports it, -1 for none) for the list forms. A list index
// at or above queryFrom, or -1 (no selection), gives the query form; with no selection and no
// query form the result is empty and nothing is to be sent.
std::u16string composeCommand(const CommandDef& command, std::u16string_view editText,
                              int listIndex);

// The drop-down lists beside the buttons: items in the order they are added, and the selection
// after initialisation (-1: nothing selected, shown blank).
struct ListDef {
    int listId;
    std::span<const std::u16string_view> items;
    int selected;
};

// The 12 lists of the panel, in the order of the control table of template 102.
std::span<const ListDef> commandLists();
// The list with that ID, or nullptr.
const ListDef* findList(int listId);

// Shown instead of sending when the serial port is closed.
inline constexpr char16_t kPortClosedMessage[] = u"Serial Port Closed! Please Open Port!";
