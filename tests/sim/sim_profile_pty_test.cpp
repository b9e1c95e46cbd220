// psu-sim with a load profile on a faster clock, read over its pseudo-terminal as a
// monitor would: text queries from a raw peer, registers and coils from libmodbus.
#include "pty_peer.h"
#include "sim_process.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// 10 ohms and 4 ohms, a minute each, on a clock sixty times faster: the readings change
// every real second, where the unscaled profile would take a minute. With the default
// 12 V, 2 A: 10 ohms is CV at 1.2 A, 4 ohms is CC at 2 A and 8 V.
const std::vector<std::string> kSwitches = {
    "--load-profile", "steps:10,4@60", "--time-scale", "60", "--float-order", "1"};
// Generous: two changes are due within three seconds.
constexpr Ms kBound(20000);
// A monitor's poll interval; keeps the loop from spinning.
constexpr Ms kPollGap(20);

// VOUT1? IOUT1? POWER? MOUT1? STATUS? in one write, so the five answers come from one
// moment of the profile.
const std::string kQueries = "VOUT1?\nIOUT1?\nPOWER?\nMOUT1?\nSTATUS?\n";
const std::string kCvText = std::string("12.001.20014.40CV") + '\x41';
const std::string kCcText = std::string("08.002.00016.00CC") + '\x40';

// Register words of a float, most significant first (float order 1).
struct Words {
    std::uint16_t high;
    std::uint16_t low;
};
constexpr Words k12V{0x4140, 0x0000};
constexpr Words k1A2{0x3F99, 0x999A};
constexpr Words k8V{0x4100, 0x0000};
constexpr Words k2A{0x4000, 0x0000};

bool holds(const std::uint16_t* regs, Words volts, Words amps) {
    return regs[0] == volts.high && regs[1] == volts.low && regs[2] == amps.high &&
           regs[3] == amps.low;
}

class SimProfilePty : public ::testing::Test {
protected:
    void TearDown() override {
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }

    SimProcess sim;
    modbus_t* ctx = nullptr;
};

TEST_F(SimProfilePty, StepsOnAFasterClockMoveTheReadingsOverTextAndModbus) {
    ASSERT_TRUE(sim.start(kSwitches));
    {
        PtyPeer peer;
        ASSERT_TRUE(peer.open(sim.port()));
        ASSERT_TRUE(peer.send("OUT1\n"));
        std::vector<std::string> seen;
        const auto deadline = Clock::now() + kBound;
        while (seen.size() < 3 && Clock::now() < deadline) {
            const std::string answer = peer.ask(kQueries, kCvText.size());
            ASSERT_TRUE(answer == kCvText || answer == kCcText)
                << "every reading belongs to one of the two loads: " << answer;
            if (seen.empty() || seen.back() != answer)
                seen.push_back(answer);
            PtyPeer::quiet(kPollGap);
        }
        ASSERT_EQ(seen.size(), 3u) << "the load changes twice within the bound";
        EXPECT_NE(seen[0], seen[1]);
        EXPECT_EQ(seen[0], seen[2]);
    }

    ctx = modbus_new_rtu(sim.port().c_str(), 9600, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    // The CV/CC coil is read before and after the registers: when both reads agree, the
    // registers between them show the same load.
    int changes = 0;
    bool sawCv = false;
    bool sawCc = false;
    bool lastCc = false;
    const auto deadline = Clock::now() + kBound;
    while (changes < 2 && Clock::now() < deadline) {
        std::uint8_t before = 0;
        std::uint8_t after = 0;
        std::uint16_t regs[4] = {};
        ASSERT_EQ(modbus_read_bits(ctx, 0, 1, &before), 1) << modbus_strerror(errno);
        ASSERT_EQ(modbus_read_registers(ctx, 0, 4, regs), 4) << modbus_strerror(errno);
        ASSERT_EQ(modbus_read_bits(ctx, 0, 1, &after), 1) << modbus_strerror(errno);
        const bool cv = holds(regs, k12V, k1A2);
        const bool cc = holds(regs, k8V, k2A);
        ASSERT_TRUE(cv || cc) << "VOUT, IOUT words " << std::hex << regs[0] << ' ' << regs[1] << ' '
                              << regs[2] << ' ' << regs[3];
        if (before == after) {
            ASSERT_EQ(before != 0, cc) << "coil 0000H is 1 in CC";
        }
        if ((sawCv || sawCc) && cc != lastCc)
            ++changes;
        sawCv = sawCv || cv;
        sawCc = sawCc || cc;
        lastCc = cc;
        PtyPeer::quiet(kPollGap);
    }
    EXPECT_TRUE(sawCv && sawCc);
    EXPECT_GE(changes, 2) << "the load changes twice within the bound";
    EXPECT_EQ(sim.stop(), 0);
}

} // namespace
