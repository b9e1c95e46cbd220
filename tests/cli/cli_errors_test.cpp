// tavrin-cli's failures, each with its exit code and its one line on standard error, against
// psu-sim's fault switches; a refused value sends nothing at all.
#include "cli_support.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One failing run: how the simulator is started, what the tool is given and what it must leave
// behind. The texts hold only what follows the port prefix, because the port's path is known only
// once the simulator runs. The last field defaults to empty, so rows that expect a single line
// leave it out.
struct ErrorCase {
    const char* name;
    std::vector<std::string> simSwitches;
    std::vector<std::string> args; // after --port
    // In this table 4 stands for a supply that did not answer in time, 5 for a reply that cannot
    // be used and 2 for a wrong command line.
    int code;
    std::string message; // after "tavrin-cli: <port>: "
    // A line before it, also after "tavrin-cli: <port>: " (the state of a run that sets
    // something, when it could not be read).
    std::string before{};
};

// Where a message names a Modbus request, it gives function and address: (03H 0002H) is function
// 03H at 0002H. Each row that times out passes its own short --timeout, and the message repeats
// that number; TooLateForTheTimeout sets a 400 ms delay against a 100 ms wait. SilentModbusWrite
// expects two lines because switching the output sends no float and so needs no confirmed byte
// order: the run reports the unread state, goes on and times out itself. The set in
// SilentSupplyWrite stops at the confirmation.
const ErrorCase kErrorCases[] = {
    {"SilentText",
     {"--silent"},
     {"--timeout", "200", "get", "voltage"},
     4,
     "get voltage: no answer within 200 ms (VOUT1?)"},
    {"SilentModbusRead",
     {"--silent"},
     {"--modbus", "--timeout", "200", "get", "current"},
     4,
     "get current: no answer within 200 ms (03H 0002H)"},
    {"SilentModbusWrite",
     {"--silent"},
     {"--modbus", "--timeout", "200", "output", "on"},
     4,
     "output on: no answer within 200 ms",
     "supply state not read: no answer within 200 ms (03H 0004H)"},
    {"AnotherSlaveAddressIsNotAnswered",
     {},
     {"--modbus", "--id", "2", "--timeout", "200", "get", "mode"},
     4,
     "get mode: no answer within 200 ms (01H 0001H)"},
    {"BadCrcRead",
     {"--bad-crc"},
     {"--modbus", "get", "voltage"},
     5,
     "get voltage: CRC error (03H 0000H)"},
    // The reads that confirm the byte order come first; a broken one confirms nothing.
    {"BadCrcWrite",
     {"--bad-crc"},
     {"--modbus", "set", "voltage", "5"},
     5,
     "set voltage 5: nothing written: the byte order cannot be confirmed: CRC error (03H 0004H)"},
    {"SilentSupplyWrite",
     {"--silent"},
     {"--modbus", "--timeout", "200", "set", "ovp", "5"},
     4,
     "set ovp 5: nothing written: the byte order cannot be confirmed: no answer within 200 ms "
     "(03H 0004H)"},
    {"WrongSlave",
     {"--wrong-slave"},
     {"--modbus", "get", "ovp"},
     5,
     "get ovp: from slave 2, asked 1 (03H 0008H)"},
    {"TooLateForTheTimeout",
     {"--reply-delay-ms", "400"},
     {"--timeout", "100", "get", "set-voltage"},
     4,
     "get set-voltage: no answer within 100 ms (VSET1?)"},
    {"UnknownCommand",
     {},
     {"get", "voltage", "frob"},
     2,
     "unknown command 'frob' (tavrin-cli --help)"},
    {"UnknownQuantity",
     {},
     {"get", "temperature"},
     2,
     "get temperature: not a value the supply has (tavrin-cli --help)"},
    {"IdentificationIsTextOnly",
     {},
     {"--modbus", "get", "idn"},
     2,
     "get idn: a text command only; not available with --modbus (tavrin-cli --help)"},
    {"OrderWithoutModbus",
     {},
     {"--order", "1", "get", "voltage"},
     2,
     "--order needs --modbus (tavrin-cli --help)"},
    {"OrderOutOfRange",
     {},
     {"--modbus", "--order", "4", "get", "voltage"},
     2,
     "--order 4: a byte order is 0..3 or auto (tavrin-cli --help)"},
    {"UnknownOptionLast",
     {},
     {"get", "voltage", "--bogus"},
     2,
     "unknown option --bogus (tavrin-cli --help)"},
    {"UnknownOptionWithValue",
     {},
     {"--bogus=1", "get", "voltage"},
     2,
     "unknown option --bogus (tavrin-cli --help)"},
    {"UnknownShortOption",
     {},
     {"-x", "get", "voltage"},
     2,
     "unknown option -x (tavrin-cli --help)"},
    // A second value would silently win over the first; the caller meant one of them.
    {"RepeatedOption",
     {},
     {"--timeout", "100", "get", "voltage", "--timeout", "200"},
     2,
     "--timeout is given twice (tavrin-cli --help)"},
    {"RepeatedFlag",
     {},
     {"--modbus", "--json", "--modbus", "get", "voltage"},
     2,
     "--modbus is given twice (tavrin-cli --help)"},
    {"RepeatedMonitorOption",
     {},
     {"monitor", "--count", "1", "--interval", "1", "--count", "2"},
     2,
     "monitor --count is given twice (tavrin-cli --help)"},
    {"UnsupportedBaud",
     {},
     {"--baud", "12345", "get", "voltage"},
     2,
     "--baud 12345: not a supported baud rate (tavrin-cli --help)"},
    {"MonitorOptionAlone",
     {},
     {"--count", "5", "get", "voltage"},
     2,
     "--count belongs to monitor (monitor --count ...) (tavrin-cli --help)"},
    {"DurationAndCount",
     {},
     {"monitor", "--count", "5", "--duration", "2"},
     2,
     "monitor takes --duration or --count, not both (tavrin-cli --help)"},
    {"NoCommand", {}, {"--json"}, 2, "no command given (tavrin-cli --help)"},
    {"SetWithoutValue", {}, {"set", "voltage"}, 2, "set voltage needs a value (tavrin-cli --help)"},
    {"OutputMaybe", {}, {"output", "maybe"}, 2, "output maybe: on or off (tavrin-cli --help)"},
    {"SendHexNotHex",
     {},
     {"send-hex", "01 0G"},
     2,
     "send-hex \"01 0G\": pairs of hex digits, e.g. \"01 03 0A\" (tavrin-cli --help)"},
};

class CliErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(CliErrors, ExitCodeAndOneLine) {
    const ErrorCase& c = GetParam();
    LoggedSim sim;
    // Rows about a wrong command line get a running simulator too, since their messages also carry
    // the port.
    ASSERT_TRUE(sim.start(c.simSwitches));
    std::vector<std::string> args{"--port", sim.port()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult result = runCli(args);
    EXPECT_EQ(result.code, c.code);
    // Filled only for a row with an extra line. For SilentModbusWrite it becomes the "supply state
    // not read" line, complete with prefix and newline.
    const std::string before =
        c.before.empty() ? "" : "tavrin-cli: " + sim.port() + ": " + c.before + "\n";
    // Standard error is compared as a whole, so an additional line, a missing newline or the two
    // lines in the wrong order fails the case.
    EXPECT_EQ(result.err, before + "tavrin-cli: " + sim.port() + ": " + c.message + "\n");
    // Valid commands ahead of the fault print nothing either: "get voltage frob" must not show a
    // voltage.
    EXPECT_EQ(result.out, "");
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, CliErrors, testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A set whose value the tool itself turns down. There is no exit code here because the test
// expects 6 for every row.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

const RefusedCase kRefusedCases[] = {
    {"VoltsAboveTheLimit",
     {"set", "voltage", "61.01"},
     "set voltage 61.01: refused, 61.01 is above the supply's limit of 61.00 V"},
    {"AmperesAboveTheLimit",
     {"set", "current", "10.5"},
     "set current 10.5: refused, 10.5 is above the supply's limit of 10.000 A"},
    {"OvpWithMoreDecimals",
     {"set", "ovp", "12.345"},
     "set ovp 12.345: refused, 12.345 has more decimals than the supply takes (2)"},
    {"NegativeOcp",
     {"set", "ocp", "-1"},
     "set ocp -1: refused, '-1' is not a value the supply takes (digits, at most one point)"},
    {"CommaForAPoint",
     {"set", "voltage", "12,5"},
     "set voltage 12,5: refused, '12,5' is not a value the supply takes (digits, at most one "
     "point)"},
    // The valid commands before the refused one are not sent either.
    {"LaterInTheLine",
     {"set", "voltage", "5", "output", "on", "set", "current", "11"},
     "set current 11: refused, 11 is above the supply's limit of 10.000 A"},
};

class CliRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(CliRefused, NothingIsSent) {
    const RefusedCase& c = GetParam();
    // Both command sets must refuse alike, with the same text. Each pass starts its own simulator,
    // so the second finds neither setpoints nor logged bytes of the first.
    for (const bool modbus : {false, true}) {
        LoggedSim sim;
        ASSERT_TRUE(sim.start());
        std::vector<std::string> args{"--port", sim.port()};
        if (modbus)
            args.push_back("--modbus");
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = runCli(args);
        // 6 keeps a refused value apart from a mistyped command line, which ends with 2.
        EXPECT_EQ(result.code, 6);
        EXPECT_EQ(result.err,
                  "tavrin-cli: " + sim.port() + ": " + c.message + "; nothing was sent\n");
        // The next call's request is the first thing the supply gets.
        const CliResult probe = runCli({"--port", sim.port(), "get", "set-voltage"});
        // 12.00 is the voltage the simulator starts with. LaterInTheLine opens with a valid "set
        // voltage 5", which would show here as 5.00 had it been sent.
        EXPECT_EQ(probe.out, "12.00\n") << "the setpoint is unchanged";
        // 7 is the length of the query with its newline. The probe uses the text command set in
        // both passes, so the expected bytes are the same.
        EXPECT_EQ(sim.received(7), "VSET1?\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRefused, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs no simulator: the run ends at the port, with 3, before a supply matters.
TEST(CliPortErrors, NoSuchPort) {
    const CliResult result = runCli({"--port", "/dev/no-such-port", "get", "voltage"});
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.err, "tavrin-cli: /dev/no-such-port: no such port\n");
}

// /dev/null exists and can be opened but is no terminal, so this reaches a different check from
// the missing path above.
TEST(CliPortErrors, NotASerialPort) {
    const CliResult result = runCli({"--port", "/dev/null", "get", "voltage"});
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.err, "tavrin-cli: /dev/null: not a serial port\n");
}

// Another program holds the port the way the program and tavrin-cli do: the process is named.
TEST(CliPortErrors, BusyPortNamesItsHolder) {
    // The simulator only provides a real port to lock; the tool must stop before it asks for the
    // voltage.
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    // O_CLOEXEC keeps the descriptor out of programs started from here, so the test alone holds
    // the port.
    const int fd = ::open(sim.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to the open file, so the tool's own open of the same path conflicts
    // with it. LOCK_NB makes a failure show at once instead of hanging the test.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Must run while the descriptor is still open: closing it releases the lock and the port would
    // no longer be busy.
    const CliResult result = runCli({"--port", sim.port(), "get", "voltage"});
    ::close(fd);
    EXPECT_EQ(result.code, 3);
    // The holder is this test process, hence its own pid. The name in brackets is the one the
    // process runs under, so renaming the test program means changing this text.
    EXPECT_EQ(result.err, "tavrin-cli: " + sim.port() + ": busy, held by process " +
                              std::to_string(getpid()) + " (cli_tests)\n");
}

} // namespace
