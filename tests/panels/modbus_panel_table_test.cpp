// The coil and register map: lookups, the frames the panel's buttons send and the read display.
#include "panels/modbus_panel_table.h"
#include "support/modbus_panel_cases.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace {

// Only the first length bytes of the frame's buffer are turned into text, so whatever lies behind
// them can't affect a comparison.
std::string hex(const ModbusFrame& frame) {
    return hexString(frame.bytes.data(), static_cast<std::size_t>(frame.length));
}

class ModbusReadLineTest : public testing::TestWithParam<ReadCase> {};

// An empty optional stands for a value that must not be displayed. Presence is compared first with
// ASSERT, so the test ends there on a mismatch and neither optional is dereferenced while empty.
TEST_P(ModbusReadLineTest, ShownOnlyInRangeInTheRowsFormat) {
    const RegisterEntry* row = findRegisterByReadButton(GetParam().readButton);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->address, GetParam().address);
    const std::optional<std::u16string> line = formatReadLine(*row, GetParam().value);
    ASSERT_EQ(line.has_value(), GetParam().line.has_value());
    if (line) {
        EXPECT_EQ(*line, *GetParam().line);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ModbusReadLineTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             // GoogleTest builds the test's name from this string, so a case name
                             // must be unique in its table and hold only letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

TEST(ModbusReadLine, DecodesTheDataBytesInTheSelectedOrder) {
    ASSERT_NE(findRegisterByReadButton(1157), nullptr);
    const RegisterEntry& vout = *findRegisterByReadButton(1157);
    // The float 12.2 is 0x41433333, stored here with its lowest byte first. Read as ABCD the same
    // bytes form 0x33334341, about 0.00000004, which is still in range and shows as 0.00. With the
    // sign bit set, C1 43 33 33 is -12.2 and gives no line, and neither does an order outside
    // 0..3.
    const FloatBytes dcba = {0x33, 0x33, 0x43, 0x41}; // 12.2 in order 0
    EXPECT_EQ(readDisplayLine(vout, dcba, kOrderDCBA), u"\r\nVOUT1? 12.20");
    EXPECT_EQ(readDisplayLine(vout, dcba, kOrderABCD), u"\r\nVOUT1? 0.00");
    EXPECT_EQ(readDisplayLine(vout, {0xC1, 0x43, 0x33, 0x33}, kOrderABCD), std::nullopt);
    EXPECT_EQ(readDisplayLine(vout, dcba, 4), std::nullopt);
    EXPECT_EQ(readDisplayLine(vout, dcba, -1), std::nullopt);
}

TEST(ModbusMap, RowsAreFoundByTheirControls) {
    const CoilEntry* cvcc = findCoilByButton(1229);
    ASSERT_NE(cvcc, nullptr);
    EXPECT_EQ(cvcc->address, 0x0000);
    EXPECT_TRUE(cvcc->readOnly);
    EXPECT_EQ(cvcc->listId, 1228);

    const CoilEntry* exit = findCoilByButton(1231);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->address, 0x000C);
    EXPECT_EQ(exit->listId, 1230);

    const RegisterEntry* ocpWrite = findRegisterByWriteButton(1156);
    ASSERT_NE(ocpWrite, nullptr);
    // Comparing pointers shows that the write button, the read button and the edit all lead to one
    // row of the map, not to rows that merely hold equal values.
    EXPECT_EQ(ocpWrite, findRegisterByReadButton(1162));
    EXPECT_EQ(ocpWrite, findRegisterByEdit(1023));
    EXPECT_EQ(ocpWrite->address, 0x000A);
    EXPECT_EQ(ocpWrite->writeMax(), 10.0f);
    EXPECT_EQ(writeMaxText(*ocpWrite), u"10.000");

    const RegisterEntry* vset = findRegisterByEdit(1020);
    ASSERT_NE(vset, nullptr);
    EXPECT_EQ(vset->writeButtonId, 1153);
    EXPECT_EQ(writeMaxText(*vset), u"61.00");
    EXPECT_EQ(writeMaxText(kRegisterMap[0]), u""); // VOUT1? is only read

    EXPECT_EQ(findCoilByButton(1233), nullptr); // the hidden M12 button has no coil
    // Id 0 must find nothing, even though the map holds a row that can't be written.
    EXPECT_EQ(findRegisterByWriteButton(0), nullptr);
    EXPECT_EQ(findRegisterByEdit(0), nullptr);
}

TEST(ModbusMap, RadioButtonsMatchTheirIndex) {
    // Each choice's index has to equal its position in the array, so moving a row without
    // renumbering it fails here.
    for (std::size_t i = 0; i < kFloatOrderChoices.size(); ++i)
        EXPECT_EQ(kFloatOrderChoices[i].index, static_cast<int>(i));
    EXPECT_EQ(kFloatOrderChoices[0].radioId, 1209);
    EXPECT_EQ(kFloatOrderChoices[3].radioId, 1234);
}

