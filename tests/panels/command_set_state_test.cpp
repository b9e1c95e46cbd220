// The command set in use: what the program's own requests speak, what an operator's frame is
// addressed to, and why either is refused, from the mode, the ID text and the float byte order.
#include "panels/command_set_state.h"

#include "panels/monitor_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
    const char* name;
    CommandMode mode;
    std::u16string_view idText;
    int floatOrder;
    std::optional<std::uint8_t> frameSlave; // an operator's frame
    std::optional<ProtocolChoice> polled;   // protocol()
    std::string pollProblem;
    std::optional<ProtocolChoice> coils; // protocolWithoutFloats()
    std::string coilProblem;
};

constexpr ProtocolChoice kText{};

ProtocolChoice modbus(std::uint8_t slave, int order) {
    return ProtocolChoice{SupplyProtocol::Modbus, slave, order};
}

const Case kCases[] = {
    // Text mode speaks text whatever the ID and order; its frames have no address.
    {"TextMode", CommandMode::Text, u"05", 7, std::nullopt, kText, "", kText, ""},
    {"ModbusId5Order2", CommandMode::Modbus, u"05", 2, 5, modbus(5, 2), "", modbus(5, kOrderDCBA),
     ""},
    {"ModbusId247Order0", CommandMode::Modbus, u"247", 0, 247, modbus(247, 0), "",
     modbus(247, kOrderDCBA), ""},
    {"Order1", CommandMode::Modbus, u"01", 1, 1, modbus(1, 1), "", modbus(1, kOrderDCBA), ""},
    {"Order3", CommandMode::Modbus, u"01", 3, 1, modbus(1, 3), "", modbus(1, kOrderDCBA), ""},
    // An empty ID is no address at all, never the broadcast address.
    {"IdEmpty", CommandMode::Modbus, u"", 0, std::nullopt, std::nullopt, kInvalidSlaveText,
     std::nullopt, kInvalidSlaveText},
    // The operator may send to every slave; nothing answers the program's own requests there.
    {"IdZeroBroadcast", CommandMode::Modbus, u"00", 0, 0, std::nullopt, kInvalidSlaveText,
     std::nullopt, kInvalidSlaveText},
    {"IdOutOfRange", CommandMode::Modbus, u"248", 0, std::nullopt, std::nullopt, kInvalidSlaveText,
     std::nullopt, kInvalidSlaveText},
    {"IdNoNumber", CommandMode::Modbus, u"x", 0, std::nullopt, std::nullopt, kInvalidSlaveText,
     std::nullopt, kInvalidSlaveText},
    // An order only an edited settings file gives: no float can be read or written, a coil can.
    {"OrderAbove", CommandMode::Modbus, u"01", 4, 1, std::nullopt, kNoFloatOrderText,
     modbus(1, kOrderDCBA), ""},
    {"OrderBelow", CommandMode::Modbus, u"01", -1, 1, std::nullopt, kNoFloatOrderText,
     modbus(1, kOrderDCBA), ""},
    // The address is judged before the order.
    {"BothUnusable", CommandMode::Modbus, u"", 9, std::nullopt, std::nullopt, kInvalidSlaveText,
     std::nullopt, kInvalidSlaveText},
};

void expectChoice(const std::optional<ProtocolChoice>& got,
                  const std::optional<ProtocolChoice>& want) {
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want)
        return;
    EXPECT_EQ(got->protocol, want->protocol);
    EXPECT_EQ(got->slave, want->slave);
    EXPECT_EQ(got->floatOrder, want->floatOrder);
}

class CommandSetStateCase : public testing::TestWithParam<Case> {};

TEST_P(CommandSetStateCase, WhatIsSpokenOrWhyNot) {
    const Case& c = GetParam();
    CommandSetState state;
    state.setFloatOrder(c.floatOrder);
    state.setMode(c.mode, c.idText);
    EXPECT_EQ(state.mode(), c.mode);
    EXPECT_EQ(state.slave(), c.frameSlave);

    const MonitorProtocol polled = state.protocol();
    expectChoice(polled.choice, c.polled);
    EXPECT_EQ(polled.problem, c.pollProblem);
    const MonitorProtocol coils = state.protocolWithoutFloats();
    expectChoice(coils.choice, c.coils);
    EXPECT_EQ(coils.problem, c.coilProblem);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandSetStateCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The ID is read when its edit is left, in either mode, and switching Modbus mode off forgets it;
// only a real change is reported, so that nothing restarts for a focus that merely moved.
TEST(CommandSetState, AddressFollowsTheEditAndOnlyChangesAreReported) {
    CommandSetState state;
    EXPECT_EQ(state.slave(), std::nullopt);
    EXPECT_TRUE(state.readRs485Id(u"07"));
    EXPECT_EQ(state.slave(), 7);
    EXPECT_FALSE(state.readRs485Id(u"7"));

    state.setMode(CommandMode::Modbus, u"12");
    EXPECT_EQ(state.slave(), 12);
    EXPECT_TRUE(state.readRs485Id(u""));
    EXPECT_EQ(state.slave(), std::nullopt);
    EXPECT_FALSE(state.readRs485Id(u"abc"));
    EXPECT_TRUE(state.readRs485Id(u"3"));
    expectChoice(state.protocol().choice, modbus(3, kOrderDCBA));

    state.setMode(CommandMode::Text, u"3");
    EXPECT_EQ(state.slave(), std::nullopt);

    EXPECT_FALSE(state.setFloatOrder(kOrderDCBA));
    EXPECT_TRUE(state.setFloatOrder(kOrderBADC));
    EXPECT_EQ(state.floatOrder(), kOrderBADC);
}

} // namespace
