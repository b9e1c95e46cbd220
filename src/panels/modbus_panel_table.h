#pragma once

#include "core/protocol/float_order.h"
#include "core/protocol/modbus_frame.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/supply_registers.h"
#include "core/protocol/text_commands.h"
#include "panels/control_ids.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The supply's Modbus address space as the program uses it: one row per coil and per float
// register pair, with the panel controls that drive it. The panel reads everything from here.

// Each row names its controls; their captions and the address labels are the layout's
// (ui/layout/modbus_panel_layout.cpp).
struct CoilEntry {
    std::uint16_t address;
    int buttonId;
    int listId;
    bool readOnly; // only ever asked for (01H); its list offers " ? " alone
    bool enabled;  // false: button and list stay disabled
};

struct RegisterEntry {
    std::uint16_t address; // the first of the two registers, the one sent in the frame
    std::u16string_view valueName;

    int readButtonId;
    float readBound;                // a read value is shown only when 0 <= value < readBound
    const char* readFormat;         // one "%.Nf" conversion; the line starts with "\r\n"
    const char* readFormatBelowTen; // replaces readFormat for values below 10, or null

    int writeButtonId; // 0: the value is only read
    int sourceEditId;
    std::optional<Setpoint> setpoint; // the setpoint a write sets; none for a value only read

    // A larger value typed into the edit is cut to the setpoint's limit; 0 for a value only read.
    float writeMax() const { return setpoint ? setpointFacts(*setpoint).limit : 0.0f; }
};

inline constexpr std::array<std::u16string_view, 3> kCoilChoices = {u"Off", u"On", u" ? "};
inline constexpr int kCoilChoiceOff = 0;
inline constexpr int kCoilChoiceOn = 1;
inline constexpr std::u16string_view kReadOnlyCoilChoice = u" ? ";

// clang-format off
inline constexpr std::array<CoilEntry, 11> kCoilMap = {{
    // address     button                 list                readOnly enabled
    {kCoilMode,    kIdPanelModeButton,    kIdPanelModeList,    true,  true},
    {kCoilOutput,  kIdPanelOutputButton,  kIdPanelOutputList,  false, true},
    {kCoilBeep,    kIdPanelBeepButton,    kIdPanelBeepList,    false, true},
    {kCoilLock,    kIdPanelLockButton,    kIdPanelLockList,    false, true},
    {kCoilOvpOn,   kIdPanelOvpOnButton,   kIdPanelOvpOnList,   false, true},
    {kCoilOcpOn,   kIdPanelOcpOnButton,   kIdPanelOcpOnList,   false, true},
    {kCoilAuto,    kIdPanelAutoButton,    kIdPanelAutoList,    false, false},
    {kCoilList,    kIdPanelListButton,    kIdPanelListList,    false, false},
    {kCoilSense,   kIdPanelSenseButton,   kIdPanelSenseList,   false, true},
    {kCoilTrigger, kIdPanelTriggerButton, kIdPanelTriggerList, false, false},
    {kCoilExit,    kIdPanelExitButton,    kIdPanelExitList,    false, true},
}};

inline constexpr std::array<RegisterEntry, 6> kRegisterMap = {{
    {kRegisterVoltageOut, u"output voltage",
     kIdPanelReadVoltageOut, kVoltageReadBound, "\r\nVOUT1? %.2f", nullptr,
     0, 0, std::nullopt},
    {kRegisterCurrentOut, u"output current",
     kIdPanelReadCurrentOut, kCurrentReadBound, "\r\nIOUT1? %.3f", nullptr,
     0, 0, std::nullopt},
    {kRegisterVoltageSet, u"voltage setting",
     kIdPanelReadVoltageSet, kVoltageReadBound, "\r\nVSET1? %.2f", "\r\nVSET1? 0%.2f",
     kIdPanelWriteVoltage, kIdPanelVoltageEdit, Setpoint::Voltage},
    {kRegisterCurrentSet, u"current setting",
     kIdPanelReadCurrentSet, kCurrentReadBound, "\r\nISET1? %.3f", nullptr,
     kIdPanelWriteCurrent, kIdPanelCurrentEdit, Setpoint::Current},
    {kRegisterOvp, u"over-voltage protection setting",
     kIdPanelReadOvp, kVoltageReadBound, "\r\nOVP? %.2f", nullptr,
     kIdPanelWriteOvp, kIdPanelOvpEdit, Setpoint::Ovp},
    // The panel takes over-current readings up to the volts' bound and shows two decimals.
    {kRegisterOcp, u"over-current protection setting",
     kIdPanelReadOcp, kVoltageReadBound, "\r\nOCP? %.2f", nullptr,
     kIdPanelWriteOcp, kIdPanelOcpEdit, Setpoint::Ocp},
}};
// clang-format on

// The operator's choice of float byte order: one radio button per order.
struct FloatOrderChoice {
    int index;
    int radioId;
};

inline constexpr std::array<FloatOrderChoice, 4> kFloatOrderChoices = {{
    {kOrderDCBA, kIdPanelOrderDcba},
    {kOrderABCD, kIdPanelOrderAbcd},
    {kOrderCDAB, kIdPanelOrderCdab},
    {kOrderBADC, kIdPanelOrderBadc},
}};

// A setpoint's pair is the one its facts name.
static_assert(
    [] {
        for (const RegisterEntry& entry : kRegisterMap)
            if (entry.setpoint && entry.address != setpointFacts(*entry.setpoint).registerPair)
                return false;
        return true;
    }(),
    "a register row writes the pair of its setpoint");

// Each value edit of the panel and the setpoint it mirrors, from the rows that write one.
struct ValueEdit {
    int editId;
    Setpoint setpoint;
};
inline constexpr std::array<ValueEdit, kAllSetpoints.size()> kValueEdits = [] {
    std::array<ValueEdit, kAllSetpoints.size()> edits{};
    std::size_t count = 0;
    for (const RegisterEntry& entry : kRegisterMap)
        if (entry.setpoint)
            edits[count++] = {entry.sourceEditId, *entry.setpoint};
    return edits;
}();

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

// The text put into an edit whose value exceeded writeMax(), in the setpoint's format ("61.00",
// "10.000"); empty for a pair that is only read.
std::u16string writeMaxText(const RegisterEntry& entry);
