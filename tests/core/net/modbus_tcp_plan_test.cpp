/*
 * Checks how Modbus TCP requests are judged before anything is sent to the supply, and how replies
 * are built. planModbusRequest takes a PDU and the rules (the supply's line protocol, whether
 * writes are allowed, float order and an optional envelope) and returns a plan: a kind of read or
 * write, or a refusal with an exception code. The later tests cover decoding written floats, and
 * the register, coil and exception replies.
 */
#include "core/net/modbus_tcp_plan.h"
#include "core/safety/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = ModbusPlan::Kind;

// 12.2 in ABCD (0x41433333), the order the TCP clients get by default.
const Bytes k12v2{0x41, 0x43, 0x33, 0x33};

// Builds a write of function 0x10: start address, register count, byte count, then the data. Each
// float takes two registers and four bytes, so one float at 4 gives 10 00 04 00 02 04 and its four
// bytes. The byte count is a single byte, which limits a call to 63 floats.
Bytes writeRegisters(std::uint16_t start, const std::vector<Bytes>& floats) {
    Bytes pdu{0x10,
              static_cast<std::uint8_t>(start >> 8),
              static_cast<std::uint8_t>(start),
              0,
              static_cast<std::uint8_t>(floats.size() * 2),
              static_cast<std::uint8_t>(floats.size() * 4)};
    for (const Bytes& f : floats)
        pdu.insert(pdu.end(), f.begin(), f.end());
    return pdu;
}

// Encodes in ABCD because ChecksTheRequest leaves the float order in its rules at the default;
// another order here would make the plan decode other values.
Bytes floatBytes(float value) {
    const FloatBytes b = floatToBytes(value, kOrderABCD);
    return Bytes(b.begin(), b.end());
}

struct PlanCase {
    const char* name;
    Bytes pdu;
    SupplyProtocol line;
    bool allowWrites;
    Kind kind;
    // Left at 0 in the rows that expect a plan to go through; a refusal names its code.
    std::uint8_t exception = 0;
};

class ModbusPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(ModbusPlanTest, ChecksTheRequest) {
    const PlanCase& c = GetParam();
    Envelope envelope;
    // Only voltage gets this lower ceiling: 12.2 V passes and 13.5 V is refused. The row with 10.5
    // at register 6 is refused without it, by the supply's own limit.
    envelope.highest[static_cast<std::size_t>(Setpoint::Voltage)] = 13.0f;
    NetRules rules;
    rules.line = c.line;
    rules.allowWrites = c.allowWrites;
    // The rules hold a pointer, so the envelope has to live until the plan is made.
    rules.envelope = &envelope;
    const ModbusPlan plan = planModbusRequest(c.pdu, rules);
    EXPECT_EQ(plan.kind, c.kind) << plan.why;
    EXPECT_EQ(plan.exception, c.exception) << plan.why;
    // An empty PDU has no function byte to compare with, and reading c.pdu[0] would be out of
    // bounds.
    if (!c.pdu.empty()) {
        EXPECT_EQ(plan.function, c.pdu[0]);
    }
}

constexpr auto kText = SupplyProtocol::Text;
constexpr auto kRtu = SupplyProtocol::Modbus;

