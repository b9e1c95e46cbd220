#include "ui/layout/terminal_page_layout.h"

namespace {

using K = ControlKind;
constexpr int kNone = kNoControlId;

// A virtual port (a pseudo-terminal, a socat pair) has no fixed name to list, so outside
// Windows the port box takes a typed device path, and is wide enough for "/dev/ttyUSB0": it
// reaches on to just before the "ModBus RS485_ID:" box.
#ifdef _WIN32
constexpr std::uint32_t kPortListStyle = kNoStyle;
constexpr int kPortListWidth = 55;
#else
constexpr std::uint32_t kPortListStyle = kEditable;
constexpr int kPortListWidth = 74;
#endif

constexpr DialogControl kControls[] = {
    {kNone, K::Group, "SerialPort Setup", 7, 5, 290, 59, kNoStyle},
    {kNone, K::Static, "PORT:", 36, 22, 22, 8, kNoStyle},
    {kIdPortList, K::Combo, "", 64, 19, kPortListWidth, 30, kPortListStyle, "PORT:"},
    {kNone, K::Static, "BAUDRate:", 22, 41, 37, 8, kNoStyle},
    {kIdBaudList, K::Combo, "", 64, 39, 56, 75, kNoStyle, "BAUDRate:"},
    {kIdOpenClose, K::Button, "Open SerialPort", 137, 35, 57, 18, kNoStyle},
    {kIdModbusMode, K::Check, "ModBus RS485_ID:", 141, 19, 76, 10, kNoStyle},
    {kIdRs485Id, K::Edit, "", 222, 18, 28, 12, kNumber | kAutoHScroll, "ModBus RS485_ID:"},

    {kNone, K::Group, "Data Receive", 7, 65, 289, 231, kNoStyle},
    {kIdReceiveHex, K::Check, "Receive as Hex", 52, 75, 65, 10, kNoStyle},
    {kIdCommandHex, K::Check, "CmdHex", 188, 75, 43, 10, kNoStyle},
    {kIdReceiveDisplay, K::Edit, "", 12, 89, 143, 203, kMultiline | kVScroll, "Data Receive"},
    // No caption labels the command log: its label describes it.
    {kIdCommandLog, K::Edit, "", 161, 90, 133, 202, kMultiline | kVScroll, "Command log"},
    {kIdClearReceive, K::Button, "Clear Receive", 22, 301, 50, 14, kNoStyle},
    {kIdClearSend, K::Button, "Clear Send", 96, 301, 40, 14, kNoStyle},
    {kIdClearCount, K::Button, "Clear Cnt", 166, 301, 40, 14, kNoStyle},
    {kIdClearCommand, K::Button, "ClearCmd", 225, 301, 42, 14, kNoStyle},

    {kNone, K::Group, "Data Send", 7, 317, 291, 65, kNoStyle},
    {kIdSendEdit, K::Edit, "", 13, 327, 229, 52, kMultiline | kWantReturn | kVScroll, "Data Send"},
    {kIdSendHex, K::Check, "Send Hex", 249, 331, 43, 10, kNoStyle},
    {kIdSend, K::Button, "Send", 247, 351, 44, 21, kNoStyle},

    {kIdStatusBar, K::StatusBar, "", 0, 0, 0, 0, kNoStyle},
};

constexpr DialogTemplate kTemplate{129, 305, 397, 8, kControls};

} // namespace

const DialogTemplate& terminalPageLayout() {
    return kTemplate;
}
