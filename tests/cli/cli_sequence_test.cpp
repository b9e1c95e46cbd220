// tavrin-cli run against psu-sim on a pty: the file judged before any port opens, the setpoints on
// the wire in order and at the asked times (the simulator's log has them), a battery charge that
// ends on its taper, power cycling, an interrupt and a lost link.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Each test in a folder of its own: the tool reads param.ini from its working folder.
class CliSequence : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        m_folder = tempPath("cli-sequence");
        std::filesystem::create_directories(m_folder);
        std::filesystem::current_path(m_folder);
    }
    void TearDown() override {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_folder);
    }
    static std::string file(const std::string& name, const std::string& text) {
        std::ofstream out(name, std::ios::binary);
        out << text;
        return name;
    }
    static std::string example(const std::string& name) {
        return std::string(TAVRIN_SOURCE_DIR) + "/examples/" + name;
    }

    std::filesystem::path m_previous;
    std::filesystem::path m_folder;
};

std::vector<LoggedLine> commandsFrom(const std::string& log, const std::string& prefix) {
    std::vector<LoggedLine> found;
    for (const LoggedLine& line : receivedLines(readSimLog(log))) {
        if (line.text.rfind(prefix, 0) == 0)
            found.push_back(line);
    }
    return found;
}

// The simulator logs a command just after it read it: the tool may have ended before. Waits
// (bounded) for `count` commands that start with `prefix`.
void waitForCommands(const std::string& log, const std::string& prefix, std::size_t count) {
    const auto enough = [&](const std::vector<SimLogEntry>& entries) {
        std::size_t found = 0;
        for (const LoggedLine& line : receivedLines(entries))
            found += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
        return found >= count;
    };
    EXPECT_TRUE(enough(waitForLog(log, enough, 10s))) << count << " x " << prefix;
}

// Setting commands only (the polls' queries left out).
std::vector<LoggedLine> writesFrom(const std::string& log) {
    std::vector<LoggedLine> found;
    for (const LoggedLine& line : receivedLines(readSimLog(log))) {
        if (line.text.find('?') == std::string::npos)
            found.push_back(line);
    }
    return found;
}

TEST_F(CliSequence, CheckJudgesTheExamplesAndRefusesWithTheLineNamedWithoutAPort) {
    for (const char* name : {"ramp.csv", "power_cycling.csv", "battery_charge.csv"}) {
        const CliResult ok = runCli({"run", "--check", example(name)});
        EXPECT_EQ(ok.code, 0) << name << ": " << ok.err;
        EXPECT_NE(ok.out.find("within the limits"), std::string::npos) << ok.out;
    }
    const std::string bad = file("bad.csv", "voltage,hold\n5,1\n\n# comment\n5,1x\n");
    const CliResult syntax = runCli({"run", "--check", bad});
    EXPECT_EQ(syntax.code, 6);
    EXPECT_EQ(syntax.err, "tavrin-cli: bad.csv: line 5, column 3: hold '1x': seconds (e.g. 10, "
                          "1.5s, 2min, 3h); nothing was sent\n");

    std::ofstream("param.ini", std::ios::binary) << "[LIMITS]\r\nVOLTAGE=10\r\n";
    const CliResult over = runCli({"run", "--check", example("ramp.csv")});
    EXPECT_EQ(over.code, 6);
    EXPECT_NE(over.err.find("ramp.csv: line 5, column 1: 12.00 V refused: above the voltage "
                            "limit of 10.00 V"),
              std::string::npos)
        << over.err;
    // The same refusal before a port is opened for a real run: a port that is not there is never
    // reached.
    const CliResult run = runCli({"--port", "/dev/nonexistent-port", "run", example("ramp.csv")});
    EXPECT_EQ(run.code, 6) << run.err;

    EXPECT_EQ(runCli({"run"}).code, 2);
    EXPECT_EQ(runCli({"run", "--check", bad, "--repeat", "2"}).code, 2);
    EXPECT_EQ(runCli({"run", bad, "--at-end", "maybe"}).code, 2);
    EXPECT_EQ(runCli({"get", "voltage", "run", bad}).code, 2);
    EXPECT_EQ(runCli({"run", "--check", "missing.csv"}).code, 7);
}