// Codes are Modbus's own: 0x01 illegal function, 0x02 illegal address, 0x03 illegal value. The map
// has 12 registers, so a read of 3 from register 10 reaches register 12, one past the end. A read
// may start in the middle of a float, but a write may not. Writes that the rules forbid answer
// 0x01, as if the function did not exist.
INSTANTIATE_TEST_SUITE_P(
    Requests, ModbusPlanTest,
    testing::Values(
        PlanCase{"ReadAllRegisters", {0x03, 0, 0, 0, 12}, kText, false, Kind::ReadRegisters},
        PlanCase{"ReadHalfAFloat", {0x03, 0, 5, 0, 1}, kRtu, false, Kind::ReadRegisters},
        PlanCase{"ReadPastTheMap", {0x03, 0, 10, 0, 3}, kRtu, false, Kind::Refuse, 0x02},
        PlanCase{"ReadNothing", {0x03, 0, 0, 0, 0}, kRtu, false, Kind::Refuse, 0x03},
        PlanCase{"ReadTooMany", {0x03, 0, 0, 0, 126}, kRtu, false, Kind::Refuse, 0x03},
        PlanCase{"ReadShort", {0x03, 0, 0, 0}, kRtu, false, Kind::Refuse, 0x03},
        PlanCase{"ReadLong", {0x03, 0, 0, 0, 2, 9}, kRtu, false, Kind::Refuse, 0x03},
        PlanCase{"ReadAllCoilsRtu", {0x01, 0, 0, 0, 13}, kRtu, false, Kind::ReadCoils},
        // The text set's status byte holds coils 0000H..0007H only.
        PlanCase{"ReadAllCoilsText", {0x01, 0, 0, 0, 13}, kText, false, Kind::Refuse, 0x02},
        PlanCase{"ReadStatusCoilsText", {0x01, 0, 0, 0, 8}, kText, false, Kind::ReadCoils},
        PlanCase{"ReadInputRegisters", {0x04, 0, 0, 0, 2}, kRtu, true, Kind::Refuse, 0x01},
        PlanCase{"WriteSingleRegister", {0x06, 0, 4, 0x41, 0x43}, kRtu, true, Kind::Refuse, 0x01},
        PlanCase{"WriteMultipleCoils", {0x0F, 0, 1, 0, 1, 1, 1}, kRtu, true, Kind::Refuse, 0x01},
        PlanCase{"ExceptionCodeAsFunction", {0x83, 0, 0, 0, 2}, kRtu, true, Kind::Refuse, 0x01},
        PlanCase{"Empty", {}, kRtu, true, Kind::Refuse, 0x01},
        PlanCase{"OutputOnRefused", {0x05, 0, 1, 0xFF, 0}, kRtu, false, Kind::Refuse, 0x01},
        PlanCase{"OutputOn", {0x05, 0, 1, 0xFF, 0}, kText, true, Kind::WriteCoil},
        PlanCase{"CoilValueOdd", {0x05, 0, 1, 0x12, 0x34}, kRtu, true, Kind::Refuse, 0x03},
        PlanCase{"ModeCoilReadOnly", {0x05, 0, 0, 0xFF, 0}, kRtu, true, Kind::Refuse, 0x02},
        PlanCase{"BeepCoilRtu", {0x05, 0, 4, 0xFF, 0}, kRtu, true, Kind::WriteCoil},
        PlanCase{"BeepCoilText", {0x05, 0, 4, 0xFF, 0}, kText, true, Kind::Refuse, 0x02},
        PlanCase{"SetVoltage", writeRegisters(4, {k12v2}), kText, true, Kind::WriteRegisters},
        PlanCase{"SetVoltageRefused", writeRegisters(4, {k12v2}), kText, false, Kind::Refuse, 0x01},
        PlanCase{"SetAllFour",
                 writeRegisters(4, {k12v2, floatBytes(2.0f), floatBytes(20.0f), floatBytes(3.0f)}),
                 kRtu, true, Kind::WriteRegisters},
        PlanCase{"SetOverEnvelope", writeRegisters(4, {floatBytes(13.5f)}), kRtu, true,
                 Kind::Refuse, 0x03},
        PlanCase{"SetTwoUnderTheEnvelope", writeRegisters(4, {k12v2, floatBytes(2.0f)}), kRtu, true,
                 Kind::WriteRegisters},
        PlanCase{"SetOverSupplyLimit", writeRegisters(6, {floatBytes(10.5f)}), kRtu, true,
                 Kind::Refuse, 0x03},
        PlanCase{"SetNegative", writeRegisters(8, {floatBytes(-1.0f)}), kRtu, true, Kind::Refuse,
                 0x03},
        PlanCase{"SetNaN", writeRegisters(8, {{0x7F, 0xC0, 0, 0}}), kRtu, true, Kind::Refuse, 0x03},
        PlanCase{"SetMeasuredValue", writeRegisters(0, {k12v2}), kRtu, true, Kind::Refuse, 0x02},
        PlanCase{"SetHalfAFloat",
                 {0x10, 0, 5, 0, 2, 4, 0x41, 0x43, 0x33, 0x33},
                 kRtu,
                 true,
                 Kind::Refuse,
                 0x02},
        PlanCase{"SetByteCountLies",
                 {0x10, 0, 4, 0, 2, 8, 0x41, 0x43, 0x33, 0x33},
                 kRtu,
                 true,
                 Kind::Refuse,
                 0x03}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModbusPlan, AWriteOverTheEnvelopeAnywhereInABatchRefusesAll) {
    Envelope envelope;
    // The batch fills registers 4 to 11, two to a float, so its fourth value, 1.5, is the Ocp at
    // register 10. It alone exceeds its ceiling, yet the three good values before it must not be
    // planned either.
    envelope.highest[static_cast<std::size_t>(Setpoint::Ocp)] = 1.0f;
    NetRules rules{kRtu, kOrderABCD, true, &envelope};
    const ModbusPlan plan = planModbusRequest(
        writeRegisters(4, {k12v2, floatBytes(0.5f), floatBytes(20.0f), floatBytes(1.5f)}), rules);
    EXPECT_EQ(plan.kind, Kind::Refuse);
    EXPECT_EQ(plan.exception, 0x03);
    // The reason has to name the limit that was broken, with its unit.
    EXPECT_NE(plan.why.find("1.000 A"), std::string::npos) << plan.why;
}

TEST(ModbusPlan, DecodesFloatsInTheClientsOrder) {
    for (int order = 0; order < 4; ++order) {
        const FloatBytes b = floatToBytes(12.2f, order);
        // Without an envelope (null) the write is still planned.
        NetRules rules{kRtu, order, true, nullptr};
        const ModbusPlan plan =
            planModbusRequest(writeRegisters(4, {Bytes(b.begin(), b.end())}), rules);
        ASSERT_EQ(plan.kind, Kind::WriteRegisters) << order;
        // Exact comparison is right here: the float's four bytes are only reordered and put back,
        // never rounded.
        EXPECT_EQ(plan.values, std::vector<float>{12.2f}) << order;
    }
}

TEST(ModbusPlan, RegisterRepliesSliceWholeFloats) {
    // Registers 0001H..0003H: the low word of pair 0 and both words of pair 1.
    const PairSpan pairs = pairsCovering(1, 3);
    EXPECT_EQ(pairs.first, 0);
    EXPECT_EQ(pairs.count, 2);
    const std::vector<float> values{12.2f, 123456.0f};
    // 12.2 is 41 43 33 33 and 123456 is 47 F1 20 00. Starting at register 1 drops 41 43, which
    // leaves three registers, 6 bytes.
    EXPECT_EQ(registerReadPdu(1, 3, values, kOrderABCD),
              (Bytes{0x03, 6, 0x33, 0x33, 0x47, 0xF1, 0x20, 0x00}));
    // CDAB swaps the two words of a float and keeps the byte order within each, so 41 43 33 33
    // goes out as 33 33 41 43.
    EXPECT_EQ(registerReadPdu(0, 2, {values.data(), 1}, kOrderCDAB),
              (Bytes{0x03, 4, 0x33, 0x33, 0x41, 0x43}));
    // Register 4 lies in pair 4 / 2 = 2, and even a single register needs its whole pair.
    EXPECT_EQ(pairsCovering(4, 1).first, 2);
    EXPECT_EQ(pairsCovering(4, 1).count, 1);
}

TEST(ModbusPlan, CoilRepliesPackLowBitFirst) {
    EXPECT_EQ(coilReadPdu({true, false, true}), (Bytes{0x01, 1, 0b101}));
    std::vector<bool> nine(9, false);
    nine[8] = true;
    // Nine coils need two data bytes: coil 8 becomes the lowest bit of the second, and the unused
    // bits stay 0.
    EXPECT_EQ(coilReadPdu(nine), (Bytes{0x01, 2, 0, 1}));
    // An exception reply is the function with its top bit set, 0x03 | 0x80 = 0x83, then the code.
    EXPECT_EQ(exceptionPdu(0x03, 0x0B), (Bytes{0x83, 0x0B}));
}

} // namespace
