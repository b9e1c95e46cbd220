// tavrin-cli monitor against psu-sim with a changing load: the CSV rows are the simulator's own
// answers, in both command sets; an interrupt ends the run with the file complete; a second
// program is told who holds the port.
#include "cli_support.h"
#include "core/protocol/float_order.h"
#include "core/protocol/text_replies.h"
#include "core/text/number_text.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// 12 V, 2 A into a load that steps from 10 to 5, 2 and 1 ohm every 0.3 s: CV at 12 V, then CC
// at 10, 4 and 2 V.
const std::vector<std::string> kSteppingLoad = {"--load-profile", "steps:10,5,2,1@0.3"};

const char* const kHeader =
    "time,seconds,voltage_V,current_A,power_W,mode,energy_Wh,charge_Ah,marker";

struct Row {
    std::string time, seconds, volts, amps, watts, mode, energy, charge, marker;
};

std::vector<Row> csvRows(const std::string& path) {
    std::vector<Row> rows;
    const auto lines = linesOf(fileContent(path));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields;
        std::string field;
        for (const char c : lines[i] + ",") {
            if (c == ',') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        if (fields.size() == 9)
            rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                            fields[6], fields[7], fields[8]});
    }
    return rows;
}

// What the simulator answered, as the tool writes it.
std::string textValue(const std::string& reply, int decimals) {
    const auto value = parseNumberReply(reply);
    return value ? fixedText(*value, decimals) : "?" + reply;
}

double modbusValue(const std::string& reply, int order) {
    FloatBytes bytes{};
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(reply.at(3 + i));
    return bytesToFloat(bytes, order);
}

void expectTimesAndSeconds(const std::vector<Row>& rows) {
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    double last = -1.0; // seconds since the start grow from row to row
    for (const Row& row : rows) {
        EXPECT_TRUE(std::regex_match(row.time, iso)) << row.time;
        const double seconds = std::stod(row.seconds);
        EXPECT_GT(seconds, last);
        last = seconds;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(std::stod(rows.front().seconds), 0.0);
}

class CliMonitor : public testing::Test {
protected:
    void TearDown() override { std::remove(csv.c_str()); }
    std::string csv = tempPath("monitor.csv");
};

TEST_F(CliMonitor, TextRowsAreTheSimulatorsAnswers) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start(kSteppingLoad));
    const CliResult result = runCli({"--port", sim.port(), "output", "on", "monitor", "--interval",
                                     "0.25", "--count", "5", "--csv", csv});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto content = linesOf(fileContent(csv));
    ASSERT_EQ(content.size(), 6u) << fileContent(csv);
    EXPECT_EQ(content[0], kHeader);
    const std::vector<Row> rows = csvRows(csv);
    ASSERT_EQ(rows.size(), 5u);
    expectTimesAndSeconds(rows);

    // What the supply held is asked first, as in every run that sets something.
    std::string wire = "VSET1?\nISET1?\nOVP1?\nOCP1?\nMOUT1?\nOUT1\n";
    for (int i = 0; i < 5; ++i)
        wire += "VOUT1?\nIOUT1?\nPOWER?\nMOUT1?\n";
    EXPECT_EQ(sim.received(wire.size()), wire);

    // The five answers of the state, then four answers per reading, in the order asked.
    auto replies = sim.sentBlocks(25);
    ASSERT_EQ(replies.size(), 25u);
    replies.erase(replies.begin(), replies.begin() + 5);
    std::set<std::string> modes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(rows[i].volts, textValue(replies[4 * i], 2));
        EXPECT_EQ(rows[i].amps, textValue(replies[4 * i + 1], 3));
        EXPECT_EQ(rows[i].watts, textValue(replies[4 * i + 2], 2));
        EXPECT_EQ(rows[i].mode, replies[4 * i + 3]);
        modes.insert(rows[i].mode);
    }
    EXPECT_EQ(modes, (std::set<std::string>{"CV", "CC"})) << "the load should step into CC";

    // Standard output has the same readings, one line each.
    const auto lines = linesOf(result.out);
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(lines[i], rows[i].time + " " + rows[i].seconds + " " + rows[i].volts + " " +
                                rows[i].amps + " " + rows[i].watts + " " + rows[i].mode + " " +
                                rows[i].energy + " " + rows[i].charge);
}

