// psu-sim against Modbus masters that nobody here wrote: mbpoll and libmodbus.
#include "pty_peer.h"
#include "sim_process.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Ms = std::chrono::milliseconds;

// Returns the first executable found, or an empty path, which makes the mbpoll tests skip instead
// of fail.
std::string findMbpoll() {
    for (const char* p : {"/usr/bin/mbpoll", "/usr/local/bin/mbpoll"}) {
        if (access(p, X_OK) == 0)
            return p;
    }
    return {};
}

// mbpoll's fixed switches for the simulator's line; references are 1-based.
std::vector<std::string> mbpollArgs(const std::string& mbpoll, std::vector<std::string> more) {
    // The extra arguments come last because mbpoll expects the port, and after it any values to
    // write, behind the switches.
    std::vector<std::string> args{mbpoll, "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(SimPeerMbpoll, ReadsAFloatInBothWordOrders) {
    const std::string mbpoll = findMbpoll();
    if (mbpoll.empty())
        GTEST_SKIP() << "mbpoll is not installed (tools/debian-packages.txt lists it)";
    struct Row {
        const char* order;
        const char* wordFlag; // -B: high word first
    };
    // Order 1 (ABCD) is the big-endian float mbpoll reads with -B; order 2 (CDAB), low
    // word first, is its default.
    for (const Row& r : {Row{"1", "-B"}, Row{"2", nullptr}}) {
        SCOPED_TRACE(r.order);
        // The byte order is fixed when the simulator starts, so each row needs a process of its
        // own.
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--float-order", r.order}));
        PtyPeer peer;
        ASSERT_TRUE(peer.open(sim.port()));
        ASSERT_TRUE(peer.send("VSET1:12.2\n"));
        // Waiting for this answer makes sure the new setpoint is in force before mbpoll reads it.
        ASSERT_EQ(peer.ask("VSET1?\n", 5), "12.20");
        // Reference 5 is register 4, the voltage setpoint, read as one float; -1 polls once and
        // ends instead of repeating.
        std::vector<std::string> more{"-t", "4:float", "-r", "5", "-c", "1", "-1"};
        if (r.wordFlag != nullptr)
            more.push_back(r.wordFlag);
        more.push_back(sim.port());
        std::string out;
        EXPECT_EQ(runToEnd(mbpollArgs(mbpoll, more), Ms(10000), out), 0) << out;
        EXPECT_NE(out.find("[5]: \t12.2\n"), std::string::npos) << out;
    }
}

TEST(SimPeerMbpoll, WritesTheOutputCoil) {
    const std::string mbpoll = findMbpoll();
    if (mbpoll.empty())
        GTEST_SKIP() << "mbpoll is not installed (tools/debian-packages.txt lists it)";
    SimProcess sim;
    ASSERT_TRUE(sim.start({}));
    std::string out;
    // Reference 2 is coil 0001H, the output.
    ASSERT_EQ(runToEnd(mbpollArgs(mbpoll, {"-t", "0", "-r", "2", sim.port(), "1"}), Ms(10000), out),
              0)
        << out;
    EXPECT_NE(out.find("Written 1 references"), std::string::npos) << out;
    PtyPeer peer;
    ASSERT_TRUE(peer.open(sim.port()));
    // Asks through the text commands on the same port, so the Modbus write is confirmed by a
    // second path into the simulator. 12 V into the default 10 ohms gives the 1.2 A.
    EXPECT_EQ(peer.ask("OUT?\n", 1), "1");
    EXPECT_EQ(peer.ask("IOUT1?\n", 5), "1.200");
}

// A libmodbus master on the simulator's port.
class SimPeerLibmodbus : public ::testing::Test {
protected:
    // Starts the simulator first, because its port name is known only then, and connects with 9600
    // baud, 8 data bits, no parity and one stop bit. The slave address must be set before any
    // request; the response timeout is 2 s.
    void start(const std::vector<std::string>& switches) {
        ASSERT_TRUE(sim.start(switches));
        ctx = modbus_new_rtu(sim.port().c_str(), 9600, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 2, 0);
        ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    }
    // Runs before the members are destroyed, so the master closes the port first. The context is
    // null if start failed early, and modbus_free must still follow modbus_close.
    void TearDown() override {
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    // Opens the port a second time for one exchange next to the Modbus master; answer is the
    // number of characters to expect. If the port cannot be opened, the returned text makes the
    // caller's comparison fail visibly.
    std::string text(const std::string& command, std::size_t answer) {
        PtyPeer peer;
        if (!peer.open(sim.port()))
            return "<no port>";
        return peer.ask(command, answer);
    }

    SimProcess sim;
    modbus_t* ctx = nullptr;
};

// libmodbus takes each register high byte first, so the line bytes 33 33 43 41 of order 0 arrive
// as the words 3333H and 4341H.
struct WordCase {
    const char* order;
    std::uint16_t high; // first register of 12.2 (41433333H) in this order
    std::uint16_t low;
};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << "order " << c.order;
}

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in Test a second time.
class SimPeerLibmodbusOrder : public SimPeerLibmodbus,
                              public ::testing::WithParamInterface<WordCase> {};

TEST_P(SimPeerLibmodbusOrder, ReadsAndWritesFloatRegisters) {
    const WordCase& c = GetParam();
    start({"--float-order", c.order});
    ASSERT_EQ(text("VSET1:12.2\nVSET1?\n", 5), "12.20");
    std::uint16_t regs[2] = {};
    // libmodbus counts registers from 0, so this is address 4, where mbpoll above used reference
    // 5.
    ASSERT_EQ(modbus_read_registers(ctx, 4, 2, regs), 2) << modbus_strerror(errno);
    EXPECT_EQ(regs[0], c.high);
    EXPECT_EQ(regs[1], c.low);
    // Write the same words to ISET... 12.2 A is out of range; OVP takes it.
    ASSERT_EQ(modbus_write_registers(ctx, 8, 2, regs), 2) << modbus_strerror(errno);
    EXPECT_EQ(text("OVP1?\n", 5), "12.20");
}

INSTANTIATE_TEST_SUITE_P(Sim, SimPeerLibmodbusOrder,
                         ::testing::Values(WordCase{"0", 0x3333, 0x4341},
                                           WordCase{"1", 0x4143, 0x3333},
                                           WordCase{"2", 0x3333, 0x4143},
                                           WordCase{"3", 0x4341, 0x3333}),
                         [](const auto& info) { return std::string("Order") + info.param.order; });

TEST_F(SimPeerLibmodbus, CoilsAndMeasurements) {
    start({"--float-order", "1"});
    ASSERT_EQ(modbus_write_bit(ctx, 1, 1), 1) << modbus_strerror(errno);
    ASSERT_EQ(modbus_write_bit(ctx, 4, 1), 1) << modbus_strerror(errno);
    std::uint8_t bits[13] = {};
    ASSERT_EQ(modbus_read_bits(ctx, 0, 13, bits), 13) << modbus_strerror(errno);
    // Coil 0 stays 0 because 1.2 A is under the limit, so the supply holds the voltage; coils 1
    // and 4 are the two just written.
    const std::uint8_t expected[13] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(bits[i], expected[i]) << "coil " << i;
    std::uint16_t regs[4] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 0, 4, regs), 4) << modbus_strerror(errno);
    // 12 V (41400000H) and 1.2 A (3F99999AH), most significant byte first.
    EXPECT_EQ(regs[0], 0x4140);
    EXPECT_EQ(regs[1], 0x0000);
    EXPECT_EQ(regs[2], 0x3F99);
    EXPECT_EQ(regs[3], 0x999A);
    ASSERT_EQ(modbus_write_bit(ctx, 1, 0), 1);
    EXPECT_EQ(text("OUT?\n", 1), "0");
}

