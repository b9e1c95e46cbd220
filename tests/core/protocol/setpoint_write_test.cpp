// Reading the setpoints back out of what went to the supply, in both command sets.
#include "core/protocol/modbus_frame.h"
#include "core/protocol/setpoint_write.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> floatWrite(std::uint8_t slave, std::uint16_t address, float value,
                                     int order) {
    const ModbusFrame frame = buildWriteRegisters(slave, address, floatToBytes(value, order));
    return {frame.bytes.begin(), frame.bytes.begin() + frame.length};
}

const ProtocolChoice kText{SupplyProtocol::Text, 1, kOrderDCBA};

TEST(SetpointWatch, TextLinesAsTheSupplyTakesThem) {
    struct Case {
        std::string_view sent;
        std::vector<SetpointWrite> writes;
    };
    const Case cases[] = {
        {"VSET1:12.50\n", {{Setpoint::Voltage, 12.5F}}},
        {"ISET1:1.2\r\n", {{Setpoint::Current, 1.2F}}},
        {"OVP1:31.00\nOCP1:5.100\nOUT1\n", {{Setpoint::Ovp, 31.0F}, {Setpoint::Ocp, 5.1F}}},
        // Rounded by the supply, still taken.
        {"VSET1:5.005\n", {{Setpoint::Voltage, 5.005F}}},
        // Refused by the supply: nothing changed.
        {"VSET1:62\n", {}},
        {"VSET1:-1\n", {}},
        {"VSET1:\n", {}},
        {"VSET1:1e1\n", {}},
        {"vset1:5\n", {}},
        {"VSET1?\n", {}},
        {"XVSET1:5\n", {}},
        // No line feed: not taken yet.
        {"VSET1:5", {}},
    };
    for (const Case& c : cases) {
        SetpointWatch watch;
        EXPECT_EQ(watch.onSent(bytesOf(c.sent), kText), c.writes) << c.sent;
    }
}

TEST(SetpointWatch, ALineInPiecesAndAnOverlongLine) {
    SetpointWatch watch;
    EXPECT_TRUE(watch.onSent(bytesOf("VSE"), kText).empty());
    EXPECT_TRUE(watch.onSent(bytesOf("T1:7.2"), kText).empty());
    EXPECT_EQ(watch.onSent(bytesOf("5\nISET1:"), kText),
              (std::vector<SetpointWrite>{{Setpoint::Voltage, 7.25F}}));
    watch.reset(); // the piece "ISET1:" is gone with the port
    EXPECT_TRUE(watch.onSent(bytesOf("2\n"), kText).empty());

    // A line that no command is as long as, ending like one, is not read as one.
    const std::string junk = std::string(SetpointWatch::kLongestLine, 'x') + "VSET1:5\n";
    EXPECT_TRUE(watch.onSent(bytesOf(junk), kText).empty());
    EXPECT_EQ(watch.onSent(bytesOf("VSET1:5\n"), kText).size(), 1U);
}

TEST(SetpointWatch, ModbusWritesInEveryFloatOrder) {
    for (const int order : {kOrderDCBA, kOrderABCD, kOrderCDAB, kOrderBADC}) {
        const ProtocolChoice modbus{SupplyProtocol::Modbus, 7, order};
        SetpointWatch watch;
        EXPECT_EQ(watch.onSent(floatWrite(7, kRegisterVoltageSet, 12.5F, order), modbus),
                  (std::vector<SetpointWrite>{{Setpoint::Voltage, 12.5F}}))
            << order;
        EXPECT_EQ(watch.onSent(floatWrite(7, kRegisterOcp, 3.25F, order), modbus),
                  (std::vector<SetpointWrite>{{Setpoint::Ocp, 3.25F}}));
        // Another slave, a read-only register, a value the supply refuses.
        EXPECT_TRUE(watch.onSent(floatWrite(8, kRegisterVoltageSet, 12.5F, order), modbus).empty());
        EXPECT_TRUE(watch.onSent(floatWrite(7, kRegisterVoltageOut, 12.5F, order), modbus).empty());
        EXPECT_TRUE(watch.onSent(floatWrite(7, kRegisterCurrentSet, 10.5F, order), modbus).empty());
    }
    const ProtocolChoice modbus{SupplyProtocol::Modbus, 1, kOrderDCBA};
    SetpointWatch watch;
    std::vector<std::uint8_t> damaged = floatWrite(1, kRegisterCurrentSet, 2.0F, kOrderDCBA);
    damaged[8] ^= 0x01;
    EXPECT_TRUE(watch.onSent(damaged, modbus).empty());
    const ModbusFrame read = buildReadHolding(1, kRegisterVoltageSet);
    EXPECT_TRUE(
        watch.onSent({read.bytes.data(), static_cast<std::size_t>(read.length)}, modbus).empty());
    // A text command to a Modbus line is not a write.
    EXPECT_TRUE(watch.onSent(bytesOf("VSET1:5\n"), modbus).empty());
}

} // namespace
