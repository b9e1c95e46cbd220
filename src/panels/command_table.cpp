/*
 * Holds the text panel's buttons and drop-down lists as constant tables and composes the command a
 * button sends. A caller looks up the button's CommandDef, fetches the edit text or list index
 * that its sourceId names, and passes both to composeCommand. That function picks the fixed, edit,
 * list or query form and hands the words to composeTextCommand. The spans returned here view
 * static tables, so they stay valid for the whole run.
 */
#include "panels/command_table.h"

#include "core/protocol/setpoint.h"
#include "core/protocol/text_commands.h"
#include "panels/control_ids.h"

#include <array>

namespace {

using A = CommandArgument;

// List items. The on/off lists of EXON, SOUT, OCP, OVP and SENSE carry a third item " ? " like the
// OUT list, so that their buttons' query forms can be chosen.
constexpr std::u16string_view kOffOn[] = {u"Off", u"On"};
// The query item sits at index 2, which must agree with the queryFrom of 2 in the commands that
// use this list.
constexpr std::u16string_view kOffOnQuery[] = {u"Off", u"On", u" ? "};
constexpr std::u16string_view kOneToFive[] = {u"1", u"2", u"3", u"4", u"5"};
constexpr std::u16string_view kRange[] = {u" A", u"mA", u"?"};
constexpr std::u16string_view kAnalog[] = {u"0", u"1", u"2", u"3", u"?"};

// The last field is the initial selection. The range and analog lists start on their "?" item (2
// and 4), so pressing those buttons untouched only queries; the sense list starts with no
// selection, which also gives its query.
constexpr std::array<ListDef, 12> kLists = {{
    {kIdListSense, kOffOnQuery, -1},
    {kIdListBeep, kOffOn, 0},
    {kIdListLock, kOffOn, 0},
    {kIdListExon, kOffOnQuery, 0},
    {kIdListSav, kOneToFive, 0},
    {kIdListRcl, kOneToFive, 0},
    {kIdListSout, kOffOnQuery, 0},
    {kIdListOut, kOffOnQuery, 0},
    {kIdListOcpOnOff, kOffOnQuery, 0},
    {kIdListOvpOnOff, kOffOnQuery, 0},
    {kIdListRange, kRange, 2},
    {kIdListAnal, kAnalog, 4},
}};

// Indexed like the first two items of kRange: " A" at 0 sends "CURRENT A" and "mA" at 1 sends
// "CURRENT MA". The third item has no entry, because queryFrom catches index 2 first.
constexpr std::u16string_view kRangeTexts[] = {u"CURRENT A", u"CURRENT MA"};

// Fields left out take their defaults: no offset and no query form. The numbers after a list ID
// are indexOffset and queryFrom, so a row that needs a query must spell out the offset of 0 as
// well.
constexpr std::array<CommandDef, 28> kCommands = {{
    {kIdButtonVset, A::kEditText, setpointFacts(Setpoint::Voltage).setCommand, kIdEditVoltage},
    {kIdButtonIset, A::kEditText, setpointFacts(Setpoint::Current).setCommand, kIdEditCurrent},
    {kIdButtonVsetQuery, A::kNone, kQueryVoltageSet},
    {kIdButtonVoutQuery, A::kNone, kQueryVoltageOut},
    {kIdButtonIsetQuery, A::kNone, kQueryCurrentSet},
    {kIdButtonIoutQuery, A::kNone, kQueryCurrentOut},
    {kIdButtonOvp, A::kEditText, setpointFacts(Setpoint::Ovp).setCommand, kIdEditOvp},
    {kIdButtonOvpQuery, A::kNone, kQueryOvp},
    {kIdButtonOcp, A::kEditText, setpointFacts(Setpoint::Ocp).setCommand, kIdEditOcp},
    {kIdButtonOcpQuery, A::kNone, kQueryOcp},
    {kIdButtonPowerQuery, A::kNone, kQueryPower},
    {kIdButtonModeQuery, A::kNone, kQueryMode},
    {kIdButtonSense, A::kListIndex, u"SENSE:%d", kIdListSense, 0, 2, u"SENSE?"},
    {kIdButtonBeep, A::kListIndex, u"BEEP%d", kIdListBeep},
    {kIdButtonLock, A::kListIndex, u"LOCK%d", kIdListLock},
    {kIdButtonExon, A::kListIndex, u"EXON:%d", kIdListExon, 0, 2, u"EXON?"},
    {kIdButtonSav, A::kListIndex, u"SAV%d", kIdListSav, 1},
    {kIdButtonRcl, A::kListIndex, u"RCL%d", kIdListRcl, 1},
    {kIdButtonSout, A::kListIndex, u"SOUT:%d", kIdListSout, 0, 2, u"SOUT?"},
    {kIdButtonOut, A::kListIndex, kCommandOutput, kIdListOut, 0, 2, u"OUT?"},
    {kIdButtonOcpOnOff, A::kListIndex, u"OCP%d", kIdListOcpOnOff, 0, 2, u"OCP?"},
    {kIdButtonOvpOnOff, A::kListIndex, u"OVP%d", kIdListOvpOnOff, 0, 2, u"OVP?"},
    {kIdButtonRange, A::kListText, u"", kIdListRange, 0, 2, u"CURRENT?", kRangeTexts},
    {kIdButtonAnal, A::kListIndex, u"ANALOGE%d", kIdListAnal, 0, 4, u"ANALOGE?"},
    {kIdButtonIdn, A::kNone, kQueryIdentification},
    {kIdButtonStatus, A::kNone, kQueryStatus},
    {kIdButtonOutOn, A::kNone, kCommandOutputOn},
    {kIdButtonOutOff, A::kNone, kCommandOutputOff},
}};

// "%d" without leading zeros or plus sign.
std::u16string decimal(long long value) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest long long,
    // whose positive counterpart does not fit the signed type.
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    std::u16string digits;
    // Digits come out lowest first and are put in front. The body runs at least once, so 0 gives
    // "0" and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits.insert(digits.begin(), u'-');
    return digits;
}

} // namespace

