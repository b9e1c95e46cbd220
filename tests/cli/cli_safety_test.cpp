// tavrin-cli under the envelope's RAMP, OFFONEXIT and ONTIME, against psu-sim on a pty: what goes
// on the wire, as the simulator's log has it.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The tool looks for param.ini in its working folder: each test runs it in a folder of its own.
class CliSafety : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        m_folder = tempPath("cli-safety");
        std::filesystem::create_directories(m_folder);
        std::filesystem::current_path(m_folder);
    }
    void TearDown() override {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_folder);
    }
    static void limits(const std::string& keys) {
        std::ofstream out("param.ini", std::ios::binary);
        out << "[LIMITS]\r\n" << keys;
    }

    std::filesystem::path m_previous;
    std::filesystem::path m_folder;
};

// The voltage set commands the simulator received, in order, with the time each came.
std::vector<LoggedLine> voltageSets(const std::string& log) {
    std::vector<LoggedLine> sets;
    for (const LoggedLine& line : receivedLines(readSimLog(log))) {
        if (line.text.rfind("VSET1:", 0) == 0)
            sets.push_back({line.seconds, line.text.substr(6)});
    }
    return sets;
}

std::string received(const std::string& log) {
    return loggedBytes(readSimLog(log), true);
}

TEST_F(CliSafety, SetVoltageRampsFromTheSuppliesSetpointInSteps) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    // Without RAMP the value goes at once.
    ASSERT_EQ(runCli({"--port", sim.port(), "set", "voltage", "0"}).code, 0);
    limits("RAMP=5.00\r\n");
    const CliResult result = runCli({"--port", sim.port(), "set", "voltage", "10"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "") << "no progress when standard error is no terminal";
    // The simulator logs a line after reading it: the tool may have ended before the last one.
    ASSERT_TRUE(waitForLoggedRx(sim.logPath(), "VSET1:10.00\n", 10s));

    const std::vector<LoggedLine> sets = voltageSets(sim.logPath());
    ASSERT_GE(sets.size(), 2u);
    EXPECT_EQ(sets.front().text, "0.00");
    EXPECT_EQ(sets.back().text, "10.00");
    // The ramp's start is read from the supply (after the state read every setting run makes).
    EXPECT_NE(received(sim.logPath()).find("MOUT1?\nVSET1?\nVSET1:1.00\n"), std::string::npos)
        << received(sim.logPath());
    // 0 to 10 V at 5 V/s in steps of at most 1 V, one each 0.2 s: ten steps over 1.8 s or more.
    ASSERT_EQ(sets.size(), 11u);
    double last = 0.0;
    for (std::size_t i = 1; i < sets.size(); ++i) {
        const double value = std::stod(sets[i].text);
        EXPECT_GT(value, last) << "step " << i;
        EXPECT_LE(value - last, 1.0 + 1e-9) << "step " << i;
        last = value;
    }
    const double spread = sets.back().seconds - sets[1].seconds;
    // The simulator stamps a step when it reads it, which a loaded machine may delay: the bound
    // is loose, the steps themselves are what keeps the rate.
    EXPECT_GE(spread, 1.2);
    EXPECT_LT(spread, 15.0);
}

// Ctrl+C mid-ramp: exit 0, the last value written stands and is named; nothing follows it.
TEST_F(CliSafety, AnInterruptLeavesTheLastValueWritten) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(runCli({"--port", sim.port(), "set", "voltage", "0"}).code, 0);
    limits("RAMP=1.00\r\n");
    ChildProcess set;
    ASSERT_TRUE(set.start({TAVRIN_CLI_PATH, "--port", sim.port(), "set", "voltage", "10"}));
    ASSERT_GE(waitForLog(
                  sim.logPath(),
                  [](const std::vector<SimLogEntry>& log) {
                      return loggedBytes(log, true).find("VSET1:0.60\n") != std::string::npos;
                  },
                  10s)
                  .size(),
              1u);
    ASSERT_TRUE(set.signal(SIGINT));
    const auto status = set.wait(10s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string last = voltageSets(sim.logPath()).back().text;
    EXPECT_LT(std::stod(last), 10.0);
    EXPECT_EQ(set.errorText(), "tavrin-cli: " + sim.port() +
                                   ": set voltage 10: interrupted; the voltage set stands at " +
                                   last + " V\n");
    // Nothing more comes after the tool ended.
    const std::size_t sets = voltageSets(sim.logPath()).size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(voltageSets(sim.logPath()).size(), sets);
}

