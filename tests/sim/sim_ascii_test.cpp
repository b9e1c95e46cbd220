/*
 * Tests the text protocol of the simulated supply by feeding it bytes and comparing its answers.
 * AsciiProtocol works on a SupplyModel, here with a 10 ohm load, and a set command has no reply,
 * so its effect is proved by a later query. The protocol's counters show what became of lines
 * without an answer, such as ignored or overlong ones.
 */
#include "sim/ascii_protocol.h"
#include "sim/supply_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// GoogleTest builds a new fixture for each test, so each starts from 12 V, 2 A and the output off.
class SimAscii : public ::testing::Test {
protected:
    // Feeds text and returns the answers, one string each.
    std::vector<std::string> send(const std::string& text) {
        std::vector<AsciiProtocol::Reply> replies;
        ascii.feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), replies);
        std::vector<std::string> out;
        for (const auto& r : replies)
            out.emplace_back(r.begin(), r.end());
        return out;
    }
    std::string query(const std::string& line) {
        const auto answers = send(line + "\n");
        // Another number of answers becomes a text such as <0 answers>, so the comparison fails
        // with the count shown and an empty vector is not indexed.
        return answers.size() == 1 ? answers[0]
                                   : "<" + std::to_string(answers.size()) + " answers>";
    }

    // Declared before ascii, which is constructed with it; members are built in order of
    // declaration.
    SupplyModel model{10.0};
    AsciiProtocol ascii{model};
};

