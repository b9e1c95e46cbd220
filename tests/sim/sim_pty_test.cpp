// psu-sim itself, driven over its pseudo-terminal with hand-written lines and frames.
#include "pty_peer.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Ms = std::chrono::milliseconds;

// Gives each test its own simulator, a peer for its port and a list of files to remove. A test
// that needs special switches or a second simulator makes a SimProcess of its own beside these.
class SimPty : public ::testing::Test {
protected:
    // Starts psu-sim with the switches and opens its port.
    void startSim(const std::vector<std::string>& switches) {
        // The port name is known only after start succeeds, so the order matters. ASSERT_ macros
        // return from the function they stand in, which is why this helper returns void.
        ASSERT_TRUE(sim.start(switches)) << sim.summary();
        ASSERT_TRUE(peer.open(sim.port())) << sim.port();
    }
    void TearDown() override {
        for (const std::string& p : cleanup) {
            if (HasFailure()) {
                // The simulator's own account of the bytes explains most failures.
                std::ifstream in(p);
                std::cerr << "--- " << p << "\n" << in.rdbuf() << "\n";
            }
            // The result is ignored: the simulator may have removed the file already, as it does
            // with its link.
            unlink(p.c_str());
        }
    }
    std::string temp(const std::string& stem) {
        // The name is listed before anything exists under it, so the file is removed even when the
        // test stops early.
        cleanup.push_back(tempPath(stem));
        return cleanup.back();
    }

    SimProcess sim;
    PtyPeer peer;
    std::vector<std::string> cleanup;
};

TEST_F(SimPty, PrintsOnePortLineAndStopsCleanlyOnEitherSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // A fresh simulator for each signal, since each one is stopped; the fixture's own stays
        // unstarted. The output and summary are read after stop, when they are complete.
        SimProcess s;
        ASSERT_TRUE(s.start({}));
        EXPECT_TRUE(std::regex_match(s.portLine(), std::regex("port: /dev/pts/[0-9]+")))
            << s.portLine();
        EXPECT_EQ(s.stop(sig), 0);
        EXPECT_EQ(s.restOfOutput(), "") << "exactly one line on standard output";
        EXPECT_NE(s.summary().find("psu-sim: received 0 bytes"), std::string::npos);
    }
}

TEST_F(SimPty, HelpDocumentsEverySwitch) {
    std::string out;
    ASSERT_EQ(runToEnd({PSU_SIM_PATH, "--help"}, Ms(5000), out), 0);
    for (const char* s : {"--link", "--log", "--baud", "--slave", "--float-order", "--load-ohms",
                          "--reply-delay-ms", "--split-reply", "--bad-crc", "--silent",
                          "--wrong-slave", "--flood", "--help"}) {
        EXPECT_NE(out.find(s), std::string::npos) << s;
    }
    // Address 0 must be refused with a failing exit code rather than start a simulator.
    EXPECT_NE(runToEnd({PSU_SIM_PATH, "--slave", "0"}, Ms(5000), out), 0);
}

TEST_F(SimPty, LinkPointsAtThePortWhileItRuns) {
    const std::string link = temp("link");
    ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0) << "a stale link from a killed run";
    startSim({"--link", link});
    // readlink adds no terminating zero, so the buffer is zeroed and its last byte held back.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.port());
    PtyPeer viaLink;
    ASSERT_TRUE(viaLink.open(link));
    EXPECT_EQ(viaLink.ask("OUT?\n", 1), "0");
    EXPECT_EQ(sim.stop(), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would follow it to the port, and could fail for a link
    // that was left behind.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed on exit";
}

TEST_F(SimPty, TextSetpointRoundTripAndOutputIntoTheLoad) {
    startSim({"--load-ohms", "4"});
    // Setting a value draws no answer, so the five bytes read back belong to the query sent in the
    // same write.
    EXPECT_EQ(peer.ask("VSET1:12.34\nVSET1?\n", 5), "12.34");
    EXPECT_EQ(peer.ask("ISET1:1.5\nISET1?\n", 5), "1.500");
    // The output is still off, so no current flows although the load is there.
    EXPECT_EQ(peer.ask("IOUT1?\n", 5), "0.000");
    // 12.34 V into 4 ohms would be 3.085 A: held at 1.5 A, the voltage falls to 6 V.
    EXPECT_EQ(peer.ask("OUT1\nVOUT1?\n", 5), "06.00");
    EXPECT_EQ(peer.ask("IOUT1?\n", 5), "1.500");
    EXPECT_EQ(peer.ask("STATUS?\n", 1), std::string(1, '\x40')) << "output on, CC";
    // With the limit raised to 5 A, the 3.085 A that 12.34 V drives through 4 ohms fits under it,
    // and the full voltage returns.
    EXPECT_EQ(peer.ask("ISET1:5\nIOUT1?\n", 5), "3.085");
    EXPECT_EQ(peer.ask("VOUT1?\n", 5), "12.34");
}

