// tavrin-cli against psu-sim on a real pseudo-terminal: for every command, the exact bytes the
// simulator received (its --log) and what the tool printed; the text command set and Modbus RTU
// in all four byte orders.
#include "cli_support.h"
#include "core/protocol/modbus_crc.h"
#include "support/test_vectors.h"
#include "tavrin_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

struct TextCase {
    const char* name;
    std::vector<std::string> args;
    std::string wire; // what the supply receives
    std::string out;  // what the tool prints
};

// The simulator starts at 12.00 V, 2.000 A, OVP 61.00 V, OCP 10.000 A, output off, 10 ohm load.
const TextCase kTextCases[] = {
    {"GetVoltage", {"get", "voltage"}, "VOUT1?\n", "0.00\n"},
    {"SetpointsThenReadings",
     {"set", "voltage", "12.5", "set", "current", "1.2", "output", "on", "get", "voltage", "get",
      "current", "get", "power", "get", "mode"},
     "VSET1:12.50\nISET1:1.200\nOUT1\nVOUT1?\nIOUT1?\nPOWER?\nMOUT1?\n",
     // 12.5 V into 10 ohm would draw 1.25 A: held at the 1.2 A limit.
     "12.00\n1.200\n14.40\nCC\n"},
    {"ProtectionLevelsAndSetpointQueries",
     {"set", "ovp", "31", "set", "ocp", "5.1", "get", "ovp", "get", "ocp", "get", "set-voltage",
      "get", "set-current"},
     "OVP1:31.00\nOCP1:5.100\nOVP1?\nOCP1?\nVSET1?\nISET1?\n",
     "31.00\n5.100\n12.00\n2.000\n"},
    {"OutputOnThenOff",
     {"output", "on", "get", "mode", "output", "off", "get", "mode"},
     "OUT1\nMOUT1?\nOUT0\nMOUT1?\n",
     "CV\nOFF\n"},
    {"IdentificationAndStatus",
     {"output", "on", "get", "idn", "get", "status"},
     "OUT1\n*IDN?\nSTATUS?\n",
     "TAVRIN PSU-SIM V1.0 SN:00000001\n0x41\n"},
    {"SendText", {"send", "VSET1?"}, "VSET1?\n", "12.00\n"},
    {"SendHexModbusRead",
     {"send-hex", "01 03 00 04 00 02 85 CA"},
     std::string("\x01\x03\x00\x04\x00\x02\x85\xCA", 8),
     "01 03 04 00 00 40 41 0B C3\n"},
    {"Json",
     {"--json", "set", "voltage", "5", "output", "on", "get", "voltage", "get", "mode", "get",
      "status"},
     "VSET1:5.00\nOUT1\nVOUT1?\nMOUT1?\nSTATUS?\n",
     "{\"set\":\"voltage\",\"value\":5.00,\"unit\":\"V\"}\n"
     "{\"output\":\"on\"}\n"
     "{\"get\":\"voltage\",\"value\":5.00,\"unit\":\"V\"}\n"
     "{\"get\":\"mode\",\"value\":\"CV\"}\n"
     "{\"get\":\"status\",\"value\":65,\"bits\":{\"cv\":true,\"beep\":false,\"lock\":false,"
     "\"ovp\":false,\"ocp\":false,\"tripped\":false,\"output\":true,\"external\":false}}\n"},
};

class TextCommands : public testing::TestWithParam<TextCase> {};

// A run that sets something first asks what the supply holds.
const std::string kStateQueries = "VSET1?\nISET1?\nOVP1?\nOCP1?\nMOUT1?\n";

bool setsSomething(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "set") != args.end() ||
           std::find(args.begin(), args.end(), "output") != args.end();
}