TEST_F(SimAscii, QueriesAnswerPlainValuesWithoutLineEnd) {
    struct Row {
        const char* name;
        const char* setup;
        const char* query;
        std::string answer;
    };
    // Measured values follow from 10 ohms: 12 V drives 1.2 A, or 14.40 W, in CV, while a limit of
    // 0.5 A gives CC at 5 V. OVP1:30.5 sets a level and OVP1 alone turns the protection on, so
    // OVP1? and OVP? ask for different things. The status byte is a set of bits: 0x43 is the 0x01
    // of the idle supply plus 0x40 and 0x02 for output and beep; 0x05 adds 0x04 for the lock.
    const Row rows[] = {
        {"voltage setpoint", "", "VSET1?", "12.00"},
        {"voltage below ten has two digits", "VSET1:5.5\n", "VSET1?", "05.50"},
        {"current setpoint", "", "ISET1?", "2.000"},
        {"current rounds half up", "ISET1:1.2345\n", "ISET1?", "1.235"},
        {"voltage rounds half up", "VSET1:12.005\n", "VSET1?", "12.01"},
        {"leading point", "ISET1:.5\n", "ISET1?", "0.500"},
        {"trailing point", "VSET1:7.\n", "VSET1?", "07.00"},
        {"maximum voltage", "VSET1:61\n", "VSET1?", "61.00"},
        {"output off", "", "IOUT1?", "0.000"},
        {"measured voltage off", "", "VOUT1?", "00.00"},
        {"measured current on", "OUT1\n", "IOUT1?", "1.200"},
        {"measured voltage in CC", "ISET1:0.5\nOUT1\n", "VOUT1?", "05.00"},
        {"power", "OUT1\n", "POWER?", "14.40"},
        {"mode off", "", "MOUT1?", "OFF"},
        {"mode CV", "OUT1\n", "MOUT1?", "CV"},
        {"mode CC", "ISET1:0.1\nOUT1\n", "MOUT1?", "CC"},
        {"ovp level", "OVP1:30.5\n", "OVP1?", "30.50"},
        {"ocp level", "OCP1:3.25\n", "OCP1?", "3.250"},
        {"identification", "", "*IDN?", std::string(AsciiProtocol::kIdentification)},
        {"status off", "", "STATUS?", std::string(1, '\x01')},
        {"status on beep", "OUT1\nBEEP1\n", "STATUS?", std::string(1, '\x43')},
        {"status lock", "LOCK1\n", "STATUS?", std::string(1, '\x05')},
        {"output state", "OUT1\n", "OUT?", "1"},
        {"output off again", "OUT1\nOUT0\n", "OUT?", "0"},
        {"ovp switch", "OVP1\n", "OVP?", "1"},
        {"ocp switch", "OCP1\nOCP0\n", "OCP?", "0"},
        {"external switch", "EXON:1\n", "EXON?", "1"},
        {"boot output", "SOUT:1\n", "SOUT?", "1"},
        {"sense", "SENSE:1\nSENSE:0\n", "SENSE?", "0"},
        {"current range amps", "", "CURRENT?", "A"},
        {"current range milliamps", "CURRENT MA\n", "CURRENT?", "MA"},
        {"analog mode", "ANALOGE2\n", "ANALOGE?", "2"},
        {"carriage return tolerated", "VSET1:3.3\r\n", "VSET1?", "03.30"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A pair of its own for each row, since settings left over from one row could change the
        // next answer.
        SupplyModel m(10.0);
        AsciiProtocol a(m);
        std::vector<AsciiProtocol::Reply> replies;
        const std::string setup = r.setup;
        a.feed(reinterpret_cast<const std::uint8_t*>(setup.data()), setup.size(), replies);
        EXPECT_TRUE(replies.empty()) << "set commands answer nothing";
        const std::string q = std::string(r.query) + "\n";
        a.feed(reinterpret_cast<const std::uint8_t*>(q.data()), q.size(), replies);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(std::string(replies[0].begin(), replies[0].end()), r.answer);
        EXPECT_EQ(a.ignored(), 0u);
    }
}

TEST_F(SimAscii, SaveAndRecallMemories) {
    // Memory 4 is saved after memory 2 with other values, so recalling 2 shows that the slots are
    // separate and keep both voltage and current.
    send("VSET1:5.00\nISET1:0.250\nSAV2\nVSET1:9\nISET1:1\nSAV4\nRCL2\n");
    EXPECT_EQ(query("VSET1?"), "05.00");
    EXPECT_EQ(query("ISET1?"), "0.250");
    send("RCL4\n");
    EXPECT_EQ(query("VSET1?"), "09.00");
    EXPECT_EQ(query("ISET1?"), "1.000");
}

TEST_F(SimAscii, OvpTripSwitchesTheOutputOff) {
    send("OVP1:10\nOVP1\nVSET1:9\nOUT1\n");
    EXPECT_EQ(query("OUT?"), "1");
    send("VSET1:11\n");
    EXPECT_EQ(query("OUT?"), "0");
    EXPECT_EQ(query("VOUT1?"), "00.00");
    EXPECT_EQ(query("STATUS?")[0] & 0x60, 0x20) << "tripped, output off";
}

TEST_F(SimAscii, MalformedAndUnknownLinesAreIgnoredAndCounted) {
    // The entries cover missing, malformed and out-of-range numbers, wrong case, unknown words and
    // binary bytes. The empty line counts as ignored too, as the total below equals the length of
    // the list.
    const char* lines[] = {
        "",         "VSET1:",       "VSET1:abc", "VSET1:70",   "VSET1:-1",     "VSET1:1.2.3",
        "VSET1: 5", "ISET1:10.001", "OUT2",      "OUT",        "SAV6",         "SAV0",
        "RCL9",     "vset1?",       "ANALOGE4",  "CURRENT mA", "CURRENT",      "BEEP?",
        "EXON:2",   "OVP1:99",      "HELLO",     "VSET2?",     "\x01\x03\xff",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(send(std::string(line) + "\n").empty());
    }
    EXPECT_EQ(ascii.ignored(), std::size(lines));
    EXPECT_EQ(ascii.commands(), 0u);
    EXPECT_EQ(query("VSET1?"), "12.00") << "nothing changed";
    EXPECT_EQ(query("ISET1?"), "2.000");
    EXPECT_EQ(query("OUT?"), "0");
}

TEST_F(SimAscii, CommandsMayArriveInPiecesAndSeveralAtOnce) {
    EXPECT_TRUE(send("VS").empty());
    EXPECT_TRUE(send("ET1:1").empty());
    // Ends the first command and begins the second within one feed.
    EXPECT_TRUE(send("0.5\nVSE").empty());
    const auto answers = send("T1?\nISET1?\n");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], "10.50");
    EXPECT_EQ(answers[1], "2.000");
}

TEST_F(SimAscii, OverlongLineIsDroppedWithBoundedMemory) {
    const std::string longLine(3 * AsciiProtocol::kMaxLine, 'A');
    EXPECT_TRUE(send("VSET1:5" + longLine).empty());
    EXPECT_LE(ascii.partialLength(), AsciiProtocol::kMaxLine);
    EXPECT_TRUE(send(longLine).empty());
    EXPECT_LE(ascii.partialLength(), AsciiProtocol::kMaxLine);
    EXPECT_TRUE(send("\n").empty());
    // One line counts once, though it came in three feeds and was more than six times the limit
    // long.
    EXPECT_EQ(ascii.overlong(), 1u);
    EXPECT_EQ(query("VSET1?"), "12.00") << "the long line set nothing";

    // A line of exactly the limit still counts as a line.
    EXPECT_TRUE(send(std::string(AsciiProtocol::kMaxLine, 'B') + "\n").empty());
    EXPECT_EQ(ascii.overlong(), 1u);
}

TEST_F(SimAscii, DiscardingThePartialLineResynchronises) {
    send("garbage");
    ascii.discardPartialLine();
    // Had the partial line stayed, this would read garbageOUT? and get no answer.
    EXPECT_EQ(query("OUT?"), "0");
    EXPECT_EQ(ascii.ignored(), 0u);
}

} // namespace
