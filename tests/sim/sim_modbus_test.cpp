/*
 * Feeds raw Modbus RTU frames to the simulated slave and checks both the reply bytes and their
 * effect on the supply model behind it. A test builds a request with rtuFrame or hex, passes it
 * through handleFrame and compares the reply, while the model is read directly to confirm a write
 * or set directly to prepare a read. Slave and model live as long as one test, so switches,
 * setpoints and counters carry over from one request to the next. Tests that need another load or
 * other options build their own pair.
 */
#include "pty_peer.h"
#include "sim/modbus_slave.h"
#include "sim/supply_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The frame goes in as bytes plus a length, so zero bytes inside it count like any others. When
// the slave gives no reply the result is an empty string, which is how the tests below recognise
// silence.
std::string handleFrame(ModbusSlave& slave, const std::string& frame) {
    const auto reply =
        slave.handle(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    return std::string(reply.begin(), reply.end());
}

class SimModbus : public ::testing::Test {
protected:
    std::string handle(const std::string& frame) { return handleFrame(slave, frame); }

    // Must stay declared before the slave: members are constructed in this order and the slave is
    // built on the model. At the default 12 V, 10 ohms draw 1.2 A, below the 2 A limit.
    SupplyModel model{10.0};
    ModbusSlave slave{model, ModbusSlave::Options{}};
};

TEST_F(SimModbus, AnswersTheRequestsTheProgramSends) {
    // Read of VOUT (registers 0000H..0001H) with the output off: 0.0 in any order.
    EXPECT_EQ(handle(hex("01 03 00 00 00 02 C4 0B")), rtuFrame({1, 3, 4, 0, 0, 0, 0}));
    // Coil 0001H on: the reply echoes the request.
    EXPECT_EQ(handle(hex("01 05 00 01 FF 00 DD FA")), hex("01 05 00 01 FF 00 DD FA"));
    EXPECT_TRUE(model.output());
    // CV/CC coil: 12 V into 10 ohms at 2 A is CV, so 0.
    EXPECT_EQ(handle(hex("01 01 00 00 00 01 FD CA")), rtuFrame({1, 1, 1, 0}));
    EXPECT_EQ(handle(hex("01 05 00 01 00 00 9C 0A")), hex("01 05 00 01 00 00 9C 0A"));
    EXPECT_FALSE(model.output());
    // Reads and writes count alike: two of each were answered above.
    EXPECT_EQ(slave.served(), 4u);
}

TEST_F(SimModbus, CoilsSwitchTheModelAndReadBack) {
    struct Row {
        const char* name;
        std::uint8_t coil;
        bool (*get)(const SupplyModel&);
    };
    using F = SupplyModel::Flag;
    // Pairs each writable coil with the model state it must switch, so two coils mapped the wrong
    // way round would fail. The lambdas capture nothing, which lets them convert to the plain
    // function pointer in Row.
    const Row rows[] = {
        {"output", 0x01, [](const SupplyModel& m) { return m.output(); }},
        {"beep", 0x04, [](const SupplyModel& m) { return m.flag(F::Beep); }},
        {"lock", 0x05, [](const SupplyModel& m) { return m.flag(F::Lock); }},
        {"ovp", 0x06, [](const SupplyModel& m) { return m.ovpEnabled(); }},
        {"ocp", 0x07, [](const SupplyModel& m) { return m.ocpEnabled(); }},
        {"auto", 0x08, [](const SupplyModel& m) { return m.flag(F::Auto); }},
        {"list", 0x09, [](const SupplyModel& m) { return m.flag(F::List); }},
        {"sense", 0x0A, [](const SupplyModel& m) { return m.flag(F::Sense); }},
        {"trigger", 0x0B, [](const SupplyModel& m) { return m.flag(F::Trigger); }},
        {"exit", 0x0C, [](const SupplyModel& m) { return m.flag(F::Exit); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string on = rtuFrame({1, 5, 0, r.coil, 0xFF, 0});
        EXPECT_EQ(handle(on), on);
        EXPECT_TRUE(r.get(model));
        // One coil is asked for, so its state is bit 0 of the single data byte, whatever the
        // coil's address.
        EXPECT_EQ(handle(rtuFrame({1, 1, 0, r.coil, 0, 1})), rtuFrame({1, 1, 1, 1}));
        // Switching off again tests the other direction and also keeps this row's switch from
        // affecting the next one, since all rows use the same model.
        const std::string off = rtuFrame({1, 5, 0, r.coil, 0, 0});
        EXPECT_EQ(handle(off), off);
        EXPECT_FALSE(r.get(model));
        EXPECT_EQ(handle(rtuFrame({1, 1, 0, r.coil, 0, 1})), rtuFrame({1, 1, 1, 0}));
    }
}

TEST_F(SimModbus, ReadsManyCoilsPackedLowBitFirst) {
    SupplyModel cc(4.0); // 12 V into 4 ohms: held at 2 A, CC
    ModbusSlave s(cc, ModbusSlave::Options{});
    cc.setOutput(true);
    cc.setFlag(SupplyModel::Flag::Beep, true);
    // Thirteen coils need two data bytes. Coils 0, 1 and 4 give 01H + 02H + 10H = 13H; coil 12 is
    // bit 12 - 8 = 4 of the second byte, which gives 10H.
    cc.setFlag(SupplyModel::Flag::Exit, true);
    // Coils 0..12: CC, output, -, -, beep, ... exit (bit 12).
    EXPECT_EQ(handleFrame(s, rtuFrame({1, 1, 0, 0, 0, 13})), rtuFrame({1, 1, 2, 0x13, 0x10}));
}

// The bytes are written as they travel on the line for this order, so the test does no reordering
// of its own.
struct OrderCase {
    int order;
    const char* bytes12p2; // 12.2 = 41433333H
    const char* bytes1p0;  // 1.0 = 3F800000H
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << "order " << c.order;
}

class SimModbusOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SimModbusOrder, FloatRegistersUseTheSelectedByteOrder) {
    const OrderCase& c = GetParam();
    SupplyModel model(10.0);
    ModbusSlave::Options o;
    o.floatOrder = c.order;
    ModbusSlave slave(model, o);
    // The model counts voltage in hundredths of a volt, so 1220 is 12.20 V; current is in
    // milliamps, so 1.0 A must arrive as 1000 below.
    model.setVoltage(1220);
    const std::string data = hex(c.bytes12p2);
    EXPECT_EQ(
        handleFrame(slave, rtuFrame({1, 3, 0, 4, 0, 2})),
        rtuFrame({1, 3, 4, static_cast<std::uint8_t>(data[0]), static_cast<std::uint8_t>(data[1]),
                  static_cast<std::uint8_t>(data[2]), static_cast<std::uint8_t>(data[3])}));

    const std::string one = hex(c.bytes1p0);
    // Registers 6 and 7 hold the current setpoint. After the register count 2 comes the byte count
    // 4, then the float; the reply repeats only address and count.
    const std::string write =
        rtuFrame({1, 0x10, 0, 6, 0, 2, 4, static_cast<std::uint8_t>(one[0]),
                  static_cast<std::uint8_t>(one[1]), static_cast<std::uint8_t>(one[2]),
                  static_cast<std::uint8_t>(one[3])});
    EXPECT_EQ(handleFrame(slave, write), rtuFrame({1, 0x10, 0, 6, 0, 2}));
    EXPECT_EQ(model.currentSet(), 1000);
}

// With the most significant byte called A, the four orders are DCBA, ABCD, CDAB and BADC. Both
// floats appear in all four, once for reading and once for writing.
INSTANTIATE_TEST_SUITE_P(Sim, SimModbusOrder,
                         ::testing::Values(OrderCase{0, "33 33 43 41", "00 00 80 3F"},
                                           OrderCase{1, "41 43 33 33", "3F 80 00 00"},
                                           OrderCase{2, "33 33 41 43", "00 00 3F 80"},
                                           OrderCase{3, "43 41 33 33", "80 3F 00 00"}),
                         [](const auto& info) {
                             return "Order" + std::to_string(info.param.order);
                         });

TEST_F(SimModbus, WritesSeveralPairsAndReadsTheWholeMap) {
    // VSET 5.5 (40B00000H) and ISET 0.25 (3E800000H) in order 0 (DCBA) in one write.
    const std::string w = rtuFrame({1, 0x10, 0, 4, 0, 4, 8, 0, 0, 0xB0, 0x40, 0, 0, 0x80, 0x3E});
    EXPECT_EQ(handle(w), rtuFrame({1, 0x10, 0, 4, 0, 4}));
    EXPECT_EQ(model.voltageSet(), 550);
    EXPECT_EQ(model.currentSet(), 250);
    const std::string all = handle(rtuFrame({1, 3, 0, 0, 0, 12}));
    // Twelve registers are 24 data bytes (18H), plus three bytes of header and two of CRC.
    ASSERT_EQ(all.size(), 5u + 24u);
    EXPECT_TRUE(rtuCrcOk(all));
    EXPECT_EQ(all.substr(0, 3), hex("01 03 18"));
    // Skips the header and the four measurement registers, 3 + 8 bytes, to reach the two setpoints
    // just written.
    EXPECT_EQ(all.substr(3 + 8, 8), hex("00 00 B0 40 00 00 80 3E"));
}

TEST_F(SimModbus, StandardExceptionReplies) {
    struct Row {
        const char* name;
        std::string request;
        std::uint8_t function;
        std::uint8_t code;
    };
    // Code 1 refuses the function, 2 the address and 3 the value or length. The map ends at
    // register 11 and coil 12, so 0AH plus four registers runs past it. A count of 126 also
    // overruns the map yet must give 3, so the count is judged before the range. "Half a pair"
    // starts at register 5, in the middle of the voltage float.
    const Row rows[] = {
        {"write single register is not offered", rtuFrame({1, 6, 0, 4, 0, 1}), 6, 1},
        {"unknown function", rtuFrame({1, 0x2B, 0x0E, 1, 0}), 0x2B, 1},
        {"registers past the map", rtuFrame({1, 3, 0, 0x0A, 0, 4}), 3, 2},
        {"register far away", rtuFrame({1, 3, 0x10, 0, 0, 2}), 3, 2},
        {"no registers", rtuFrame({1, 3, 0, 0, 0, 0}), 3, 3},
        {"too many registers", rtuFrame({1, 3, 0, 0, 0, 126}), 3, 3},
        {"coils past the map", rtuFrame({1, 1, 0, 0x0C, 0, 2}), 1, 2},
        {"no coils", rtuFrame({1, 1, 0, 0, 0, 0}), 1, 3},
        {"CV/CC coil is read-only", rtuFrame({1, 5, 0, 0, 0xFF, 0}), 5, 2},
        {"coil 0002H does not exist", rtuFrame({1, 5, 0, 2, 0xFF, 0}), 5, 2},
        {"coil past the map", rtuFrame({1, 5, 0, 0x0D, 0, 0}), 5, 2},
        {"coil value neither on nor off", rtuFrame({1, 5, 0, 1, 0x12, 0x34}), 5, 3},
        {"measured voltage is read-only", rtuFrame({1, 0x10, 0, 0, 0, 2, 4, 0, 0, 0, 0}), 0x10, 2},
        {"half a pair", rtuFrame({1, 0x10, 0, 5, 0, 2, 4, 0, 0, 0, 0}), 0x10, 2},
        {"odd register count", rtuFrame({1, 0x10, 0, 4, 0, 1, 2, 0, 0}), 0x10, 2},
        {"byte count disagrees", rtuFrame({1, 0x10, 0, 4, 0, 2, 6, 0, 0, 0, 0, 0, 0}), 0x10, 3},
        {"70 V is out of range", rtuFrame({1, 0x10, 0, 4, 0, 2, 4, 0, 0, 0x8C, 0x42}), 0x10, 3},
        {"11 A is out of range", rtuFrame({1, 0x10, 0, 6, 0, 2, 4, 0, 0, 0x30, 0x41}), 0x10, 3},
        {"negative", rtuFrame({1, 0x10, 0, 4, 0, 2, 4, 0, 0, 0x80, 0xBF}), 0x10, 3},
        {"not a number", rtuFrame({1, 0x10, 0, 4, 0, 2, 4, 0, 0, 0xC0, 0x7F}), 0x10, 3},
        {"read frame too long", rtuFrame({1, 3, 0, 0, 0, 2, 0}), 3, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // An exception reply is the function with its top bit set, followed by the code: function
        // 10H comes back as 90H.
        EXPECT_EQ(handle(r.request),
                  rtuFrame({1, static_cast<std::uint8_t>(r.function | 0x80), r.code}));
    }
    // Every row must raise exactly one exception, so adding a row needs no change here.
    EXPECT_EQ(slave.exceptions(), std::size(rows));
    EXPECT_EQ(model.voltageSet(), 1200) << "refused writes change nothing";
    EXPECT_EQ(model.currentSet(), 2000);
}

// Guards the order of work in a multiple write: all values have to be checked before the first one
// is stored.
TEST_F(SimModbus, RefusedSecondValueLeavesTheFirstUnwritten) {
    // VSET 5.5 is fine, ISET 11 is not: nothing is written.
    const std::string w = rtuFrame({1, 0x10, 0, 4, 0, 4, 8, 0, 0, 0xB0, 0x40, 0, 0, 0x30, 0x41});
    EXPECT_EQ(handle(w), rtuFrame({1, 0x90, 3}));
    EXPECT_EQ(model.voltageSet(), 1200);
}

TEST_F(SimModbus, StaysSilentForOtherSlavesBadCrcAndShortFrames) {
    std::string bad = hex("01 03 00 00 00 02 C4 0B");
    // Changes only the last CRC byte, from 0BH to 0CH; the rest is the valid request from the
    // first test.
    bad[7] = static_cast<char>(0x0C);
    EXPECT_EQ(handle(bad), "");
    EXPECT_EQ(handle(rtuFrame({2, 3, 0, 0, 0, 2})), "");
    EXPECT_EQ(handle(rtuFrame({1})), "");
    EXPECT_EQ(handle(hex("01 03")), "");
    EXPECT_EQ(handle(""), "");
    EXPECT_EQ(slave.rejected(), 5u);
    EXPECT_EQ(slave.served(), 0u);
}

// Address 0 is the Modbus broadcast. The coil write takes effect though nothing is sent back, and
// a broadcast read gets no answer either.
TEST_F(SimModbus, BroadcastWritesAreCarriedOutWithoutReply) {
    EXPECT_EQ(handle(rtuFrame({0, 5, 0, 1, 0xFF, 0})), "");
    EXPECT_TRUE(model.output());
    EXPECT_EQ(handle(rtuFrame({0, 3, 0, 0, 0, 2})), "");
}

TEST(SimModbusFaults, BadCrcAndWrongSlaveSpoilOnlyWhatTheySay) {
    SupplyModel model;
    ModbusSlave::Options o;
    o.slave = 7;
    o.badCrc = true;
    ModbusSlave bad(model, o);
    const std::string req = rtuFrame({7, 1, 0, 1, 0, 1});
    auto reply = handleFrame(bad, req);
    ASSERT_EQ(reply.size(), 6u);
    // Address, function, byte count and data are intact; only the two CRC bytes that follow are
    // spoiled.
    EXPECT_EQ(reply.substr(0, 4), hex("07 01 01 00"));
    EXPECT_FALSE(rtuCrcOk(reply));

    o.badCrc = false;
    o.wrongSlave = true;
    ModbusSlave wrong(model, o);
    // The reply carries address 7 + 1 = 8 with a valid CRC, so a master can notice the fault only
    // by comparing addresses.
    EXPECT_EQ(handleFrame(wrong, req), rtuFrame({8, 1, 1, 0}));
    EXPECT_EQ(handleFrame(wrong, rtuFrame({8, 1, 0, 1, 0, 1})), "")
        << "still listens on its own address";
}

} // namespace