TEST_P(TextCommands, BytesOnTheWireAndPrintedResult) {
    const TextCase& c = GetParam();
    const std::string wire = (setsSomething(c.args) ? kStateQueries : "") + c.wire;
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    std::vector<std::string> args{"--port", sim.port()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult result = runCli(args);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(hexString(sim.received(wire.size())), hexString(wire));
}

INSTANTIATE_TEST_SUITE_P(Cases, TextCommands, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The four bytes of a float's bit pattern as they stand in a frame for each order, put in place
// by hand: A is the most significant byte.
std::vector<std::uint8_t> inOrder(std::uint32_t pattern, int order) {
    const std::uint8_t a = pattern >> 24, b = (pattern >> 16) & 0xFF, c = (pattern >> 8) & 0xFF,
                       d = pattern & 0xFF;
    switch (order) {
    case 0:
        return {d, c, b, a};
    case 1:
        return {a, b, c, d};
    case 2:
        return {c, d, a, b};
    default:
        return {b, a, d, c};
    }
}

std::string frame(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = modbusCrc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return std::string(bytes.begin(), bytes.end());
}

std::string writeFrame(std::uint8_t address, std::uint32_t pattern, int order) {
    std::vector<std::uint8_t> bytes{0x01, 0x10, 0x00, address, 0x00, 0x02, 0x04};
    for (const std::uint8_t byte : inOrder(pattern, order))
        bytes.push_back(byte);
    return frame(bytes);
}

std::string readFrame(std::uint8_t function, std::uint8_t address) {
    return frame({0x01, function, 0x00, address, 0x00,
                  static_cast<std::uint8_t>(function == 0x03 ? 0x02 : 0x01)});
}

// The reads that confirm a byte order: the setpoint pairs 0004H, 0006H, 0008H and 000AH.
std::string setpointReads() {
    return readFrame(0x03, 0x04) + readFrame(0x03, 0x06) + readFrame(0x03, 0x08) +
           readFrame(0x03, 0x0A);
}

// What a run that sets something asks first: the setpoint pairs and the output coil (off).
std::string stateReads() {
    return setpointReads() + readFrame(0x01, 0x01);
}

class ModbusCommands : public testing::TestWithParam<int> {
protected:
    // Runs the tool with --modbus --order K against a simulator in the same order.
    CliResult run(const std::vector<std::string>& commands) {
        std::vector<std::string> args{"--port", sim.port(), "--modbus", "--order",
                                      std::to_string(GetParam())};
        args.insert(args.end(), commands.begin(), commands.end());
        return runCli(args);
    }
    void SetUp() override { ASSERT_TRUE(sim.start({"--float-order", std::to_string(GetParam())})); }
    LoggedSim sim;
};

TEST_P(ModbusCommands, SetpointsGoOutInTheOrderAndReadBack) {
    const int order = GetParam();
    const CliResult result =
        run({"set", "voltage",     "12.5", "set", "current", "1.2", "set",
             "ovp", "31",          "set",  "ocp", "5.1",     "get", "set-voltage",
             "get", "set-current", "get",  "ovp", "get",     "ocp"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "12.50\n1.200\n31.00\n5.100\n");
    // The byte order is confirmed from the four setpoint pairs before the first write, once.
    // 12.5 is 41480000H, 1.2 3F99999AH, 31.0 41F80000H, 5.1 40A33333H.
    const std::string wire = setpointReads() + stateReads() + writeFrame(0x04, 0x41480000, order) +
                             writeFrame(0x06, 0x3F99999A, order) +
                             writeFrame(0x08, 0x41F80000, order) +
                             writeFrame(0x0A, 0x40A33333, order) + readFrame(0x03, 0x04) +
                             readFrame(0x03, 0x06) + readFrame(0x03, 0x08) + readFrame(0x03, 0x0A);
    EXPECT_EQ(hexString(sim.received(wire.size())), hexString(wire));
}

TEST_P(ModbusCommands, OutputModeAndReadings) {
    const CliResult result = run({"output", "on", "get", "mode", "get", "voltage", "get", "current",
                                  "get", "power", "output", "off", "get", "mode"});
    EXPECT_EQ(result.code, 0) << result.err;
    // 12 V into 10 ohm: 1.2 A, under the 2 A limit.
    EXPECT_EQ(result.out, "CV\n12.00\n1.200\n14.40\nOFF\n");
    const std::string wire = stateReads() + frame({0x01, 0x05, 0x00, 0x01, 0xFF, 0x00}) +
                             readFrame(0x01, 0x01) + readFrame(0x01, 0x00) + readFrame(0x03, 0x00) +
                             readFrame(0x03, 0x02) + readFrame(0x03, 0x00) + readFrame(0x03, 0x02) +
                             frame({0x01, 0x05, 0x00, 0x01, 0x00, 0x00}) + readFrame(0x01, 0x01);
    EXPECT_EQ(hexString(sim.received(wire.size())), hexString(wire));
    EXPECT_EQ(hexString(wire.substr(40, 8)), "01 05 00 01 FF 00 DD FA");
}

// --order auto finds the supply's order from its setpoints and writes in it.
TEST_P(ModbusCommands, AutoFindsTheOrder) {
    const int order = GetParam();
    const CliResult result = runCli({"--port", sim.port(), "--modbus", "--order", "auto",
                                     "--verbose", "set", "voltage", "0.19", "get", "set-voltage"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "0.19\n");
    const std::vector<std::string> names = {"0 (DCBA)", "1 (ABCD)", "2 (CDAB)", "3 (BADC)"};
    EXPECT_NE(result.err.find("tavrin-cli: byte order " + names[order] + " found\n"),
              std::string::npos)
        << result.err;
    // 0.19 is 3E428F5CH.
    const std::string wire = setpointReads() + stateReads() + writeFrame(0x04, 0x3E428F5C, order) +
                             readFrame(0x03, 0x04);
    EXPECT_EQ(hexString(sim.received(wire.size())), hexString(wire));
}

INSTANTIATE_TEST_SUITE_P(Orders, ModbusCommands, testing::Values(0, 1, 2, 3));

// A supply in DCBA, a caller who names another order: 0.19 V in CDAB would set 47.59 V. Nothing
// is written, the supply's order is named, and the setpoint stays as it was.
TEST(ModbusWrongOrder, AWriteIsRefusedAndNothingIsWritten) {
    const struct {
        int order;
        const char* name;
    } cases[] = {{1, "1 (ABCD)"}, {2, "2 (CDAB)"}, {3, "3 (BADC)"}};
    for (const auto& c : cases) {
        LoggedSim sim;
        ASSERT_TRUE(sim.start({"--float-order", "0"}));
        const CliResult result =
            runCli({"--port", sim.port(), "--modbus", "--order", std::to_string(c.order), "set",
                    "voltage", "0.19", "output", "on"});
        EXPECT_EQ(result.code, 5) << c.name;
        EXPECT_EQ(result.err, "tavrin-cli: " + sim.port() +
                                  ": set voltage 0.19: nothing written: the setpoints do not read "
                                  "as the supply's values in byte order " +
                                  c.name + "; the supply appears to use 0 (DCBA)\n");
        EXPECT_EQ(result.out, "");
        const CliResult probe =
            runCli({"--port", sim.port(), "--modbus", "get", "set-voltage", "get", "mode"});
        EXPECT_EQ(probe.out, "12.00\nOFF\n") << "the setpoint and the output are unchanged";
        // Only the reads went out before the probe's own read; the later command was not run.
        const std::string wire = setpointReads() + readFrame(0x03, 0x04) + readFrame(0x01, 0x01);
        EXPECT_EQ(hexString(sim.received(wire.size())), hexString(wire)) << c.name;
    }
}

// Setpoints that read alike in every order (all zero) cannot confirm one: nothing is written.
TEST(ModbusWrongOrder, SetpointsThatFitEveryOrderConfirmNone) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(runCli({"--port", sim.port(), "set", "voltage", "0", "set", "current", "0", "set",
                      "ovp", "0", "set", "ocp", "0"})
                  .code,
              0);
    const CliResult result = runCli({"--port", sim.port(), "--modbus", "set", "voltage", "5"});
    EXPECT_EQ(result.code, 5);
    EXPECT_EQ(result.err, "tavrin-cli: " + sim.port() +
                              ": set voltage 5: nothing written: the byte order cannot be "
                              "confirmed: the setpoints read as the supply's values in 0 (DCBA), "
                              "1 (ABCD), 2 (CDAB) and 3 (BADC) alike\n");
    const CliResult found =
        runCli({"--port", sim.port(), "--modbus", "--order", "auto", "get", "set-voltage"});
    EXPECT_EQ(found.code, 5);
    EXPECT_EQ(found.err, "tavrin-cli: " + sim.port() +
                             ": get set-voltage: the byte order cannot be told: the setpoints "
                             "read as the supply's values in 0 (DCBA), 1 (ABCD), 2 (CDAB) and "
                             "3 (BADC) alike\n");
    EXPECT_EQ(found.out, "");
}

// A value read in a wrong order is no value: 12.00 V from a supply in DCBA reads as a subnormal
// (printed 0.00 before) or as 3.015625 (3.02) in the others.
TEST(ModbusWrongOrder, AReadingInAnotherOrderIsAnInvalidReply) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--float-order", "0"}));
    ASSERT_EQ(runCli({"--port", sim.port(), "output", "on"}).code, 0);
    const struct {
        const char* order;
        const char* what;
        const char* message;
    } cases[] = {
        {"1", "voltage",
         "value 2.305e-41 is no reading of the supply in byte order 1 (ABCD) (03H 0000H)"},
        {"2", "voltage",
         "value 3.01562 is no reading of the supply in byte order 2 (CDAB) (03H 0000H)"},
        {"3", "set-voltage",
         "value 2.34073e-41 is no reading of the supply in byte order 3 (BADC) (03H 0004H)"},
        {"2", "power",
         "value 3.01562 is no reading of the supply in byte order 2 (CDAB) (03H 0000H)"},
    };
    for (const auto& c : cases) {
        const CliResult result =
            runCli({"--port", sim.port(), "--modbus", "--order", c.order, "get", c.what});
        EXPECT_EQ(result.code, 5) << c.order << " " << c.what;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "tavrin-cli: " + sim.port() + ": get " + c.what + ": " + c.message + "\n");
    }
    const CliResult right = runCli({"--port", sim.port(), "--modbus", "get", "voltage"});
    EXPECT_EQ(right.code, 0) << right.err;
    EXPECT_EQ(right.out, "12.00\n");
}

TEST(CliReplies, SplitAndDelayedRepliesAreWaitedFor) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--split-reply", "--reply-delay-ms", "50"}));
    const CliResult text = runCli({"--port", sim.port(), "get", "set-voltage", "get", "mode", "get",
                                   "idn", "get", "set-current"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out, "12.00\nOFF\nTAVRIN PSU-SIM V1.0 SN:00000001\n2.000\n");
    const CliResult modbus = runCli({"--port", sim.port(), "--modbus", "get", "set-current"});
    EXPECT_EQ(modbus.code, 0) << modbus.err;
    EXPECT_EQ(modbus.out, "2.000\n");
}

// A call that gave up on a slow supply leaves its reply on the way; the next call, on the same
// port, must not print that reply as its own answer.
TEST(CliReplies, ALateReplyOfAnEarlierCallIsNotTakenForTheAnswer) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--reply-delay-ms", "700"}));
    const CliResult first = runCli({"--port", sim.port(), "--timeout", "100", "get", "voltage"});
    EXPECT_EQ(first.code, 4) << first.err;
    EXPECT_EQ(first.out, "");
    // The supply answers VOUT1? ("0.00", the output is off) while this call waits.
    const CliResult second =
        runCli({"--port", sim.port(), "--timeout", "2000", "get", "set-voltage"});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.out, "12.00\n");
    EXPECT_EQ(sim.received(14), "VOUT1?\nVSET1?\n");
}

