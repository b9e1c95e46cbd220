// Reading what the supply holds, against psu-sim on its pseudo-terminal in both command sets:
// the values are the supply's (set behind the reader's back first), nothing is written by the
// read, and a supply that answers nothing leaves the state unread instead of a guess.
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/link/supply_state.h"
#include "sim/sim_process.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

class SupplyStateTest : public testing::Test {
protected:
    void open(const std::vector<std::string>& switches) {
        std::vector<std::string> all = switches;
        all.insert(all.end(), {"--log", log});
        ASSERT_TRUE(sim.start(all));
        loop.attach(link, &queue);
        ASSERT_TRUE(link.open(sim.port(), 9600));
    }

    // Sets values on the supply as another program would, and waits until it has them.
    void setOnSupply(const std::string& commands) {
        const std::vector<std::uint8_t> bytes(commands.begin(), commands.end());
        ASSERT_TRUE(link.send(bytes));
        ASSERT_TRUE(waitForLoggedRx(log, commands, 10s));
    }

    SupplyState read(const ProtocolChoice& protocol) {
        SupplyState state;
        bool ended = false;
        readSupplyState(queue, protocol, QueryTiming{500ms, 100ms}, [&](const SupplyState& s) {
            state = s;
            ended = true;
        });
        EXPECT_TRUE(loop.runUntil([&] { return ended; }, 30s));
        return state;
    }

    // What the supply received, from the simulator's own log.
    std::string received() { return loggedBytes(readSimLog(log), true); }

    std::string log = tempPath("supply_state.log");
    SimProcess sim;
    LinkLoop loop;
    SupplyLink link{loop.wake()};
    ExchangeQueue queue{link, loop};
};

TEST_F(SupplyStateTest, TextCommandsReadWhatTheSupplyHoldsAndWriteNothing) {
    open({"--output-on"});
    setOnSupply("VSET1:07.50\nISET1:1.250\nOVP1:09.00\nOCP1:1.500\n");
    const std::string before = received();
    const SupplyState state = read(ProtocolChoice{});
    ASSERT_TRUE(state.read) << state.problem;
    EXPECT_EQ(describeSupplyState(state),
              "supply holds 7.50 V / 1.250 A, output on, CV; OVP 9.00 V, OCP 1.500 A");
    // Queries only: every line the read sent asks.
    const std::string asked = received().substr(before.size());
    EXPECT_EQ(asked, "VSET1?\nISET1?\nOVP1?\nOCP1?\nMOUT1?\n");
}

TEST_F(SupplyStateTest, ModbusReadsRegistersAndCoilsInTheSupplysOrder) {
    open({"--float-order", "2"});
    setOnSupply("VSET1:03.30\nISET1:0.500\n");
    ProtocolChoice modbus;
    modbus.protocol = SupplyProtocol::Modbus;
    modbus.floatOrder = 2;
    const std::size_t before = received().size();
    const SupplyState state = read(modbus);
    ASSERT_TRUE(state.read) << state.problem;
    EXPECT_EQ(describeSupplyState(state),
              "supply holds 3.30 V / 0.500 A, output off; OVP 61.00 V, OCP 10.000 A");
    // Only reads (03H, 01H) went out, never a write (05H, 10H).
    const std::string asked = received().substr(before);
    ASSERT_FALSE(asked.empty());
    for (std::size_t at = 0; at + 1 < asked.size(); at += 8)
        EXPECT_TRUE(asked[at + 1] == 0x03 || asked[at + 1] == 0x01) << "frame at " << at;
}

TEST_F(SupplyStateTest, ASilentSupplyLeavesTheStateUnread) {
    open({"--silent"});
    const SupplyState state = read(ProtocolChoice{});
    EXPECT_FALSE(state.read);
    EXPECT_EQ(describeSupplyState(state),
              "supply state not read: no answer within 500 ms (VSET1?)");
    const std::array<std::optional<float>, 4> shown{12.0f, 2.0f, 31.0f, 5.1f};
    EXPECT_TRUE(differingSetpoints(state, shown).empty());
}

TEST_F(SupplyStateTest, DifferencesNameTheEditsThatDoNotMatch) {
    open({});
    const SupplyState state = read(ProtocolChoice{});
    ASSERT_TRUE(state.read) << state.problem;
    // The supply holds 12.00 V / 2.000 A; 12.001 shows as 12.00 and is no difference.
    const std::array<std::optional<float>, 4> shown{12.001f, 2.1f, std::nullopt, 5.1f};
    const std::vector<Setpoint> differing = differingSetpoints(state, shown);
    EXPECT_EQ(differing, (std::vector<Setpoint>{Setpoint::Current, Setpoint::Ocp}));
    EXPECT_EQ(describeDifferences(differing, shown),
              "differs from the edits: current 2.100 A, over-current protection 5.100 A");
}

} // namespace
