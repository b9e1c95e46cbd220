/*
 * Tests how WireFramer splits one byte stream between the text protocol and the Modbus slave,
 * which both act on the same SupplyModel. Bytes go in through feed, and the pause that ends a
 * frame is a call to silence, so no real time has to pass. The tests compare the joined replies,
 * then look at the model and the counters to see which side took the bytes.
 */
#include "pty_peer.h"
#include "sim/ascii_protocol.h"
#include "sim/modbus_slave.h"
#include "sim/supply_model.h"
#include "sim/wire_framer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

class SimFramer : public ::testing::Test {
protected:
    // The lambda changes the address alone and leaves the other options at their defaults.
    explicit SimFramer(std::uint8_t address = 1)
        : slave(model, [address] {
              ModbusSlave::Options o;
              o.slave = address;
              return o;
          }()) {}

    // Bytes without a silence among them; the answers joined with '|'.
    std::string feed(const std::string& bytes) {
        std::vector<WireFramer::Reply> replies;
        framer.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), replies);
        return join(replies);
    }
    std::string silence() {
        std::vector<WireFramer::Reply> replies;
        framer.silence(replies);
        return join(replies);
    }
    static std::string join(const std::vector<WireFramer::Reply>& replies) {
        std::string s;
        for (const auto& r : replies) {
            if (!s.empty())
                s += '|';
            s.append(r.begin(), r.end());
        }
        return s;
    }

    // The order matters: ascii and slave are built from the model, and framer from both of them.
    SupplyModel model{10.0};
    AsciiProtocol ascii{model};
    ModbusSlave slave;
    WireFramer framer{ascii, slave};
};

TEST_F(SimFramer, TextIsAnsweredAtTheLineFeedAndFramesWhenComplete) {
    EXPECT_EQ(feed("VSET1?\n"), "12.00");
    EXPECT_EQ(silence(), "");
    // Function 5 writes one coil and its reply echoes the request; the OUT? below shows that this
    // coil is the output.
    EXPECT_EQ(feed(hex("01 05 00 01 FF 00 DD FA")), hex("01 05 00 01 FF 00 DD FA"));
    EXPECT_EQ(silence(), "");
    EXPECT_EQ(feed("OUT?\n"), "1");
}

TEST_F(SimFramer, LineFeedInsideAFrameIsNoLineEnd) {
    // The CRC of this request ends in 0AH.
    EXPECT_EQ(feed(hex("01 05 00 01 00 00 9C 0A")), hex("01 05 00 01 00 00 9C 0A"));
    // 10H write with 0AH in its data: VSET 8.6 = 4109999AH, order 0.
    const std::string w = rtuFrame({1, 0x10, 0, 4, 0, 2, 4, 0x9A, 0x99, 0x09, 0x41});
    // Five bytes are no complete frame yet, so nothing may be answered until the rest arrives.
    EXPECT_EQ(feed(w.substr(0, 5)), "");
    EXPECT_EQ(feed(w.substr(5)), rtuFrame({1, 0x10, 0, 4, 0, 2}));
    EXPECT_EQ(model.voltageSet(), 860);
    EXPECT_EQ(ascii.ignored(), 0u);
}

TEST_F(SimFramer, TwoFramesReadTogetherGetTwoReplies) {
    const std::string a = rtuFrame({1, 1, 0, 1, 0, 1});
    const std::string b = rtuFrame({1, 5, 0, 4, 0xFF, 0});
    EXPECT_EQ(feed(a + b + "BEEP1\n"), rtuFrame({1, 1, 1, 0}) + "|" + b);
    EXPECT_TRUE(model.flag(SupplyModel::Flag::Beep));
}

TEST_F(SimFramer, AFrameRightAfterALineNeedsNoSilence) {
    const std::string f = rtuFrame({1, 1, 0, 1, 0, 1});
    EXPECT_EQ(feed("OUT1\n" + f + "OUT?\n"), rtuFrame({1, 1, 1, 1}) + "|1");
}

TEST_F(SimFramer, UnknownFunctionIsAnsweredAtTheSilence) {
    const std::string f = rtuFrame({1, 0x2B, 0x0E, 1, 0});
    EXPECT_EQ(feed(f), "");
    // An error reply carries the function with its top bit set, 0x2B + 0x80 = 0xAB, then exception
    // code 1 for an illegal function.
    EXPECT_EQ(silence(), rtuFrame({1, 0xAB, 1}));
}

