// tavrin-cli and the operator's envelope, as a program against psu-sim: a set over a limit ends
// with exit 6 and puts nothing on the wire in either command set; the settings file is found where
// the program finds it or given with --settings, and never written; "limits" prints what is in
// force; a run that sets something reads the supply's state first, writing nothing.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kQueries = "VSET1?\nISET1?\nOVP1?\nOCP1?\nMOUT1?\n";

// A folder of its own with a settings file, removed at the end.
class SettingsFolder {
public:
    explicit SettingsFolder(const std::string& content) : m_dir(tempPath("limits")) {
        fs::create_directories(m_dir);
        std::ofstream(file(), std::ios::binary) << content;
    }
    ~SettingsFolder() {
        std::error_code ec;
        fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write, ec);
        fs::remove_all(m_dir, ec);
    }
    std::string file() const { return (m_dir / "param.ini").string(); }
    const fs::path& dir() const { return m_dir; }

private:
    fs::path m_dir;
};

// The working folder changed while it lives: the child processes start there.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& dir) : m_previous(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkingFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

const char kFile[] = "[SETVAL]\r\nVSET=12.20\r\n[LIMITS]\r\nVOLTAGE=5.00\r\nCURRENT=\r\n"
                     "OCP=2.000\r\nPOWER=50.0\r\nRAMP=0.00\r\nONTIME=0\r\nOFFONEXIT=0\r\n";

TEST(CliLimits, ARefusedValueSendsNothingInEitherCommandSet) {
    const SettingsFolder settings(kFile);
    for (const bool modbus : {false, true}) {
        LoggedSim sim;
        ASSERT_TRUE(sim.start());
        std::vector<std::string> args{"--port", sim.port(), "--settings", settings.file()};
        if (modbus)
            args.push_back("--modbus");
        // The first set is within the limits: the whole line is refused all the same.
        args.insert(args.end(), {"set", "voltage", "4", "output", "on", "set", "ocp", "2.5"});
        const CliResult result = runCli(args);
        EXPECT_EQ(result.code, 6);
        EXPECT_EQ(result.err, "tavrin-cli: " + sim.port() +
                                  ": set ocp 2.5: 2.500 A refused: above the over-current "
                                  "protection limit of 2.000 A (OCP in [LIMITS] of " +
                                  settings.file() + "); nothing was sent\n");
        const CliResult probe = runCli({"--port", sim.port(), "get", "set-voltage"});
        EXPECT_EQ(probe.out, "12.00\n");
        EXPECT_EQ(sim.received(7), "VSET1?\n") << "modbus " << modbus;
    }
    EXPECT_EQ(fileContent(settings.file()), kFile) << "never written";
}

TEST(CliLimits, TheProgramsOwnFileIsFoundInTheWorkingFolder) {
    const SettingsFolder settings(kFile);
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    const WorkingFolder here(settings.dir());
    const CliResult refused = runCli({"--port", sim.port(), "set", "voltage", "5.01"});
    EXPECT_EQ(refused.code, 6);
    EXPECT_NE(refused.err.find("(VOLTAGE in [LIMITS] of .//param.ini)"), std::string::npos)
        << refused.err;
    // At the limit the value goes out, after the read of what the supply held.
    const CliResult set = runCli({"--port", sim.port(), "set", "voltage", "5"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(sim.received(kQueries.size() + 11), kQueries + "VSET1:5.00\n");
}

TEST(CliLimits, LimitsPrintsTheEnvelopeAndItsFile) {
    const SettingsFolder settings(kFile);
    const CliResult plain = runCli({"--settings", settings.file(), "limits"});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, "file " + settings.file() +
                             "\nVOLTAGE 5.00 V\nCURRENT none (the supply's own: 10.000 A)\n"
                             "OVP none (the supply's own: 61.00 V)\nOCP 2.000 A\nPOWER 50.0 W\n"
                             "RAMP 0.00 V/s (at once)\nONTIME 0 s (never)\nOFFONEXIT 0\n");
    const CliResult json = runCli({"--settings", settings.file(), "--json", "limits"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out, "{\"file\":\"" + settings.file() +
                            "\",\"found\":true,\"voltage\":5.00,\"current\":null,\"ovp\":null,"
                            "\"ocp\":2.000,\"power\":50.0,\"ramp\":0.00,\"ontime\":0,"
                            "\"offonexit\":false}\n");
    const CliResult missing = runCli({"--settings", settings.file() + ".none", "limits"});
    EXPECT_EQ(missing.code, 0);
    EXPECT_EQ(linesOf(missing.out).at(0),
              "file " + settings.file() + ".none (not found: no limits of its own)");
}

TEST(CliLimits, AFileWithProblemsIsReportedAndRefusesEverySetpoint) {
    const SettingsFolder settings("[LIMITS]\nVOLTAGE=abc\nCURRENT=99\n");
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    const CliResult result =
        runCli({"--port", sim.port(), "--settings", settings.file(), "set", "current", "0.1"});
    EXPECT_EQ(result.code, 6);
    const auto lines = linesOf(result.err);
    ASSERT_EQ(lines.size(), 3u) << result.err;
    EXPECT_EQ(lines[0], "tavrin-cli: VOLTAGE in [LIMITS] of " + settings.file() +
                            ": \"abc\" is not a limit; every setpoint is refused until it is "
                            "mended");
    EXPECT_EQ(lines[1], "tavrin-cli: CURRENT in [LIMITS] of " + settings.file() +
                            ": 99.000 A is above what the supply takes; 10.000 A stands");
    EXPECT_EQ(lines[2].rfind("tavrin-cli: " + sim.port() +
                                 ": set current 0.1: 0.100 A refused: the limits cannot be read",
                             0),
              0u)
        << lines[2];
    // Switching the output is no setpoint: it is never refused.
    const CliResult off =
        runCli({"--port", sim.port(), "--settings", settings.file(), "output", "off"});
    EXPECT_EQ(off.code, 0) << off.err;
    EXPECT_EQ(sim.received(kQueries.size() + 5), kQueries + "OUT0\n");
}

TEST(CliLimits, ASilentSupplysStateIsNotRead) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--silent"}));
    const CliResult result =
        runCli({"--port", sim.port(), "--timeout", "300", "set", "voltage", "3"});
    // The text command set confirms no set: it went out all the same.
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "tavrin-cli: " + sim.port() +
                              ": supply state not read: no answer within 300 ms (VSET1?)\n");
    EXPECT_EQ(sim.received(7 + 11), "VSET1?\nVSET1:3.00\n");
}

TEST(CliLimits, VerboseShowsTheStateInModbus) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--float-order", "1"}));
    const CliResult result =
        runCli({"--port", sim.port(), "--modbus", "--order", "auto", "--verbose", "output", "on"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find(sim.port() + ": supply holds 12.00 V / 2.000 A, output off; OVP "
                                           "61.00 V, OCP 10.000 A\n"),
              std::string::npos)
        << result.err;
}

} // namespace