TEST_F(CliSafety, ARefusedTargetPutsNothingOnTheWire) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    limits("VOLTAGE=5.00\r\nRAMP=5.00\r\n");
    const CliResult result = runCli({"--port", sim.port(), "set", "voltage", "6"});
    EXPECT_EQ(result.code, 6);
    EXPECT_NE(result.err.find("VOLTAGE"), std::string::npos) << result.err;
    EXPECT_EQ(received(sim.logPath()), "");
}

TEST_F(CliSafety, AnInterruptedMonitorSwitchesTheOutputOffWithOffOnExit) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    limits("OFFONEXIT=1\r\n");
    ChildProcess monitor;
    ASSERT_TRUE(monitor.start(
        {TAVRIN_CLI_PATH, "--port", sim.port(), "output", "on", "monitor", "--interval", "0.1"}));
    ASSERT_TRUE(monitor.readLine(10s)) << monitor.errorText();
    ASSERT_TRUE(monitor.signal(SIGINT));
    const auto status = monitor.wait(10s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_NE(monitor.errorText().find("output switched off (OFFONEXIT)"), std::string::npos)
        << monitor.errorText();
    const std::string bytes = received(sim.logPath());
    EXPECT_EQ(bytes.rfind("OUT0\n"), bytes.size() - 5) << "the last command is the output off";
    EXPECT_NE(bytes.find("OUT1\n"), std::string::npos);

    // A one-shot output on leaves the output on, and a monitor that ends by its count is no
    // failure: neither switches it off.
    const CliResult shot =
        runCli({"--port", sim.port(), "output", "on", "monitor", "--count", "1"});
    ASSERT_EQ(shot.code, 0) << shot.err;
    const std::string after = received(sim.logPath());
    EXPECT_EQ(after.rfind("OUT0\n"), bytes.size() - 5) << after;
    EXPECT_EQ(runCli({"--port", sim.port(), "get", "mode"}).out, "CV\n");
}

TEST_F(CliSafety, OnTimeSwitchesTheOutputOffAndSaysWhy) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    limits("ONTIME=1\r\n");
    const CliResult result = runCli({"--port", sim.port(), "--json", "output", "on", "monitor",
                                     "--interval", "0.2", "--duration", "3"});
    ASSERT_EQ(result.code, 0) << result.err;
    std::string event;
    bool offAfter = false;
    for (const std::string& line : linesOf(result.out)) {
        if (line.find("\"event\"") != std::string::npos)
            event = line;
        else if (!event.empty() && line.find("\"mode\":\"OFF\"") != std::string::npos)
            offAfter = true;
    }
    ASSERT_NE(event, "") << result.out;
    EXPECT_NE(event.find("\"event\":\"ontime\""), std::string::npos) << event;
    EXPECT_NE(event.find("ONTIME is 1 s"), std::string::npos) << event;
    EXPECT_NE(event.find("\"mode\":\"CV\""), std::string::npos) << "the last reading: " << event;
    EXPECT_TRUE(offAfter) << result.out;
    const std::string bytes = received(sim.logPath());
    EXPECT_NE(bytes.find("OUT0\n", bytes.find("OUT1\n")), std::string::npos) << bytes;
}

// The supply's protection switches the output off: the monitor shows it as an event with the
// status byte's word on it, carries on reading, and never switches the output back on.
TEST_F(CliSafety, AProtectionTripIsShownAsAnEvent) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--ocp-trip-after", "1"}));
    const CliResult result = runCli(
        {"--port", sim.port(), "output", "on", "monitor", "--interval", "0.2", "--duration", "3"});
    ASSERT_EQ(result.code, 0) << result.err;
    std::vector<std::string> events;
    for (const std::string& line : linesOf(result.out)) {
        if (line.find(" event ") != std::string::npos)
            events.push_back(line);
    }
    ASSERT_EQ(events.size(), 1u) << result.out;
    EXPECT_NE(events[0].find(" event off: output went off by itself (the supply reports a "
                             "protection trip); last reading 12.00 V 1.200 A 14.40 W CV"),
              std::string::npos)
        << events[0];
    const std::string bytes = received(sim.logPath());
    EXPECT_EQ(bytes.find("OUT1\n"), bytes.rfind("OUT1\n")) << "switched on once only";
    EXPECT_NE(bytes.find("STATUS?\n"), std::string::npos);
}

} // namespace