// The wire shows the file's setpoints in order, each at the time the file asks, measured from
// the first: the error is the time between the asked moment and the command's first byte at the
// simulator.
TEST_F(CliSequence, SetpointsReachTheWireInOrderAtTheAskedTimes) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    const std::string steps = file("steps.csv", "voltage,current,output,hold\n"
                                                "1.00,0.100,on,1\n"
                                                "2.00,,,0.5\n"
                                                "3.00,0.200,,1.5\n"
                                                "4.00,,,0.25\n"
                                                "5.00,,,0\n");
    const CliResult result =
        runCli({"--port", sim.port(), "run", steps, "--interval", "0.5", "--at-end", "keep"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(linesOf(result.out).size(), 6u) << "five steps and the end: " << result.out;
    EXPECT_EQ(linesOf(result.out).back(), "completed; the last setpoint stands");
    waitForCommands(sim.logPath(), "VSET1:", 5);

    std::vector<std::string> texts;
    for (const LoggedLine& line : writesFrom(sim.logPath()))
        texts.push_back(line.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"ISET1:0.100", "VSET1:1.00", "OUT1", "VSET1:2.00",
                                        "ISET1:0.200", "VSET1:3.00", "VSET1:4.00", "VSET1:5.00"}));
    const std::vector<LoggedLine> sets = commandsFrom(sim.logPath(), "VSET1:");
    ASSERT_EQ(sets.size(), 5u);
    const double asked[] = {0.0, 1.0, 1.5, 3.0, 3.25};
    double worst = 0.0;
    for (std::size_t i = 1; i < sets.size(); ++i) {
        const double error = (sets[i].seconds - sets[0].seconds) - asked[i];
        worst = std::max(worst, std::fabs(error));
        // Never early: a hold is at least its time.
        EXPECT_GE(error, -0.002) << sets[i].text;
    }
    std::cout << "worst timing error " << worst * 1000.0 << " ms\n";
    RecordProperty("worst_timing_error_ms", std::to_string(worst * 1000.0));
    // Within one reading interval (0.5 s) even on a busy machine.
    EXPECT_LT(worst, 0.5);
}

TEST_F(CliSequence, BatteryChargeEndsOnTheTaperWithTheExpectedCharge) {
    LoggedSim sim;
    // The default battery: 10 V empty, 13 V after 0.01 Ah, behind 0.5 ohm. At 12 V, 2 A: CC
    // until the EMF reaches 11 V, then CV; the current is below 0.25 A once the EMF passes
    // 11.875 V, that is after 0.00625 Ah. At four profile seconds per real second the tool,
    // which counts in real seconds, sees a quarter of it.
    ASSERT_TRUE(sim.start({"--load-profile", "battery", "--time-scale", "4"}));
    const std::string charge = file("charge.csv", "voltage,current,output,until,timeout\n"
                                                  "12.00,2.000,on,I<0.250,60\n"
                                                  ",,off,,\n");
    const CliResult result =
        runCli({"--port", sim.port(), "--json", "run", charge, "--interval", "0.1"}, 90s);
    ASSERT_EQ(result.code, 0) << result.err;
    const std::vector<std::string> lines = linesOf(result.out);
    std::string lastReading;
    std::size_t stepTwo = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("\"step\":2") != std::string::npos)
            stepTwo = i;
        if (stepTwo == 0 && lines[i].find("\"charge\":") != std::string::npos)
            lastReading = lines[i];
    }
    ASSERT_GT(stepTwo, 0u) << result.out;
    EXPECT_NE(lines.back().find("\"end\":\"completed\""), std::string::npos) << lines.back();
    waitForCommands(sim.logPath(), "OUT0", 2);
    // The reading that ended the step is the first below the taper.
    const auto number = [&](const std::string& key) {
        const std::size_t at = lastReading.find("\"" + key + "\":");
        return std::stod(lastReading.substr(at + key.size() + 3));
    };
    EXPECT_LT(number("current"), 0.25) << lastReading;
    EXPECT_GT(number("current"), 0.15) << lastReading;
    EXPECT_NEAR(number("charge"), 0.00625 / 4, 0.00625 / 4 * 0.1) << lastReading;
    const std::string bytes = loggedBytes(readSimLog(sim.logPath()), true);
    EXPECT_EQ(bytes.rfind("OUT0\n"), bytes.size() - 5) << "the output off is the last command";
}