TEST_F(CliMonitor, ModbusRowsAreTheSimulatorsAnswers) {
    const int order = 2;
    LoggedSim sim;
    std::vector<std::string> switches = kSteppingLoad;
    switches.insert(switches.end(), {"--float-order", std::to_string(order)});
    ASSERT_TRUE(sim.start(switches));
    const CliResult result =
        runCli({"--port", sim.port(), "--modbus", "--order", std::to_string(order), "output", "on",
                "monitor", "--interval", "0.25", "--count", "5", "--csv", csv, "--json"});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::vector<Row> rows = csvRows(csv);
    ASSERT_EQ(rows.size(), 5u);
    expectTimesAndSeconds(rows);

    // What the supply held first: the four setpoint pairs and the output coil (off).
    const std::string state = "01 03 00 04 00 02 85 CA 01 03 00 06 00 02 24 0A"
                              " 01 03 00 08 00 02 45 C9 01 03 00 0A 00 02 E4 09"
                              " 01 01 00 01 00 01 AC 0A ";
    std::string wire = state + hexString(bytesFromHex("01 05 00 01 FF 00 DD FA"));
    for (int i = 0; i < 5; ++i)
        wire += " 01 03 00 00 00 02 C4 0B 01 03 00 02 00 02 65 CB"
                " 01 01 00 01 00 01 AC 0A 01 01 00 00 00 01 FD CA";
    EXPECT_EQ(hexString(sim.received(40 + 8 + 5 * 32)), wire);

    // The state's five replies, the echo of the output switch, then four replies per reading:
    // volts, amperes, the output coil and the CC coil.
    auto replies = sim.sentBlocks(26);
    ASSERT_EQ(replies.size(), 26u);
    replies.erase(replies.begin(), replies.begin() + 5);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const double volts = modbusValue(replies[1 + 4 * i], order);
        const double amps = modbusValue(replies[2 + 4 * i], order);
        EXPECT_EQ(rows[i].volts, fixedText(volts, 2));
        EXPECT_EQ(rows[i].amps, fixedText(amps, 3));
        EXPECT_EQ(rows[i].watts, fixedText(volts * amps, 2));
        EXPECT_EQ(replies[3 + 4 * i].at(3), 0x01) << "the output is on";
        EXPECT_EQ(rows[i].mode, replies[4 + 4 * i].at(3) == 0x01 ? "CC" : "CV");
    }
    // --json: the same readings as objects.
    const auto lines = linesOf(result.out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "{\"output\":\"on\"}");
    EXPECT_EQ(lines[1], "{\"time\":\"" + rows[0].time + "\",\"seconds\":" + rows[0].seconds +
                            ",\"voltage\":" + rows[0].volts + ",\"current\":" + rows[0].amps +
                            ",\"power\":" + rows[0].watts + ",\"mode\":\"" + rows[0].mode +
                            "\",\"energy\":" + rows[0].energy + ",\"charge\":" + rows[0].charge +
                            "}");
}

TEST_F(CliMonitor, StopsAfterTheMissesAllowed) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--silent"}));
    const CliResult result = runCli({"--port", sim.port(), "--timeout", "100", "monitor",
                                     "--interval", "0.05", "--misses", "2", "--csv", csv});
    EXPECT_EQ(result.code, 4);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tavrin-cli: " + sim.port() +
                              ": monitor: missed a reading: VOUT1?: no answer within 100 ms\n"
                              "tavrin-cli: " +
                              sim.port() +
                              ": monitor stopped: VOUT1?: no answer within 100 ms (2 polls in a "
                              "row)\n");
    EXPECT_EQ(fileContent(csv), std::string(kHeader) + "\n") << "no row for a missed reading";
}

TEST_F(CliMonitor, ACsvFileThatCannotBeWrittenEndsTheRun) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    const CliResult result = runCli(
        {"--port", sim.port(), "monitor", "--count", "2", "--csv", "/no-such-folder/run.csv"});
    EXPECT_EQ(result.code, 7);
    EXPECT_EQ(result.err, "tavrin-cli: /no-such-folder/run.csv: No such file or directory\n");
}

// Ctrl+C or a stop request ends an open-ended monitor cleanly: exit 0, every reading in the
// file. Meanwhile a second program gets the port's holder named.
TEST_F(CliMonitor, AnInterruptEndsTheRunAndTheHolderIsNamedMeanwhile) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    ChildProcess monitor;
    ASSERT_TRUE(monitor.start(
        {TAVRIN_CLI_PATH, "--port", sim.port(), "monitor", "--interval", "0.1", "--csv", csv}));
    const auto first = monitor.readLine(10s);
    ASSERT_TRUE(first) << monitor.errorText();

    const CliResult second = runCli({"--port", sim.port(), "get", "voltage"});
    EXPECT_EQ(second.code, 3);
    EXPECT_EQ(second.err, "tavrin-cli: " + sim.port() + ": busy, held by process " +
                              std::to_string(monitor.pid()) + " (tavrin-cli)\n");

    ASSERT_TRUE(monitor.signal(SIGINT));
    const auto status = monitor.wait(10s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(*status), 0) << monitor.errorText();
    const std::string rest = monitor.readRest(2s);
    const std::size_t printed = 1 + linesOf(rest).size();
    const auto rows = csvRows(csv);
    EXPECT_EQ(rows.size(), printed) << "every printed reading is in the file";
    EXPECT_EQ(monitor.errorText(), "");
}

} // namespace