TEST_F(SimPeerLibmodbus, ExceptionsReachTheMaster) {
    start({});
    struct Row {
        const char* name;
        int (*call)(modbus_t*);
        int error;
    };
    // libmodbus turns the exception codes 1, 2 and 3 into the errno values EMBXILFUN, EMBXILADD
    // and EMBXILVAL. A single register write uses function 06H, which the simulator does not
    // offer, and register 12 is the first one past the map.
    const Row rows[] = {
        {"write single register", [](modbus_t* c) { return modbus_write_register(c, 4, 1); },
         EMBXILFUN},
        {"register past the map",
         [](modbus_t* c) {
             std::uint16_t r[2];
             return modbus_read_registers(c, 12, 2, r);
         },
         EMBXILADD},
        {"read-only coil", [](modbus_t* c) { return modbus_write_bit(c, 0, 1); }, EMBXILADD},
        {"measured value",
         [](modbus_t* c) {
             const std::uint16_t r[2] = {0, 0};
             return modbus_write_registers(c, 0, 2, r);
         },
         EMBXILADD},
        {"70 V",
         [](modbus_t* c) {
             const std::uint16_t r[2] = {0x0000, 0x8C42}; // order 0 (DCBA)
             return modbus_write_registers(c, 4, 2, r);
         },
         EMBXILVAL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared for each row, so that an error left by the row before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(r.call(ctx), -1);
        EXPECT_EQ(errno, r.error) << modbus_strerror(errno);
    }
    // Still the default setpoint: the refused writes of 1 and of 70 V left no trace.
    EXPECT_EQ(text("VSET1?\n", 5), "12.00");
}

} // namespace