TEST_F(CliSequence, PowerCyclingTwoRowsFiftyTimesLeavesOneHundredOutputCommandsInOrder) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    const std::string cycling = file("cycling.csv", "output,hold,repeat\n"
                                                    "on,0.02,50\n"
                                                    "off,0.02,end\n");
    const CliResult result = runCli({"--port", sim.port(), "run", cycling, "--at-end", "keep"});
    ASSERT_EQ(result.code, 0) << result.err;
    waitForCommands(sim.logPath(), "OUT", 100);
    const std::vector<LoggedLine> outputs = commandsFrom(sim.logPath(), "OUT");
    ASSERT_EQ(outputs.size(), 100u);
    for (std::size_t i = 0; i < outputs.size(); ++i)
        ASSERT_EQ(outputs[i].text, i % 2 == 0 ? "OUT1" : "OUT0") << "command " << i;
}

TEST_F(CliSequence, CtrlCLeavesTheOutputAsAtTheEndSays) {
    for (const bool keep : {false, true}) {
        LoggedSim sim;
        ASSERT_TRUE(sim.start());
        const std::string hold = file("hold.csv", "voltage,output,hold\n5.00,on,60\n6.00,,1\n");
        ChildProcess run;
        ASSERT_TRUE(run.start({TAVRIN_CLI_PATH, "--port", sim.port(), "run", hold, "--at-end",
                               keep ? "keep" : "off"}));
        ASSERT_TRUE(run.readLine(20s)) << run.errorText();
        ASSERT_TRUE(waitForLoggedRx(sim.logPath(), "OUT1\n", 10s));
        ASSERT_TRUE(run.signal(SIGINT));
        const auto status = run.wait(20s);
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 10);
        EXPECT_NE(run.errorText().find("run interrupted: stopped at line 2"), std::string::npos)
            << run.errorText();
        if (!keep)
            waitForCommands(sim.logPath(), "OUT", 2);
        const std::vector<LoggedLine> writes = writesFrom(sim.logPath());
        std::vector<std::string> texts;
        for (const LoggedLine& line : writes)
            texts.push_back(line.text);
        const std::vector<std::string> expected =
            keep ? std::vector<std::string>{"VSET1:5.00", "OUT1"}
                 : std::vector<std::string>{"VSET1:5.00", "OUT1", "OUT0"};
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(CliSequence, ASilentSupplyIsALostLinkThatStopsTheRun) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--silent"}));
    const std::string hold = file("hold.csv", "voltage,output,hold\n5.00,on,60\n6.00,,1\n");
    const CliResult result =
        runCli({"--port", sim.port(), "--timeout", "100", "run", hold, "--misses", "2"}, 60s);
    // The supply's state cannot be read at the start: nothing is written.
    EXPECT_EQ(result.code, 9) << result.err;
    EXPECT_TRUE(writesFrom(sim.logPath()).empty());
}

TEST_F(CliSequence, ASupplyGoneMidRunStopsItForGood) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({}));
    const std::string hold = file("hold.csv", "voltage,output,hold\n5.00,on,60\n6.00,,1\n");
    ChildProcess run;
    ASSERT_TRUE(run.start({TAVRIN_CLI_PATH, "--port", sim.port(), "--timeout", "200", "run", hold,
                           "--interval", "0.2", "--misses", "2"}));
    ASSERT_TRUE(run.readLine(20s)) << run.errorText();
    sim.stop();
    const auto status = run.wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 9) << run.errorText();
    EXPECT_NE(run.errorText().find("run stopped, link lost: "), std::string::npos)
        << run.errorText();
}

} // namespace
