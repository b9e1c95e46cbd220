// The monitor's poller over a real pseudo-terminal with the supply played from a script and the
// clocks given by the test: one reading per poll, stamped exactly; a miss counted, reported and
// never a reading; the stop after too many misses in a row.
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/monitor/poller.h"
#include "core/protocol/modbus_crc.h"
#include "support/scripted_supply.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Answer = ScriptedSupply::Answer;

// Both times stand still until a test changes them, so a reading's stamps can be compared exactly.
// 5000.25 has an exact binary form, so no tolerance is needed.
class FakeClock : public MonitorClock {
public:
    WallTime wallNow() const override { return wall; }
    double monotonicSeconds() const override { return monotonic; }

    WallTime wall{std::chrono::milliseconds(1714572187123)}; // 2024-05-01T14:03:07.123Z
    double monotonic = 5000.25;
};

// Keeps every callback in order of arrival. misses and inARows grow together, so inARows[i] is the
// run length reported with misses[i].
class Listener : public PollListener {
public:
    void onReading(const Reading& reading) override { readings.push_back(reading); }
    void onMiss(const PollMiss& miss, int inARow) override {
        misses.push_back(miss);
        inARows.push_back(inARow);
    }
    void onStopped(const PollMiss& last) override { stops.push_back(last); }

    std::vector<Reading> readings;
    std::vector<PollMiss> misses;
    std::vector<int> inARows;
    std::vector<PollMiss> stops;
};

// Appends the CRC low byte first, as Modbus RTU sends it. The bytes are taken by value, so the
// caller's frame stays as it was.
std::string framed(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = modbusCrc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return std::string(bytes.begin(), bytes.end());
}

// The text supply of these tests: 12.00 V, 1.500 A, 18.00 W, CC.
std::optional<Answer> textSupply(const std::string& request) {
    if (request == "VOUT1?")
        return Answer{"12.00"};
    if (request == "IOUT1?")
        return Answer{"1.500"};
    if (request == "POWER?")
        return Answer{"18.00"};
    if (request == "MOUT1?")
        return Answer{"CC"};
    // No answer means the supply stays silent, so a request outside this list ends its poll as a
    // miss by timeout.
    return std::nullopt;
}

// The members are built in the order they are declared and destroyed in reverse. The link needs
// the loop's wake and the queue needs both link and loop, so that order must stay.
class PollerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        loop.attach(link, &queue);
        ASSERT_TRUE(link.open(pty.path(), 9600));
        // The first value is the wait for a reply. The 150 ms in the stop reason tested further
        // down comes from here.
        settings.timing = {150ms, 50ms};
    }

    // One poll to its end.
    bool pollOnce(Poller& poller) {
        // False means that the poll did not start or did not end within 10 s. A poll that ends in
        // a miss still returns true, so callers look at the listener for the outcome.
        if (!poller.poll())
            return false;
        return loop.runUntil([&] { return !poller.busy(); }, 10s);
    }

    Pty pty;
    LinkLoop loop;
    SupplyLink link{loop.wake()};
    ExchangeQueue queue{link, loop};
    FakeClock clock;
    Listener listener;
    PollSettings settings;
};

TEST_F(PollerTest, TextPollGivesOneStampedReading) {
    ScriptedSupply supply(pty, false, textSupply);
    Poller poller(queue, settings, clock, listener);
    ASSERT_TRUE(poller.poll());
    // The refused call must not queue anything either: the list of requests below holds one set of
    // four, not two.
    EXPECT_FALSE(poller.poll()) << "a poll while one runs";
    ASSERT_TRUE(loop.runUntil([&] { return !poller.busy(); }, 10s));

    ASSERT_EQ(listener.readings.size(), 1u);
    const Reading& r = listener.readings[0];
    EXPECT_EQ(r.wallTime, clock.wall);
    EXPECT_EQ(r.monotonicSeconds, 5000.25);
    EXPECT_EQ(r.volts, 12.0);
    EXPECT_EQ(r.amps, 1.5);
    EXPECT_EQ(r.watts, 18.0);
    EXPECT_EQ(r.mode, SupplyMode::ConstantCurrent);
    EXPECT_EQ(supply.requests(),
              (std::vector<std::string>{"VOUT1?", "IOUT1?", "POWER?", "MOUT1?"}));
    EXPECT_TRUE(listener.misses.empty());
    EXPECT_EQ(poller.readings(), 1u);
}