TEST_F(SimPty, OvpTripAndMemories) {
    startSim({});
    // OVP1:10 sets the level and OVP1 arms it. 9 V stays below, so the output comes on; the 10.5 V
    // that follows exceeds it and must switch the output off.
    EXPECT_EQ(peer.ask("OVP1:10\nOVP1\nVSET1:9\nOUT1\nOUT?\n", 1), "1");
    EXPECT_EQ(peer.ask("VSET1:10.5\nOUT?\n", 1), "0");
    // The mask keeps bits 5 and 6: bit 6, set while the output is on, must be clear after the
    // trip, and bit 5 set.
    EXPECT_EQ(peer.ask("STATUS?\n", 1)[0] & 0x60, 0x20);
    // The setpoints are changed to 1 V and 0.1 A between saving and recalling, so 3.3 V and 0.7 A
    // can come only from the memory.
    EXPECT_EQ(peer.ask("VSET1:3.3\nISET1:0.7\nSAV5\nVSET1:1\nISET1:0.1\nRCL5\nVSET1?\n", 5),
              "03.30");
    EXPECT_EQ(peer.ask("ISET1?\n", 5), "0.700");
    EXPECT_EQ(peer.ask("*IDN?\n", 31), "TAVRIN PSU-SIM V1.0 SN:00000001");
}

TEST_F(SimPty, ModbusFramesAndTextShareTheLine) {
    startSim({"--baud", "115200"});
    // Writing FF00 to coil 1 is answered with an echo of the request. The coil is the output
    // switch, so the text query after it must answer 1.
    EXPECT_EQ(peer.ask(hex("01 05 00 01 FF 00 DD FA"), 8), hex("01 05 00 01 FF 00 DD FA"));
    EXPECT_EQ(peer.ask("OUT?\n", 1), "1");
    // A silence on the line sets the coming frame apart from the text before it.
    PtyPeer::quiet(Ms(20));
    EXPECT_EQ(peer.ask(hex("01 01 00 00 00 01 FD CA"), 6), rtuFrame({1, 1, 1, 0}));
    // 1.2 as a float is 3F99999AH; with the lowest byte first it travels as 9A 99 99 3F.
    EXPECT_EQ(peer.ask(rtuFrame({1, 3, 0, 2, 0, 2}), 9),
              rtuFrame({1, 3, 4, 0x9A, 0x99, 0x99, 0x3F}))
        << "IOUT 1.2 A, order DCBA";
    // Function 6 is not supported: the reply carries 6 with its top bit set, 86H, and exception
    // code 1.
    EXPECT_EQ(peer.ask(rtuFrame({1, 6, 0, 4, 0, 1}), 5), rtuFrame({1, 0x86, 1}));
}

TEST_F(SimPty, BadCrcOtherAddressAndHalfFramesGetNoReply) {
    const std::string log = temp("log");
    startSim({"--baud", "115200", "--log", log});
    const std::string read = hex("01 03 00 00 00 02 C4 0B");
    const std::string answer = rtuFrame({1, 3, 4, 0, 0, 0, 0});
    std::string bad = read;
    // Byte 6 is the first CRC byte: C4 becomes C5, so the frame has its full length but fails the
    // check.
    bad[6] = static_cast<char>(0xC5);
    // Each probe is followed by a silence and then a good request: the bytes that come
    // back must be that request's answer alone.
    for (const std::string& probe : {bad, rtuFrame({2, 3, 0, 0, 0, 2}), read.substr(0, 5)}) {
        SCOPED_TRACE(probe.size());
        ASSERT_TRUE(peer.send(probe));
        PtyPeer::quiet(Ms(30));
        EXPECT_EQ(peer.ask(read, answer.size()), answer);
        PtyPeer::quiet(Ms(30));
    }
    EXPECT_EQ(peer.ask("OUT?\n", 1), "0");
    EXPECT_EQ(sim.stop(), 0);
    // The three probes must account for all three counts; the good requests and the text query add
    // none.
    EXPECT_NE(sim.summary().find("frames rejected 1, dropped 2"), std::string::npos)
        << sim.summary();
}

