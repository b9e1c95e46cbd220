/*
 * Checks the table of button commands and the lists that feed them, with no window involved.
 * Shared cases go through findCommand and composeCommand and are compared with the exact text to
 * send, and a coverage test ties those cases to the table so that neither can gain a button alone.
 * Further tests walk commandSet() and commandLists() for rules that hold across entries: line
 * endings, list contents, and agreement between a list's items and its command's query form.
 */
#include "panels/command_table.h"
#include "support/command_cases.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

class CommandCompose : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandCompose, Text) {
    const CommandCase& c = GetParam();
    const CommandDef* command = findCommand(c.buttonId);
    ASSERT_NE(command, nullptr);
    int listIndex = c.listIndex;
    // The case leaves the index to the list's own starting selection, so a changed default shows
    // up here as a different command.
    if (listIndex == kListAsStarted) {
        const ListDef* list = findList(command->sourceId);
        ASSERT_NE(list, nullptr);
        listIndex = list->selected;
    }
    // An empty `sent` means nothing is composed at all, not a lone line feed.
    const std::u16string expected = c.sent.empty() ? u"" : std::u16string(c.sent) + u"\n";
    EXPECT_EQ(composeCommand(*command, c.edit, listIndex), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandCompose, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandSet, EveryButtonHasACaseInTheSharedTable) {
    std::set<int> covered;
    for (const CommandCase& c : kCommandCases)
        covered.insert(c.buttonId);
    std::set<int> buttons;
    for (const CommandDef& command : commandSet())
        buttons.insert(command.buttonId);
    EXPECT_EQ(commandSet().size(), 28u);
    // The set drops duplicates, so a repeated ID makes it smaller than the table even when the
    // table's size is right.
    EXPECT_EQ(buttons.size(), 28u) << "button IDs repeat";
    EXPECT_EQ(covered, buttons);
}

// A selection past the list's last item, which no list offers, still asks rather than sets.
TEST(CommandSet, AnIndexPastTheListGivesTheQuery) {
    EXPECT_EQ(composeCommand(*findCommand(1109), u"", 3), u"OVP?\n");
    EXPECT_EQ(composeCommand(*findCommand(1113), u"", 7), u"ANALOGE?\n");
}

// Whatever the argument, a command ends in exactly one line feed and holds no carriage return.
TEST(CommandSet, EveryCommandEndsInOneLineFeed) {
    for (const CommandDef& command : commandSet()) {
        // Runs from no selection (-1) to beyond the longest list, whose five items end at index 4.
        for (int index = -1; index <= 6; ++index) {
            const std::u16string text = composeCommand(command, u"12.00", index);
            if (text.empty())
                continue;
            SCOPED_TRACE(std::to_string(command.buttonId) + " index " + std::to_string(index));
            EXPECT_EQ(text.back(), u'\n');
            // The first line feed being the last character proves there is just one.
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

// Rows stand in the order of commandLists(), since the two are compared index by index; a selected
// value of -1 means the list starts with nothing chosen.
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
    // Must stop the test on a mismatch, because the loop indexes commandLists() by this table's
    // size.
    ASSERT_EQ(commandLists().size(), std::size(kListCases));
    for (std::size_t i = 0; i < std::size(kListCases); ++i) {
        const ListCase& expected = kListCases[i];
        const ListDef& list = commandLists()[i];
        SCOPED_TRACE(expected.listId);
        EXPECT_EQ(list.listId, expected.listId);
        // Compares addresses: the lookup has to return this very entry, which also fails if an
        // earlier list has the same ID.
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
        // A negative queryFrom marks a command without a query form. Otherwise it is the last
        // item's index: for Off, On and ?, queryFrom 2 matches three items.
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
    // An ID in neither table gives null, which callers have to check before dereferencing.
    EXPECT_EQ(findCommand(1000), nullptr);
    EXPECT_EQ(findList(1000), nullptr);
}

} // namespace