// A query that times out writes one TX line: the quiet wait after it sends nothing and is not
// logged as a send.
TEST(CliVerbose, ATimeoutLogsNoEmptySend) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--silent"}));
    const CliResult result =
        runCli({"--port", sim.port(), "--verbose", "--timeout", "50", "get", "set-voltage"});
    EXPECT_EQ(result.code, 4);
    const std::regex tx(R"(\d\d:\d\d:\d\d\.\d\d\d TX 56 53 45 54 31 3F 0A  \|VSET1\?\.\|)");
    const auto lines = linesOf(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_TRUE(std::regex_match(lines[0], tx)) << lines[0];
    EXPECT_EQ(lines[1].find(" TX "), std::string::npos) << lines[1];
}

TEST(CliVerbose, TrafficOnStandardErrorOneLinePerDelivery) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    const CliResult result = runCli({"--port", sim.port(), "--verbose", "get", "set-voltage"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "12.00\n");
    const auto lines = linesOf(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    const std::regex tx(R"(\d\d:\d\d:\d\d\.\d\d\d TX 56 53 45 54 31 3F 0A  \|VSET1\?\.\|)");
    const std::regex rx(R"(\d\d:\d\d:\d\d\.\d\d\d RX 31 32 2E 30 30  \|12\.00\|)");
    EXPECT_TRUE(std::regex_match(lines[0], tx)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], rx)) << lines[1];
}

// --version answers before anything else is looked at (no port is needed), and like the other
// flags takes no value.
TEST(CliHelp, VersionComesFromTheProject) {
    const std::string version = std::string("tavrin-cli ") + kTavrinVersion + "\n";
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"--version"}, 0, version},
        {{"--version", "get", "voltage"}, 0, version},
        {{"get", "voltage", "--version"}, 0, version},
        {{"--version=1"}, 2, ""},
        {{"--version", "get", "nothing"}, 2, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args)
            line += " " + arg;
        const CliResult result = runCli(c.args);
        EXPECT_EQ(result.code, c.code) << line << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << line;
    }
}

TEST(CliListPorts, OneLinePerPort) {
    const CliResult result = runCli({"list-ports"});
    EXPECT_EQ(result.code, 0) << result.err;
    const std::regex line(R"(/dev/\S+ (-|[0-9a-f]{4}:[0-9a-f]{4})( supply)?)");
    for (const std::string& port : linesOf(result.out))
        EXPECT_TRUE(std::regex_match(port, line)) << port;
}

} // namespace