TEST_F(SimPty, TheFrameSilenceFollowsTheBaudRate) {
    const std::string read = rtuFrame({1, 1, 0, 1, 0, 1});
    // 300 baud: 3.5 characters last 117 ms, so 10 ms between bytes keeps one frame.
    {
        SimProcess slow;
        ASSERT_TRUE(slow.start({"--baud", "300"}));
        PtyPeer p;
        ASSERT_TRUE(p.open(slow.port()));
        // The eight bytes go out one at a time, with pauses far shorter than the silence that ends
        // a frame at this rate.
        for (char c : read) {
            ASSERT_TRUE(p.send(std::string(1, c)));
            PtyPeer::quiet(Ms(10));
        }
        EXPECT_EQ(p.readAtLeast(6, Ms(3000)), rtuFrame({1, 1, 1, 0}));
    }
    // 9600 baud: 3.6 ms; 150 ms between the halves makes two broken frames.
    startSim({"--baud", "9600"});
    ASSERT_TRUE(peer.send(read.substr(0, 4)));
    PtyPeer::quiet(Ms(150));
    ASSERT_TRUE(peer.send(read.substr(4)));
    PtyPeer::quiet(Ms(150));
    // A reply to either half would arrive ahead of this answer and take the place of the "0".
    EXPECT_EQ(peer.ask("OUT?\n", 1), "0") << "no reply to the broken frame came first";
}

TEST_F(SimPty, GarbageNoiseAndOverlongLinesNeverStopIt) {
    startSim({"--baud", "115200"});
    // Without a line feed these 9000 bytes form a single overlong line, which the summary must
    // count once. The line feed ahead of VSET1? ends it, so the query is read as a new line.
    ASSERT_TRUE(peer.send(std::string(9000, 'X')));
    EXPECT_EQ(peer.ask("\nVSET1?\n", 5), "12.00");

    std::string noise;
    // A fixed seed and unsigned wraparound give the same noise on each run. The top byte is taken
    // because the low bits of such a generator repeat after short periods.
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 24));
    }
    ASSERT_TRUE(peer.send(noise));
    PtyPeer::quiet(Ms(30));
    // More than a frame's worth of text and a line feed bring the line back even if the
    // silence went unnoticed by a busy simulator.
    EXPECT_EQ(peer.ask("\n" + std::string(300, 'Y') + "\nISET1?\n", 5), "2.000");
    // The output coil still reads 0 and the text side still answers, so the noise has neither
    // switched the output on nor blocked either protocol.
    EXPECT_EQ(peer.ask(rtuFrame({1, 1, 0, 1, 0, 1}), 6), rtuFrame({1, 1, 1, 0}));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.summary().find("overlong 1)"), std::string::npos) << sim.summary();
}

TEST_F(SimPty, SlaveAddressAndFloatOrderSwitches) {
    startSim({"--slave", "17", "--float-order", "2", "--baud", "115200"});
    // Set as text and read back from registers 4 and 5, so both protocols must show the same
    // setpoint.
    ASSERT_TRUE(peer.send("VSET1:12.2\n"));
    // 12.2 = 41433333H; order 2 (CDAB) puts 33 33 41 43 on the wire.
    EXPECT_EQ(peer.ask(rtuFrame({17, 3, 0, 4, 0, 2}), 9),
              rtuFrame({17, 3, 4, 0x33, 0x33, 0x41, 0x43}));
    PtyPeer::quiet(Ms(20));
    ASSERT_TRUE(peer.send(rtuFrame({1, 3, 0, 4, 0, 2})));
    PtyPeer::quiet(Ms(20));
    EXPECT_EQ(peer.ask("OUT?\n", 1), "0") << "address 1 is not ours any more";
}

TEST_F(SimPty, ReplyDelayHoldsEveryReply) {
    const std::string log = temp("log");
    startSim({"--reply-delay-ms", "150", "--log", log});
    EXPECT_EQ(peer.ask("ISET1?\n", 5), "2.000");
    const auto entries = waitForLog(
        log, [](const auto& e) { return loggedBytes(e, false).size() >= 5; }, Ms(3000));
    // One entry for the query and one for the whole answer. The delay is taken from the log's own
    // times, so the test's polling does not add to it.
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_TRUE(entries[0].received);
    ASSERT_FALSE(entries[1].received);
    EXPECT_GE(entries[1].seconds - entries[0].seconds, 0.150);
}

TEST_F(SimPty, SplitReplyComesInTwoPartsWithAGap) {
    const std::string log = temp("log");
    startSim({"--split-reply", "--log", log});
    EXPECT_EQ(peer.ask(hex("01 03 00 00 00 02 C4 0B"), 9), rtuFrame({1, 3, 4, 0, 0, 0, 0}));
    const auto entries = waitForLog(
        log, [](const auto& e) { return loggedBytes(e, false).size() >= 9; }, Ms(3000));
    std::vector<SimLogEntry> tx;
    for (const SimLogEntry& e : entries) {
        if (!e.received)
            tx.push_back(e);
    }
    // The nine-byte reply must be logged as two sends, four bytes and then five. The log is used
    // because the peer gathers both parts into one answer.
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(tx[0].bytes.size(), 4u);
    EXPECT_EQ(tx[0].bytes + tx[1].bytes, rtuFrame({1, 3, 4, 0, 0, 0, 0}));
    EXPECT_GT(tx[1].seconds - tx[0].seconds, 0.001);
}

