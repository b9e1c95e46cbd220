#pragma once

#include "core/protocol/float_order.h"
#include "core/protocol/modbus_frame.h"
#include "panels/control_ids.h"
#include "panels/setpoint_model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The supply's Modbus address space as the program uses it: one row per coil and per float
// register pair, with the panel controls that drive it. The panel reads everything from here.

struct CoilEntry {
    std::uint16_t address;
    std::u16string_view label; // shown above the button
    int buttonId;
    std::u16string_view caption;
    int listId;
    bool readOnly; // only ever asked for (01H); its list offers " ? " alone
    bool enabled;  // false: button and list stay disabled
};

struct RegisterEntry {
    std::uint16_t address; // the first of the two registers, the one sent in the frame
    std::u16string_view label;
    std::u16string_view valueName;

    int readButtonId;
    std::u16string_view readCaption;
    float readBound;                // a read value is shown only when 0 <= value < readBound
    const char* readFormat;         // one "%.Nf" conversion; the line starts with "\r\n"
    const char* readFormatBelowTen; // replaces readFormat for values below 10, or null

    int writeButtonId; // 0: the value is only read
    std::u16string_view writeCaption;
    int sourceEditId;
    float writeMax;             // a larger value typed into the edit is cut to this
    const char* writeMaxFormat; // how the cut value is written into the edit
};

inline constexpr std::array<std::u16string_view, 3> kCoilChoices = {u"Off", u"On", u" ? "};
inline constexpr int kCoilChoiceOff = 0;
inline constexpr int kCoilChoiceOn = 1;
inline constexpr std::u16string_view kReadOnlyCoilChoice = u" ? ";

// clang-format off
inline constexpr std::array<CoilEntry, 11> kCoilMap = {{
    // address  label     button caption     list  readOnly enabled
    {0x0000, u"0000H", 1229, u"CV/CC",  1228, true,  true},
    {0x0001, u"0001H", 1207, u"ON/OFF", 1208, false, true},
    {0x0004, u"0004H", 1213, u"BEEP",   1212, false, true},
    {0x0005, u"0005H", 1215, u"LOCK",   1214, false, true},
    {0x0006, u"0006H", 1217, u"OVP",    1216, false, true},
    {0x0007, u"0007H", 1219, u"OCP",    1218, false, true},
    {0x0008, u"0008H", 1221, u"AUTO",   1220, false, false},
    {0x0009, u"0009H", 1223, u"LIST",   1222, false, false},
    {0x000A, u"000AH", 1225, u"SENSE",  1224, false, true},
    {0x000B, u"000BH", 1227, u"TRIG",   1226, false, false},
    {0x000C, u"000CH", 1231, u"EXIT",   1230, false, true},
}};

inline constexpr std::array<RegisterEntry, 6> kRegisterMap = {{
    {0x0000, u"0000H~0001H", u"output voltage",
     1157, u"VOUT1?", 62.0f, "\r\nVOUT1? %.2f", nullptr,
     0, u"", 0, 0.0f, nullptr},
    {0x0002, u"0002H~0003H", u"output current",
     1158, u"IOUT1?", 11.0f, "\r\nIOUT1? %.3f", nullptr,
     0, u"", 0, 0.0f, nullptr},
    {0x0004, u"0004H~0005H", u"voltage setting",
     1159, u"VSET1?", 62.0f, "\r\nVSET1? %.2f", "\r\nVSET1? 0%.2f",
     1153, u"Voltage SET", 1020, 61.0f, "%.2f"},
    {0x0006, u"0006H~0007H", u"current setting",
     1160, u"ISET1?", 11.0f, "\r\nISET1? %.3f", nullptr,
     1154, u"Current Set", 1021, 10.0f, "%.3f"},
    {0x0008, u"0008H~0009H", u"over-voltage protection setting",
     1161, u"OVP?", 62.0f, "\r\nOVP? %.2f", nullptr,
     1155, u"OVP", 1022, 61.0f, "%.2f"},
    {0x000A, u"000AH~000BH", u"over-current protection setting",
     1162, u"OCP?", 62.0f, "\r\nOCP? %.2f", nullptr,
     1156, u"OCP", 1023, 10.0f, "%.3f"},
}};
// clang-format on

// Each value edit of the panel and the setpoint it mirrors.
struct ValueEdit {
    int editId;
    Setpoint setpoint;
};
inline constexpr std::array<ValueEdit, 4> kValueEdits = {{
    {kIdPanelVoltageEdit, Setpoint::Voltage},
    {kIdPanelCurrentEdit, Setpoint::Current},
    {kIdPanelOvpEdit, Setpoint::Ovp},
    {kIdPanelOcpEdit, Setpoint::Ocp},
}};

// The RS485 ID as the terminal page reads its edit: the leading decimal digits after blanks, as
// the settings file's numbers are read ("12abc" gives 12). Nothing when no digit leads or the
// number lies outside 0..247: such an ID never reaches a bus (read as 0 it would be a broadcast).
std::optional<int> rs485IdOf(std::u16string_view text);

// Rows by control ID; null when no row has it.
const CoilEntry* findCoilByButton(int buttonId);
const RegisterEntry* findRegisterByReadButton(int buttonId);
const RegisterEntry* findRegisterByWriteButton(int buttonId);
const RegisterEntry* findRegisterByEdit(int editId);

// The frame a coil button sends for the selected list index: 0 switches off, 1 on, anything else
// asks (01H). A read-only coil always asks.
ModbusFrame buildCoilFrame(std::uint8_t slave, const CoilEntry& coil, int choice);

// The 10H frame that writes value in the given order; nothing for an invalid order or a register
// pair that is only read.
std::optional<ModbusFrame> buildValueWrite(std::uint8_t slave, const RegisterEntry& entry,
                                           float value, int order);

// The display line of a read value, e.g. "\r\nVOUT1? 12.00"; nothing when the value is not in
// [0, readBound) (NaN included). Numbers use a decimal point whatever the locale.
std::optional<std::u16string> formatReadLine(const RegisterEntry& entry, float value);
// The same for the data bytes of a reply; nothing for an invalid order.
std::optional<std::u16string> readDisplayLine(const RegisterEntry& entry, const FloatBytes& bytes,
                                              int order);

// The text put into an edit whose value exceeded writeMax ("61.00", "10.000"); empty for a pair
// that is only read.
std::u16string writeMaxText(const RegisterEntry& entry);