TEST_F(SimFramer, HalfFramesAreDroppedAtTheSilence) {
    const std::string f = hex("01 03 00 00 00 02 C4 0B");
    EXPECT_EQ(feed(f.substr(0, 4)), "");
    EXPECT_EQ(silence(), "");
    // With a silence in between, the two halves must not be joined; each counts as one dropped
    // frame.
    EXPECT_EQ(feed(f.substr(4)), "");
    EXPECT_EQ(silence(), "");
    EXPECT_EQ(framer.framesDropped(), 2u);
    EXPECT_EQ(feed(f), rtuFrame({1, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(ascii.ignored(), 0u) << "binary pieces never reach the text protocol";
    EXPECT_EQ(ascii.partialLength(), 0u);
}

TEST_F(SimFramer, AGoodFrameRightAfterABrokenOneIsStillFound) {
    const std::string read = hex("01 03 00 00 00 02 C4 0B");
    std::string bad = read;
    bad[7] = 0x0C;
    const std::string answer = rtuFrame({1, 3, 4, 0, 0, 0, 0});
    EXPECT_EQ(feed(bad + read), answer);
    EXPECT_EQ(feed(read.substr(0, 5) + read), answer);
    EXPECT_EQ(feed(hex("FF 00 13") + read), answer);
    EXPECT_EQ(silence(), "");
    // One for each broken piece: the wrong CRC, the frame cut after five bytes and the three stray
    // bytes.
    EXPECT_EQ(framer.framesDropped(), 3u);
}

TEST_F(SimFramer, FramesForOtherSlavesAreSkippedEvenWithLineFeeds) {
    EXPECT_EQ(feed(rtuFrame({2, 0x10, 0, 4, 0, 2, 4, 0x0A, 0x0A, 0x0A, 0x0A})), "");
    EXPECT_EQ(silence(), "");
    EXPECT_EQ(ascii.ignored(), 0u);
    EXPECT_EQ(slave.rejected(), 1u);
    EXPECT_EQ(model.voltageSet(), 1200);
}

TEST_F(SimFramer, BinaryNoiseIsBoundedAndTheLineRecovers) {
    // A fixed seed gives the same 50,000 bytes on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    std::string noise(50'000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng() & 0xFF);
    noise[0] = 0x01; // looks like the start of a frame for us
    std::vector<WireFramer::Reply> replies;
    framer.feed(reinterpret_cast<const std::uint8_t*>(noise.data()), noise.size(), replies);
    EXPECT_LE(ascii.partialLength(), AsciiProtocol::kMaxLine);
    silence();
    EXPECT_EQ(feed(hex("01 03 00 00 00 02 C4 0B")), rtuFrame({1, 3, 4, 0, 0, 0, 0}));
    silence();
    EXPECT_EQ(feed("VSET1?\n"), "12.00");
}

TEST_F(SimFramer, NoiseWithoutSilencePicksUpAtTheNextLineFeed) {
    std::string noise(1000, '\xF0');
    EXPECT_EQ(feed(noise + "\nISET1?\n"), "2.000");
}

TEST_F(SimFramer, LongTextWithoutSilenceStaysText) {
    // 300 blanks are more than the 256 bytes of the longest Modbus RTU frame, yet they end up as
    // one ignored line.
    EXPECT_EQ(feed(std::string(300, ' ') + "\nOUT?\n"), "0");
    EXPECT_EQ(ascii.ignored(), 1u);
}

TEST_F(SimFramer, AModbusFrameEndsAHalfLineOfText) {
    EXPECT_EQ(feed("VSET1:3"), "");
    silence();
    EXPECT_EQ(feed(rtuFrame({1, 1, 0, 1, 0, 1})), rtuFrame({1, 1, 1, 0}));
    silence();
    EXPECT_EQ(feed("OUT?\n"), "0");
    // Still 12 V: the half command was neither carried out nor joined to the OUT? line.
    EXPECT_EQ(model.voltageSet(), 1200);
}

class SimFramerPrintableAddress : public SimFramer {
protected:
    // V is 0x56, or 86, a valid slave address and also the first letter of VSET1?, so the first
    // byte cannot tell a frame from text.
    SimFramerPrintableAddress() : SimFramer('V') {}
};

TEST_F(SimFramerPrintableAddress, TextStartingWithTheAddressIsTakenAtTheSilence) {
    EXPECT_EQ(feed("VSET1?\n"), "");
    EXPECT_EQ(silence(), "12.00");
    EXPECT_EQ(feed(rtuFrame({'V', 1, 0, 1, 0, 1})), rtuFrame({'V', 1, 1, 0}));
}

} // namespace