class ModbusPoll : public PollerTest, public testing::WithParamInterface<int> {};

TEST_P(ModbusPoll, ReadsVoltsAmperesAndCoilsInTheChosenOrder) {
    const int order = GetParam();
    settings.protocol.protocol = SupplyProtocol::Modbus;
    // The slave number is the first byte of each request and reply, hence the 7 in the scripted
    // frames and the 07 in the expected requests.
    settings.protocol.slave = 7;
    settings.protocol.floatOrder = order;
    // 12.2 V (the shared vector) and 2.0 A.
    const FloatBytes amps = floatToBytes(2.0f, order);
    ScriptedSupply supply(pty, true, [&](const std::string& request) -> std::optional<Answer> {
        // A request is slave, function, address high, address low and so on. The low byte is
        // enough to tell the addresses apart here, as they are all below 256.
        const auto function = static_cast<std::uint8_t>(request[1]);
        const auto address = static_cast<std::uint8_t>(request[3]);
        // Both coil reads get this same frame: one data byte with its lowest bit set.
        if (function == 0x01)
            return Answer{framed({7, 0x01, 0x01, 0x01})}; // output on, CC
        // Register 0 holds the volts. The other register read, at address 2, gets the amperes in
        // the same byte order.
        const std::uint8_t* data = address == 0x00 ? kFloat12_2.inOrder[order] : amps.data();
        return Answer{framed({7, 0x03, 0x04, data[0], data[1], data[2], data[3]})};
    });
    Poller poller(queue, settings, clock, listener);
    ASSERT_TRUE(pollOnce(poller));

    // The message is evaluated only when the assertion fails, so at(0) does not throw on a good
    // poll that has no misses.
    ASSERT_EQ(listener.readings.size(), 1u) << describeMiss(listener.misses.at(0));
    const Reading& r = listener.readings[0];
    // The value travels as a 32-bit float, and 12.2f widened to double is not the double 12.2, so
    // the expected value is widened in the same way.
    EXPECT_EQ(r.volts, static_cast<double>(12.2f));
    EXPECT_EQ(r.amps, 2.0);
    // No request asks for power over Modbus. The watts are the product of the two values read,
    // taken in double.
    EXPECT_EQ(r.watts, static_cast<double>(12.2f) * 2.0);
    EXPECT_EQ(r.mode, SupplyMode::ConstantCurrent);
    std::vector<std::string> requests;
    for (const std::string& request : supply.requests())
        requests.push_back(hexString(request));
    // Two registers from 0 for the volts, two from 2 for the amperes, then coil 1 and coil 0 one
    // at a time. Each request ends in its CRC, low byte first.
    EXPECT_EQ(requests,
              (std::vector<std::string>{"07 03 00 00 00 02 C4 6D", "07 03 00 02 00 02 65 AD",
                                        "07 01 00 01 00 01 AC 6C", "07 01 00 00 00 01 FD AC"}));
}

INSTANTIATE_TEST_SUITE_P(Orders, ModbusPoll, testing::Values(0, 1, 2, 3));

TEST_F(PollerTest, AMissIsCountedAndNeverAReading) {
    std::atomic<bool> garbled{true};
    ScriptedSupply supply(pty, false, [&](const std::string& request) -> std::optional<Answer> {
        // Only the second request of the poll is spoiled, so VOUT1? has already been answered when
        // the poll fails.
        if (request == "IOUT1?" && garbled)
            return Answer{"1.5?0"};
        return textSupply(request);
    });
    Poller poller(queue, settings, clock, listener);
    ASSERT_TRUE(pollOnce(poller));
    ASSERT_TRUE(pollOnce(poller));
    garbled = false;
    ASSERT_TRUE(pollOnce(poller));

    ASSERT_EQ(listener.misses.size(), 2u);
    EXPECT_EQ(listener.misses[0].outcome, QueryOutcome::InvalidReply);
    EXPECT_EQ(describeMiss(listener.misses[0]), "IOUT1?: unexpected reply \"1.5?0\"");
    // The run grows with each miss. The good third poll sets it back to 0, while the total of
    // invalid replies stays at 2.
    EXPECT_EQ(listener.inARows, (std::vector<int>{1, 2}));
    ASSERT_EQ(listener.readings.size(), 1u);
    EXPECT_EQ(listener.readings[0].amps, 1.5);
    EXPECT_EQ(poller.missesInARow(), 0);
    EXPECT_EQ(poller.invalidReplies(), 2u);
    // Two missed polls stop at IOUT1? after two requests each, and the good one sends all four: 8
    // in all.
    EXPECT_EQ(poller.noAnswers(), 0u);
    // A missed poll ends at the request that failed.
    EXPECT_EQ(supply.requests().size(), 2u + 2u + 4u);
}