TEST(ModbusMap, CoilsAndControlsAreUnique) {
    // One set collects coil buttons, coil lists and, in the later loop, the registers' read
    // buttons, so an id reused across the two maps is caught too. insert().second is false for a
    // duplicate.
    std::set<int> ids;
    std::set<int> addresses;
    for (const CoilEntry& coil : kCoilMap) {
        EXPECT_TRUE(ids.insert(coil.buttonId).second) << coil.buttonId;
        EXPECT_TRUE(ids.insert(coil.listId).second) << coil.listId;
        EXPECT_TRUE(addresses.insert(coil.address).second) << coil.address;
    }
    EXPECT_EQ(addresses.count(0x0002), 0u);
    EXPECT_EQ(addresses.count(0x0003), 0u);
    for (const RegisterEntry& reg : kRegisterMap) {
        EXPECT_TRUE(ids.insert(reg.readButtonId).second) << reg.readButtonId;
        // A value is a four-byte float and fills two 16-bit registers. With even start addresses,
        // two different rows can't overlap halfway.
        EXPECT_EQ(reg.address % 2, 0) << reg.address;
    }
    int disabled = 0;
    for (const CoilEntry& coil : kCoilMap)
        disabled += coil.enabled ? 0 : 1;
    EXPECT_EQ(disabled, 3); // AUTO, LIST, TRIG
}

class ModbusCoilButtonTest : public testing::TestWithParam<CoilCase> {};

TEST_P(ModbusCoilButtonTest, ListChoiceGivesTheFrame) {
    const CoilEntry* coil = findCoilByButton(GetParam().button);
    ASSERT_NE(coil, nullptr);
    EXPECT_EQ(hex(buildCoilFrame(1, *coil, GetParam().choice)), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ModbusCoilButtonTest, testing::ValuesIn(kCoilCases),
                         [](const testing::TestParamInfo<CoilCase>& info) {
                             return std::string(info.param.name);
                         });

// A coil that is only read is asked for whatever its list's selection, one no list offers too.
TEST(ModbusCoilButton, AReadOnlyCoilAlwaysAsks) {
    // The expected request is slave 1, function 01 (read coils), address 0000, count 0001 and the
    // CRC. The choice must leave no trace in it.
    const CoilEntry* cvcc = findCoilByButton(1229);
    ASSERT_NE(cvcc, nullptr);
    for (int choice : {-1, 1, 2})
        EXPECT_EQ(hex(buildCoilFrame(1, *cvcc, choice)), "01 01 00 00 00 01 FD CA") << choice;
}

TEST(ModbusValueWrite, EncodesInTheSelectedOrderOnlyForWritableRows) {
    const RegisterEntry* vset = findRegisterByWriteButton(1153);
    ASSERT_NE(vset, nullptr);
    // The frame reads as slave 01, function 10 (write multiple registers), address 0004, two
    // registers, four data bytes, then 41 43 33 33 for 12.2 and the CRC.
    const auto frame = buildValueWrite(1, *vset, 12.2f, kOrderABCD);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(hex(*frame), "01 10 00 04 00 02 04 41 43 33 33 43 51");
    // Slave 99 is 0x63. 1.0 is 3F 80 00 00, and CDAB swaps its two 16-bit halves, giving 00 00 3F
    // 80.
    const auto cdab = buildValueWrite(99, *findRegisterByWriteButton(1156), 1.0f, kOrderCDAB);
    ASSERT_TRUE(cdab.has_value());
    EXPECT_EQ(hex(*cdab), "63 10 00 0A 00 02 04 00 00 3F 80 96 39");

    // No frame is built for an order outside 0..3 or for a row that is only read.
    EXPECT_FALSE(buildValueWrite(1, *vset, 12.2f, 4).has_value());
    EXPECT_FALSE(buildValueWrite(1, *vset, 12.2f, -1).has_value());
    EXPECT_FALSE(buildValueWrite(1, kRegisterMap[0], 12.2f, kOrderABCD).has_value());
}

} // namespace

// The RS485 ID from its edit's text: leading digits are read, anything that is no address in
// 0..247 gives none (and is never sent as the broadcast address 0).
TEST(Rs485Id, LeadingDigitsWithinTheSlaveRange) {
    struct Case {
        std::u16string_view text;
        std::optional<int> id;
    };
    // A leading blank is skipped and reading stops at the first character that is no digit, so 1.5
    // gives 1. The twenty nines don't fit an int and must give none, not a wrapped number that
    // might land in range.
    const Case cases[] = {
        {u"01", 1},
        {u"17", 17},
        {u"0", 0},
        {u"247", 247},
        {u" 5", 5},
        {u"12abc", 12},
        {u"1.5", 1},
        {u"248", std::nullopt},
        {u"", std::nullopt},
        {u"abc", std::nullopt},
        {u"-3", std::nullopt},
        {u"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rs485IdOf(c.text), c.id) << std::string(c.text.begin(), c.text.end());
    }
}
