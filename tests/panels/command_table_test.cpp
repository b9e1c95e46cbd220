#include "panels/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct ComposeCase {
    const char* name;
    int buttonId;
    std::u16string editText;
    int listIndex;
    std::u16string expected; // before the line feed; empty: nothing is sent
};

const ComposeCase kComposeCases[] = {
    {"Vset", 1024, u"12.00", -1, u"VSET1:12.00"},
    {"VsetEmptyEdit", 1024, u"", -1, u"VSET1:"},
    {"VsetTextAsHeld", 1024, u"12.2", -1, u"VSET1:12.2"},
    {"VsetLongTextSentInFull", 1024, u"123456789.123456789", -1, u"VSET1:123456789.123456789"},
    {"Iset", 1103, u"2.000", -1, u"ISET1:2.000"},
    {"Ovp", 1116, u"31.00", -1, u"OVP1:31.00"},
    {"Ocp", 1092, u"5.100", -1, u"OCP1:5.100"},
    {"VsetQuery", 1081, u"", -1, u"VSET1?"},
    {"IsetQuery", 1041, u"", -1, u"ISET1?"},
    {"VoutQuery", 1115, u"", -1, u"VOUT1?"},
    {"IoutQuery", 1086, u"", -1, u"IOUT1?"},
    {"OvpQuery", 1124, u"", -1, u"OVP1?"},
    {"OcpQuery", 1125, u"", -1, u"OCP1?"},
    {"PowerQuery", 1238, u"", -1, u"POWER?"},
    {"MoutQuery", 1159, u"", -1, u"MOUT1?"},
    {"Idn", 1023, u"", -1, u"*IDN?"},
    {"Status", 1029, u"", -1, u"STATUS?"},
    {"OutOn", 1236, u"", -1, u"OUT1"},
    {"OutOff", 1237, u"", -1, u"OUT0"},
    {"BeepOff", 1033, u"", 0, u"BEEP0"},
    {"BeepOn", 1033, u"", 1, u"BEEP1"},
    {"LockOn", 1076, u"", 1, u"LOCK1"},
    {"SavFirstItem", 1102, u"", 0, u"SAV1"},
    {"SavFifthItem", 1102, u"", 4, u"SAV5"},
    {"RclFifthItem", 1137, u"", 4, u"RCL5"},
    {"OutOnItem", 1031, u"", 1, u"OUT1"},
    {"OutQueryItem", 1031, u"", 2, u"OUT?"},
    {"ExonOn", 1112, u"", 1, u"EXON:1"},
    {"ExonQuery", 1112, u"", 2, u"EXON?"},
    {"SoutOff", 1107, u"", 0, u"SOUT:0"},
    {"SoutQuery", 1107, u"", 2, u"SOUT?"},
    {"OcpSwitchOffNoColon", 1108, u"", 0, u"OCP0"},
    {"OcpSwitchQuery", 1108, u"", 2, u"OCP?"},
    {"OvpSwitchOn", 1109, u"", 1, u"OVP1"},
    {"OvpSwitchQuery", 1109, u"", 3, u"OVP?"},
    {"SenseOn", 1110, u"", 1, u"SENSE:1"},
    {"SenseQuery", 1110, u"", 2, u"SENSE?"},
    {"SenseNothingSelected", 1110, u"", -1, u"SENSE?"},
    {"RangeAmps", 1111, u"", 0, u"CURRENT A"},
    {"RangeMilliampsUpperCase", 1111, u"", 1, u"CURRENT MA"},
    {"RangeQuery", 1111, u"", 2, u"CURRENT?"},
    {"RangeNothingSelected", 1111, u"", -1, u"CURRENT?"},
    {"AnalogZero", 1113, u"", 0, u"ANALOGE0"},
    {"AnalogTwo", 1113, u"", 2, u"ANALOGE2"},
    {"AnalogThree", 1113, u"", 3, u"ANALOGE3"},
    {"AnalogQuery", 1113, u"", 4, u"ANALOGE?"},
    {"BeepNothingSelectedSendsNothing", 1033, u"", -1, u""},
    {"SavNothingSelectedSendsNothing", 1102, u"", -1, u""},
};