TEST_F(SimPty, BadCrcAndWrongSlaveFaults) {
    startSim({"--bad-crc"});
    const std::string reply = peer.ask(rtuFrame({1, 1, 0, 1, 0, 1}), 6);
    ASSERT_EQ(reply.size(), 6u);
    // Address, function, count and data stay intact; only the CRC is spoiled, and the reply keeps
    // its length of six.
    EXPECT_EQ(reply.substr(0, 4), hex("01 01 01 00"));
    EXPECT_FALSE(rtuCrcOk(reply));
    EXPECT_EQ(peer.ask("ISET1?\n", 5), "2.000") << "text answers are untouched";

    SimProcess wrong;
    ASSERT_TRUE(wrong.start({"--wrong-slave"}));
    PtyPeer p;
    ASSERT_TRUE(p.open(wrong.port()));
    // The request went to address 1 and the reply names address 2, with a CRC that is right for
    // the changed address. A client can therefore reject it only by its address.
    EXPECT_EQ(p.ask(rtuFrame({1, 1, 0, 1, 0, 1}), 6), rtuFrame({2, 1, 1, 0}));
}

TEST_F(SimPty, SilentNeverAnswersButStillObeys) {
    const std::string log = temp("log");
    startSim({"--silent", "--log", log});
    const std::string sent = "OUT1\nVSET1?\n" + hex("01 03 00 00 00 02 C4 0B");
    ASSERT_TRUE(peer.send(sent));
    // Waits for the log to show all the bytes before stopping, since there is no answer to wait
    // for and the signal could otherwise come first.
    ASSERT_TRUE(waitForLoggedRx(log, sent, Ms(3000)));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(loggedBytes(readSimLog(log), false), "") << "nothing was sent";
    // OUT1 and VSET1? are the two text commands. The register read still counts as one Modbus
    // reply although no byte was sent, which shows that the request was processed.
    EXPECT_NE(sim.summary().find("sent 0; text commands 2"), std::string::npos) << sim.summary();
    EXPECT_NE(sim.summary().find("modbus replies 1"), std::string::npos) << sim.summary();
}

TEST_F(SimPty, FloodStreamsNumberedLinesAndStillAnswers) {
    startSim({"--flood", "20000"});
    // A line is 48 bytes: "FLOOD " 6, the number 10, a space, 30 fixed characters and the line
    // feed. Ten lines' worth leaves room for a whole line and its successor even if reading begins
    // inside one.
    const std::string first = peer.readAtLeast(10 * 48, Ms(5000));
    ASSERT_GE(first.size(), 10u * 48);
    const std::regex line("FLOOD ([0-9]{10}) 0123456789ABCDEFGHIJKLMNOPQRST\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, line)) << first.substr(0, 100);
    const long n = std::stol(m[1]);
    char next[32];
    std::snprintf(next, sizeof next, "FLOOD %010ld ", n + 1);
    EXPECT_NE(first.find(next), std::string::npos) << "lines are numbered in order";

    // The answer arrives among flood lines, so it is searched for in the stream instead of being
    // compared with the whole of it.
    ASSERT_TRUE(peer.send("*IDN?\n"));
    const std::string more = peer.readUntil(
        [](const std::string& s) { return s.find("TAVRIN PSU-SIM") != std::string::npos; },
        Ms(5000));
    EXPECT_NE(more.find("TAVRIN PSU-SIM V1.0 SN:00000001"), std::string::npos);
}

TEST_F(SimPty, LogRecordsTheExactBytesBothWays) {
    const std::string log = temp("log");
    startSim({"--log", log, "--baud", "115200"});
    const std::string text = "VSET1:5\nVSET1?\n";
    EXPECT_EQ(peer.ask(text, 5), "05.00");
    PtyPeer::quiet(Ms(20));
    const std::string frame = rtuFrame({1, 3, 0, 4, 0, 2});
    const std::string reply = peer.ask(frame, 9);
    ASSERT_EQ(reply.size(), 9u);
    // Waits for 14 sent bytes, five of text and nine of frame, because the log can lag behind what
    // the peer has read.
    const auto entries = waitForLog(
        log, [](const auto& e) { return loggedBytes(e, false).size() >= 5 + 9; }, Ms(3000));
    double last = 0;
    for (const SimLogEntry& e : entries) {
        // Equal times are allowed, as two entries may fall within one step of the log's clock.
        EXPECT_GE(e.seconds, last);
        last = e.seconds;
    }
    // The bytes are joined before comparing, so the test does not depend on how many entries the
    // simulator split them into.
    EXPECT_EQ(loggedBytes(entries, true), text + frame);
    EXPECT_EQ(loggedBytes(entries, false), "05.00" + reply);
}

} // namespace
