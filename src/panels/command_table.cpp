#include "panels/command_table.h"

#include "core/protocol/text_commands.h"

#include <array>

namespace {

using A = CommandArgument;

// List items. The on/off lists of EXON, SOUT, OCP, OVP and SENSE carry a third item " ? " like the
// OUT list, so that their buttons' query forms can be chosen.
constexpr std::u16string_view kOffOn[] = {u"Off", u"On"};
constexpr std::u16string_view kOffOnQuery[] = {u"Off", u"On", u" ? "};
constexpr std::u16string_view kOneToFive[] = {u"1", u"2", u"3", u"4", u"5"};
constexpr std::u16string_view kRange[] = {u" A", u"mA", u"?"};
constexpr std::u16string_view kAnalog[] = {u"0", u"1", u"2", u"3", u"?"};

constexpr std::array<ListDef, 12> kLists = {{
    {1047, kOffOnQuery, -1}, // SENSE
    {1011, kOffOn, 0},       // BEEP
    {1007, kOffOn, 0},       // LOCK
    {1008, kOffOnQuery, 0},  // EXON
    {1038, kOneToFive, 0},   // SAV
    {1036, kOneToFive, 0},   // RCL
    {1044, kOffOnQuery, 0},  // SOUT
    {1009, kOffOnQuery, 0},  // OUT
    {1045, kOffOnQuery, 0},  // OCP on/off
    {1046, kOffOnQuery, 0},  // OVP on/off
    {1048, kRange, 2},       // RANGE
    {1049, kAnalog, 4},      // ANAL
}};

constexpr std::u16string_view kRangeTexts[] = {u"CURRENT A", u"CURRENT MA"};

constexpr std::array<CommandDef, 28> kCommands = {{
    {1024, u"VSET", A::kEditText, kCommandVoltageSet, 1025},
    {1103, u"ISET", A::kEditText, kCommandCurrentSet, 1026},
    {1081, u"VSET?", A::kNone, kQueryVoltageSet},
    {1115, u"VOUT?", A::kNone, kQueryVoltageOut},
    {1041, u"ISET?", A::kNone, kQueryCurrentSet},
    {1086, u"IOUT?", A::kNone, kQueryCurrentOut},
    {1116, u"OVP", A::kEditText, kCommandOvpSet, 1027},
    {1124, u"OVP?", A::kNone, kQueryOvp},
    {1092, u"OCP", A::kEditText, kCommandOcpSet, 1028},
    {1125, u"OCP?", A::kNone, kQueryOcp},
    {1238, u"POWER?", A::kNone, kQueryPower},
    {1159, u"MOUT?", A::kNone, kQueryMode},
    {1110, u"SENSE", A::kListIndex, u"SENSE:%d", 1047, 0, 2, u"SENSE?"},
    {1033, u"BEEP", A::kListIndex, u"BEEP%d", 1011},
    {1076, u"LOCK", A::kListIndex, u"LOCK%d", 1007},
    {1112, u"EXON", A::kListIndex, u"EXON:%d", 1008, 0, 2, u"EXON?"},
    {1102, u"SAV", A::kListIndex, u"SAV%d", 1038, 1},
    {1137, u"RCL", A::kListIndex, u"RCL%d", 1036, 1},
    {1107, u"SOUT", A::kListIndex, u"SOUT:%d", 1044, 0, 2, u"SOUT?"},
    {1031, u"OUT", A::kListIndex, kCommandOutput, 1009, 0, 2, u"OUT?"},
    {1108, u"OCP", A::kListIndex, u"OCP%d", 1045, 0, 2, u"OCP?"},
    {1109, u"OVP", A::kListIndex, u"OVP%d", 1046, 0, 2, u"OVP?"},
    {1111, u"RANGE", A::kListText, u"", 1048, 0, 2, u"CURRENT?", kRangeTexts},
    {1113, u"ANAL", A::kListIndex, u"ANALOGE%d", 1049, 0, 4, u"ANALOGE?"},
    {1023, u"*IDN?", A::kNone, kQueryIdentification},
    {1029, u"STATUS?", A::kNone, kQueryStatus},
    {1236, u"OUT ON", A::kNone, kCommandOutputOn},
    {1237, u"OUT Off", A::kNone, kCommandOutputOff},
}};

// "%d" without leading zeros or plus sign.
std::u16string decimal(long long value) {
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    std::u16string digits;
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
    if (listIndex < 0 || (hasQuery && listIndex >= command.queryFrom)) {
        // Without a selection only a query says something the operator did not choose.
        if (!hasQuery)
            return {};
        return composeTextCommand(command.query);
    }
    if (command.argument == CommandArgument::kListText) {
        if (static_cast<std::size_t>(listIndex) >= command.listTexts.size())
            return {};
        return composeTextCommand(command.listTexts[static_cast<std::size_t>(listIndex)]);
    }
    return composeTextCommand(command.format,
                              decimal(static_cast<long long>(listIndex) + command.indexOffset));
}