TEST_F(PollerTest, StopsAfterTheMissLimitUntilRestarted) {
    settings.missLimit = 2;
    std::atomic<bool> silent{true};
    ScriptedSupply supply(pty, false, [&](const std::string& request) -> std::optional<Answer> {
        if (silent)
            return std::nullopt;
        return textSupply(request);
    });
    Poller poller(queue, settings, clock, listener);
    ASSERT_TRUE(pollOnce(poller));
    // One miss is below the limit of 2, so the poller may still be polled. The second miss in a
    // row stops it.
    EXPECT_FALSE(poller.stopped());
    ASSERT_TRUE(pollOnce(poller));
    EXPECT_TRUE(poller.stopped());
    // A stopped poller refuses to start, and the refusal adds neither a miss nor a second stop.
    EXPECT_FALSE(poller.poll());
    ASSERT_EQ(listener.stops.size(), 1u);
    EXPECT_EQ(listener.stops[0].outcome, QueryOutcome::NoAnswer);
    EXPECT_EQ(poller.stopReason(), "VOUT1?: no answer within 150 ms (2 polls in a row)");
    EXPECT_EQ(poller.noAnswers(), 2u);
    EXPECT_TRUE(listener.readings.empty());

    silent = false;
    // Restart lifts the stop, so the next poll runs as usual now that the supply answers.
    poller.restart();
    ASSERT_TRUE(pollOnce(poller));
    EXPECT_EQ(listener.readings.size(), 1u);
    EXPECT_FALSE(poller.stopped());
}

TEST_F(PollerTest, AClosedPortStopsThePollerAtOnce) {
    Poller poller(queue, settings, clock, listener);
    ASSERT_TRUE(poller.poll());
    // No script answers here, so the first request is still waiting when the port closes. The
    // close itself must end the poll, as the loop is not run again before the checks.
    ASSERT_TRUE(link.close());
    EXPECT_FALSE(poller.busy());
    EXPECT_TRUE(poller.stopped());
    ASSERT_EQ(listener.stops.size(), 1u);
    EXPECT_EQ(listener.stops[0].outcome, QueryOutcome::PortClosed);
    EXPECT_EQ(poller.stopReason(), "VOUT1?: the port closed");

    // Restart does not open the port. The next poll is refused, and the last miss still names the
    // closed port.
    poller.restart();
    EXPECT_FALSE(poller.poll());
    EXPECT_EQ(listener.misses.back().outcome, QueryOutcome::PortClosed);
}

TEST_F(PollerTest, APollerGoneBeforeItsRepliesIsNotCalled) {
    ScriptedSupply supply(pty, false, textSupply);
    {
        // The poller is destroyed at the end of this block with its first request still under way,
        // so the queue must drop its callback by then.
        Poller poller(queue, settings, clock, listener);
        ASSERT_TRUE(poller.poll());
    }
    // The reply to the first request still comes, and the port closes with nothing to call.
    ASSERT_TRUE(loop.runUntil([&] { return link.rxCount() >= 5; }, 5s));
    // "12.00" is five bytes, so the whole first reply has come in by now. Closing the port is the
    // second event that could reach the dead poller.
    ASSERT_TRUE(link.close());
    EXPECT_TRUE(listener.readings.empty());
    EXPECT_TRUE(listener.misses.empty());
}

} // namespace