std::span<const CommandDef> commandSet() {
    return kCommands;
}

const CommandDef* findCommand(int buttonId) {
    for (const CommandDef& command : kCommands)
        if (command.buttonId == buttonId)
            return &command;
    return nullptr;
}

std::span<const ListDef> commandLists() {
    return kLists;
}

const ListDef* findList(int listId) {
    for (const ListDef& list : kLists)
        if (list.listId == listId)
            return &list;
    return nullptr;
}

std::u16string composeCommand(const CommandDef& command, std::u16string_view editText,
                              int listIndex) {
    switch (command.argument) {
    case CommandArgument::kNone:
        return composeTextCommand(command.format);
    case CommandArgument::kEditText:
        return composeTextCommand(command.format, editText);
    case CommandArgument::kListIndex:
    case CommandArgument::kListText:
        break;
    }
    const bool hasQuery = command.queryFrom >= 0;
    // Indexes from queryFrom upwards ask instead of set. For "EXON:%d" with queryFrom 2, index 1
    // sends "EXON:1", while 2 and -1 both send "EXON?".
    if (listIndex < 0 || (hasQuery && listIndex >= command.queryFrom)) {
        // Without a selection only a query says something the operator did not choose.
        if (!hasQuery)
            return {};
        return composeTextCommand(command.query);
    }
    if (command.argument == CommandArgument::kListText) {
        // An index beyond the texts gives an empty command, so a list longer than its table cannot
        // read past the end.
        if (static_cast<std::size_t>(listIndex) >= command.listTexts.size())
            return {};
        return composeTextCommand(command.listTexts[static_cast<std::size_t>(listIndex)]);
    }
    // The offset turns a list position into the number the command carries: "SAV%d" with index 0
    // and offset 1 becomes "SAV1". The sum is formed in long long, so it cannot overflow int.
    return composeTextCommand(command.format,
                              decimal(static_cast<long long>(listIndex) + command.indexOffset));
}