class CommandCompose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(CommandCompose, Text) {
    const ComposeCase& c = GetParam();
    const CommandDef* command = findCommand(c.buttonId);
    ASSERT_NE(command, nullptr);
    const std::u16string expected = c.expected.empty() ? u"" : c.expected + u"\n";
    EXPECT_EQ(composeCommand(*command, c.editText, c.listIndex), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandCompose, ::testing::ValuesIn(kComposeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandSet, EveryButtonHasACaseAbove) {
    std::set<int> covered;
    for (const ComposeCase& c : kComposeCases)
        covered.insert(c.buttonId);
    std::set<int> buttons;
    for (const CommandDef& command : commandSet())
        buttons.insert(command.buttonId);
    EXPECT_EQ(commandSet().size(), 28u);
    EXPECT_EQ(buttons.size(), 28u) << "button IDs repeat";
    EXPECT_EQ(covered, buttons);
}

// Whatever the argument, a command ends in exactly one line feed and holds no carriage return.
TEST(CommandSet, EveryCommandEndsInOneLineFeed) {
    for (const CommandDef& command : commandSet()) {
        for (int index = -1; index <= 6; ++index) {
            const std::u16string text = composeCommand(command, u"12.00", index);
            if (text.empty())
                continue;
            SCOPED_TRACE(std::to_string(command.buttonId) + " index " + std::to_string(index));
            EXPECT_EQ(text.back(), u'\n');
            EXPECT_EQ(text.find(u'\n'), text.size() - 1);
            EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
            for (char16_t ch : text)
                EXPECT_LT(ch, 0x80);
        }
    }
}

struct ListCase {
    int listId;
    std::vector<std::u16string> items;
    int selected;
};

const ListCase kListCases[] = {
    {1047, {u"Off", u"On", u" ? "}, -1},
    {1011, {u"Off", u"On"}, 0},
    {1007, {u"Off", u"On"}, 0},
    {1008, {u"Off", u"On", u" ? "}, 0},
    {1038, {u"1", u"2", u"3", u"4", u"5"}, 0},
    {1036, {u"1", u"2", u"3", u"4", u"5"}, 0},
    {1044, {u"Off", u"On", u" ? "}, 0},
    {1009, {u"Off", u"On", u" ? "}, 0},
    {1045, {u"Off", u"On", u" ? "}, 0},
    {1046, {u"Off", u"On", u" ? "}, 0},
    {1048, {u" A", u"mA", u"?"}, 2},
    {1049, {u"0", u"1", u"2", u"3", u"?"}, 4},
};

TEST(CommandSet, ListContents) {
    ASSERT_EQ(commandLists().size(), std::size(kListCases));
    for (std::size_t i = 0; i < std::size(kListCases); ++i) {
        const ListCase& expected = kListCases[i];
        const ListDef& list = commandLists()[i];
        SCOPED_TRACE(expected.listId);
        EXPECT_EQ(list.listId, expected.listId);
        EXPECT_EQ(findList(expected.listId), &list);
        EXPECT_EQ(std::vector<std::u16string>(list.items.begin(), list.items.end()),
                  expected.items);
        EXPECT_EQ(list.selected, expected.selected);
    }
}

// Each list item gives the command its caption promises: the last item of a list whose button has
// a query form gives that query, every other item the set form.
TEST(CommandSet, EveryListItemReachesItsForm) {
    for (const CommandDef& command : commandSet()) {
        if (command.argument != CommandArgument::kListIndex &&
            command.argument != CommandArgument::kListText)
            continue;
        SCOPED_TRACE(command.buttonId);
        const ListDef* list = findList(command.sourceId);
        ASSERT_NE(list, nullptr);
        std::set<std::u16string> texts;
        for (std::size_t i = 0; i < list->items.size(); ++i)
            texts.insert(composeCommand(command, u"", static_cast<int>(i)));
        EXPECT_EQ(texts.size(), list->items.size()) << "two items send the same command";
        if (command.queryFrom >= 0) {
            EXPECT_EQ(static_cast<int>(list->items.size()), command.queryFrom + 1);
            EXPECT_EQ(texts.count(std::u16string(command.query) + u"\n"), 1u);
        }
    }
}

TEST(CommandSet, EditArgumentsComeFromTheSetpointEdits) {
    EXPECT_EQ(findCommand(1024)->sourceId, 1025);
    EXPECT_EQ(findCommand(1103)->sourceId, 1026);
    EXPECT_EQ(findCommand(1116)->sourceId, 1027);
    EXPECT_EQ(findCommand(1092)->sourceId, 1028);
    EXPECT_EQ(findCommand(1000), nullptr);
    EXPECT_EQ(findList(1000), nullptr);
}

} // namespace
