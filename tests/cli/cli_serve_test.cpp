// tavrin-cli serve in front of psu-sim, driven by clients we did not write: mbpoll, pymodbus and
// libmodbus over Modbus TCP, lxi-tools and pyvisa-py over the SCPI socket; loopback only.
#include "cli_support.h"

#include "core/protocol/float_order.h"
#include "support/mqtt_broker.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// tavrin-cli serve as a child process, on ports the system picks, in a folder of its own (where
// it reads param.ini).
class Serve {
public:
    // stop() returns at once when the test has already ended the server, so this covers tests that
    // leave early on a failed ASSERT. The folder goes last, because it is the server's working
    // directory while it runs.
    ~Serve() {
        stop();
        std::filesystem::remove_all(m_dir);
    }

    // The folder the server runs in; write param.ini here before start().
    const std::filesystem::path& dir() {
        // Made on the first call and kept from then on, so a test that writes param.ini and the
        // later start() get the same folder.
        if (m_dir.empty()) {
            m_dir = tempPath("serve");
            std::filesystem::create_directories(m_dir);
        }
        return m_dir;
    }

    // Starts the server and blocks until it says it is serving or has ended. True means it is up
    // and the ports have been read from its log; false leaves the log for the caller to print. An
    // argument must not contain a single quote, since each one is put between single quotes for
    // the shell.
    bool start(const std::vector<std::string>& args) {
        // exec replaces the shell with the server, so the child's pid, signals and exit status are
        // the server's own. Without it SIGTERM would go to the shell.
        std::string line = "cd '" + dir().string() + "' && exec '" TAVRIN_CLI_PATH "'";
        for (const std::string& arg : args)
            line += " '" + arg + "'";
        if (!m_child.start({"/bin/sh", "-c", line}))
            return false;
        // Ends on either of two events: the serving line, or the end of the process. A server that
        // refuses its options therefore fails the test at once and not after 30 s.
        const bool up = waitFor(
            [&] {
                const std::string log = m_child.errorText();
                return log.find(": serving ") != std::string::npos || m_child.wait(0ms).has_value();
            },
            30s);
        // Read again after the wait, so that the patterns below see the log at least up to the
        // serving line.
        const std::string log = m_child.errorText();
        std::smatch match;
        if (std::regex_search(log, match, std::regex(R"(modbus-tcp listening on \S+:(\d+))")))
            m_modbusPort = std::stoi(match[1]);
        if (std::regex_search(log, match, std::regex(R"(scpi listening on \S+:(\d+))")))
            m_scpiPort = std::stoi(match[1]);
        if (std::regex_search(log, match, std::regex(R"(metrics \S+:(\d+),)")))
            m_metricsPort = std::stoi(match[1]);
        // up is also true when the process ended before serving, so the text has to be looked for
        // once more.
        m_running = up && log.find(": serving ") != std::string::npos;
        return m_running;
    }

    // The three ports are 0 until start() has found the listener in the log. Tests pass port 0 on
    // the command line and must use these numbers to connect.
    int modbusPort() const { return m_modbusPort; }
    int scpiPort() const { return m_scpiPort; }
    int metricsPort() const { return m_metricsPort; }
    std::string log() const { return m_child.errorText(); }
    pid_t pid() const { return m_child.pid(); }

    // SIGTERM; the exit code, or -1.
    int stop() {
        // Also the way out for a second call, for a server that never came up and for one that
        // waitForEnd() has already seen off; the destructor relies on it.
        if (!m_running)
            return -1;
        // Cleared before the signal, so that the destructor does not signal again after a test has
        // called stop() itself.
        m_running = false;
        m_child.signal(SIGTERM);
        const auto status = m_child.wait(20s);
        // Death by a signal and no end within 20 s both give -1. A test that expects 0 thus also
        // checks that the server handles SIGTERM and leaves by a normal exit.
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // The exit code of a server that ends by itself, or -1 when it is still running at the limit.
    int waitForEnd(std::chrono::milliseconds limit) {
        // Sends no signal, unlike stop(): the end has to come from the server itself.
        const auto status = m_child.wait(limit);
        if (!status)
            return -1;
        // The process is gone and its status taken, so the destructor's stop() must not signal
        // that pid any more. On a timeout the flag stays set and the destructor still ends the
        // server.
        m_running = false;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    bool logShows(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        // Polls, because the server writes its log in its own time: a client can see a connection
        // close before the line about it is there.
        return waitFor([&] { return log().find(text) != std::string::npos; }, limit);
    }

private:
    ChildProcess m_child;
    std::filesystem::path m_dir;
    int m_modbusPort = 0;
    int m_scpiPort = 0;
    int m_metricsPort = 0;
    // True from a successful start() until stop() or waitForEnd() has dealt with the process.
    bool m_running = false;
};

// A client to its end: its standard output and error together, and its exit code.
std::string run(const std::vector<std::string>& argv, int* code = nullptr) {
    // The line goes through a shell just to join standard error to standard output; exec then
    // leaves the client itself as the child. Each argument is put between single quotes.
    std::string line = "exec";
    for (const std::string& arg : argv)
        line += " '" + arg + "'";
    std::string out;
    // Both streams land in out, so an exact comparison of it also fails on a warning the client
    // prints.
    const int exit = runToEnd({"/bin/sh", "-c", line + " 2>&1"}, 60s, out);
    if (code != nullptr)
        *code = exit;
    return out;
}

// The command line for one poll from address 0. The unit of count follows the type: 12 with
// "4:hex" is twelve registers, and 6 with "4:float" is six floats, which are the same twelve
// registers. ServeWrites changes the start address by its index in this vector, so the order of
// the entries matters.
std::vector<std::string> mbpollRead(int port, const std::string& type, bool bigEndian,
                                    int count = 6) {
    std::vector<std::string> argv{"/usr/bin/mbpoll",
                                  "-m",
                                  "tcp",
                                  "-p",
                                  std::to_string(port),
                                  "-t",
                                  type,
                                  "-0",
                                  "-r",
                                  "0",
                                  "-c",
                                  std::to_string(count),
                                  "-1",
                                  "-o",
                                  "5"};
    // Options have to stand before the host, because mbpoll takes what follows the host as values
    // to write.
    if (bigEndian)
        argv.push_back("-B");
    argv.push_back("127.0.0.1");
    return argv;
}

// mbpoll writing one float in ABCD (-B) to the register pair at `address`.
std::vector<std::string> mbpollWrite(int port, int address, const std::string& value) {
    // The value after the host is what turns the call into a write. It stays the last element, so
    // a test can reuse the command with another value through back().
    return {"/usr/bin/mbpoll",
            "-m",
            "tcp",
            "-p",
            std::to_string(port),
            "-t",
            "4:float",
            "-0",
            "-r",
            std::to_string(address),
            "-1",
            "-o",
            "5",
            "-B",
            "127.0.0.1",
            value};
}

// The values mbpoll printed, "[0]: 	12.5" → "12.5", in order.
std::vector<std::string> mbpollValues(const std::string& out) {
    std::vector<std::string> values;
    // Matches the lines with an index and skips mbpoll's banner and statistics. The capture stops
    // at the first space, and the values stay text, so "1.2" is compared as printed and not as a
    // rounded float.
    const std::regex line(R"(^\[\d+\]:\s+(\S+))");
    for (const std::string& l : linesOf(out)) {
        std::smatch match;
        if (std::regex_search(l, match, line))
            values.push_back(match[1]);
    }
    // Empty when mbpoll printed no value, as after an exception; callers that index the result
    // check its size first.
    return values;
}

// A raw TCP client for the abuse tests and the SCPI dialogue.
class RawClient {
public:
    // Connects to the loopback address and blocks until that is settled. A failure does not throw
    // but leaves connected() false. The object owns the descriptor and closes it in the
    // destructor, so it must not be copied.
    explicit RawClient(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool connected() const { return m_connected; }

    // False when the server closed the connection (or it broke) before all was sent.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // One call may take just a part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // write to a closed connection into an error return; otherwise SIGPIPE would end the
            // whole test program.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One line without its LF; nothing when the connection closes or nothing comes in time.
    std::optional<std::string> line(std::chrono::milliseconds limit = 10s) {
        // The deadline is set once for the whole call, so a server that sends single bytes cannot
        // stretch the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            // Looks in the buffer before reading from the socket. One receive can bring several
            // lines: "ab\ncd" returns "ab" now and keeps "cd" for the next call.
            const std::size_t lf = m_in.find('\n');
            if (lf != std::string::npos) {
                std::string l = m_in.substr(0, lf);
                m_in.erase(0, lf + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // The cast cuts to whole milliseconds, so less than one left counts as none. Checking
            // here also keeps a negative time from poll(), which would wait without end. Bytes
            // without an LF stay in the buffer and are not returned as a line.
            if (left.count() <= 0 || !readSome(left))
                return std::nullopt;
        }
    }

    // Whether the server closes the connection within the limit (what it sent is dropped).
    bool closedByServer(std::chrono::milliseconds limit = 10s) {
        // Waits in steps of at most 100 ms so that the deadline is looked at regularly. Received
        // bytes do not go into m_in, so line() cannot return them later.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
                // 0 is an orderly close and -1 an error such as a reset, which a server causes
                // when it closes with bytes still unread. Both count as closed.
                if (n <= 0)
                    return true;
            }
        }
        return false;
    }

private:
    // Appends what one receive brings to m_in. False stands for a timeout, a close and an error
    // alike, so line() cannot tell them apart and returns nothing for all three.
    bool readSome(std::chrono::milliseconds limit) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    // Received bytes that line() has not returned yet; they can hold several lines or a part of
    // one, since TCP keeps no message borders.
    std::string m_in;
};

// The supply's float order for psu-sim and tavrin-cli's --order, and the clients' order.
struct OrderCase {
    bool modbusLine;
    // The test derives the supply's order from this one, so it is not a field of its own.
    int tcpOrder;
};

// The four bytes as two register words, written the way mbpoll prints hex registers. 12.0 is
// 41400000H, so in ABCD it gives "0x4140 0x0000". The text takes 13 characters and the closing
// NUL, which fits the 16.
std::string orderHex(float value, int order) {
    const FloatBytes b = floatToBytes(value, order);
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X%02X 0x%02X%02X", b[0], b[1], b[2], b[3]);
    return text;
}

class ServeMbpoll : public testing::TestWithParam<OrderCase> {};

// V, I and the four setpoints of the supply, in each order the clients may ask for, whichever
// command set the line speaks; the supply's own order differs from the clients'.
TEST_P(ServeMbpoll, ReadsTheMapInTheClientsOrder) {
    const OrderCase& c = GetParam();
    // The next order, wrapping round: 0 gives 1 and 3 gives 0. As the two differ in each case, a
    // server that passed the supply's bytes on without reordering them would fail.
    const int supplyOrder = (c.tcpOrder + 1) % 4;
    LoggedSim sim;
    // With the output on, voltage and current are not zero, so a wrong byte order shows in these
    // two as well.
    ASSERT_TRUE(sim.start({"--float-order", std::to_string(supplyOrder), "--output-on"}));
    Serve serve;
    std::vector<std::string> args{"--port", sim.port()};
    if (c.modbusLine)
        args.insert(args.end(), {"--modbus", "--order", std::to_string(supplyOrder)});
    // What stands before "serve" describes the line to the supply; what follows it belongs to the
    // server. Port 0 lets the system pick.
    args.insert(args.end(),
                {"serve", "--modbus-tcp", "0", "--tcp-order", std::to_string(c.tcpOrder)});
    ASSERT_TRUE(serve.start(args)) << serve.log();

    // 16-bit registers in hex: every order, byte for byte.
    const std::string hex = run(mbpollRead(serve.modbusPort(), "4:hex", false, 12));
    const std::vector<std::string> words = mbpollValues(hex);
    // The loop below reads up to words[11], so a short answer has to end the test here.
    ASSERT_EQ(words.size(), 12u) << hex;
    // In map order, two registers each. The current is 12 V into 10 ohms, 1.2 A, which is below
    // the 2 A setpoint.
    const float expected[6] = {12.0f, 1.2f, 12.0f, 2.0f, 61.0f, 10.0f};
    for (int pair = 0; pair < 6; ++pair)
        EXPECT_EQ(words[2 * pair] + " " + words[2 * pair + 1], orderHex(expected[pair], c.tcpOrder))
            << "pair " << pair;

    // mbpoll decodes two of the orders as floats itself: CDAB by default, ABCD with -B.
    if (c.tcpOrder == kOrderABCD || c.tcpOrder == kOrderCDAB) {
        const std::string floats =
            run(mbpollRead(serve.modbusPort(), "4:float", c.tcpOrder == kOrderABCD));
        EXPECT_EQ(mbpollValues(floats),
                  (std::vector<std::string>{"12", "1.2", "12", "2", "61", "10"}))
            << floats;
    }
    EXPECT_EQ(serve.stop(), 0) << serve.log();
}

INSTANTIATE_TEST_SUITE_P(BothLinesAllOrders, ServeMbpoll,
                         testing::Values(OrderCase{false, 0}, OrderCase{false, 1},
                                         OrderCase{false, 2}, OrderCase{false, 3},
                                         OrderCase{true, 0}, OrderCase{true, 1}, OrderCase{true, 2},
                                         OrderCase{true, 3}),
                         [](const auto& info) {
                             // GoogleTest allows just letters, digits and underscores in these
                             // names, hence the plain joining, for example "ModbusLineOrder3".
                             return std::string(info.param.modbusLine ? "ModbusLine" : "TextLine") +
                                    "Order" + std::to_string(info.param.tcpOrder);
                         });

struct LineCase {
    const char* name;
    bool modbusLine;
    // A std::string with a given length, because the Modbus case contains NUL bytes: built from
    // the bare literal it would end after two bytes.
    std::string wire; // what the write puts on the line
};

class ServeWrites : public testing::TestWithParam<LineCase> {};

// Takes one setpoint through an allowed write, a refused one and a read back. The allowed value is
// looked for on the supply's line in the form that line speaks; the refused one must not appear
// there.
TEST_P(ServeWrites, AWriteReachesTheSupplyOnlyWhenAllowedAndInsideTheEnvelope) {
    const LineCase& c = GetParam();
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    Serve serve;
    // Has to come before start(). The temporary stream closes at the end of the statement, so the
    // file is complete when the server reads it. With a limit of 13.00, the 12.5 below is inside
    // and the 13.5 outside.
    std::ofstream(serve.dir() / "param.ini") << "[LIMITS]\r\nVOLTAGE=13.00\r\n";
    std::vector<std::string> args{"--port", sim.port()};
    if (c.modbusLine)
        args.insert(args.end(), {"--modbus", "--order", "0"});
    args.insert(args.end(), {"serve", "--modbus-tcp", "0", "--allow-writes"});
    ASSERT_TRUE(serve.start(args)) << serve.log();

    // Register 4 begins the third float of the map, the voltage setpoint: floats 0 and 1, the
    // measured values, take registers 0 to 3.
    std::vector<std::string> write = mbpollWrite(serve.modbusPort(), 4, "12.5");
    int code = -1;
    const std::string written = run(write, &code);
    EXPECT_EQ(code, 0) << written;
    // The simulator is a process of its own and logs in its own time, so the text is waited for
    // and not looked up once.
    EXPECT_TRUE(waitForLoggedRx(sim.logPath(), c.wire, 10s)) << sim.received(1);

    // Over the envelope: exception 03, and nothing more on the line.
    write.back() = "13.5";
    const std::string refused = run(write, &code);
    EXPECT_NE(code, 0);
    EXPECT_NE(refused.find("Illegal data value"), std::string::npos) << refused;
    const std::string wire = sim.received(1);
    // A read afterwards shows the setpoint where the allowed write left it.
    const std::string after = run(mbpollRead(serve.modbusPort(), "4:float", true, 2));
    EXPECT_EQ(mbpollValues(after).size(), 2u) << after;
    std::vector<std::string> setpoint = mbpollRead(serve.modbusPort(), "4:float", true, 1);
    // Entry 9 is the value after "-r" in mbpollRead(), the start address. The call then reads the
    // one float at registers 4 and 5.
    setpoint[9] = "4";
    EXPECT_EQ(mbpollValues(run(setpoint)), std::vector<std::string>{"12.5"});
    const std::string all = sim.received(1);
    // 13.5 is 41580000H, so in the supply's order its bytes are 00 00 58 41. The length is given
    // because the literal starts with a NUL and would otherwise be empty, and an empty text is
    // found in any string.
    EXPECT_EQ(all.find(c.modbusLine ? std::string("\x00\x00\x58\x41", 4) : "VSET1:13.50"),
              std::string::npos);
    EXPECT_EQ(serve.stop(), 0);
}

// 12.5 (41480000H) in DCBA, the supply's order here, is 00 00 48 41.
INSTANTIATE_TEST_SUITE_P(
    BothLines, ServeWrites,
    testing::Values(LineCase{"TextLine", false, "VSET1:12.50\n"},
                    LineCase{"ModbusLine", true,
                             std::string("\x01\x10\x00\x04\x00\x02\x04\x00\x00\x48\x41", 11)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServeRefusals, WritesAreRefusedUnlessAllowed) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    Serve serve;
    // Without --allow-writes, and with both listeners, so that the same server refuses over Modbus
    // TCP and over SCPI.
    ASSERT_TRUE(serve.start({"--port", sim.port(), "serve", "--modbus-tcp", "0", "--scpi", "0"}))
        << serve.log();
    const std::vector<std::string> write = mbpollWrite(serve.modbusPort(), 4, "5");
    int code = -1;
    const std::string out = run(write, &code);
    EXPECT_NE(code, 0);
    // The client's wording for exception 01: the write function itself is refused, whatever the
    // value.
    EXPECT_NE(out.find("Illegal function"), std::string::npos) << out;

    RawClient scpi(serve.scpiPort());
    ASSERT_TRUE(scpi.connected());
    // The two commands print nothing; their errors wait in a queue that each SYST:ERR? reads by
    // one. Two refusals therefore give two errors, and the third question finds the queue empty.
    ASSERT_TRUE(scpi.send("VOLT 5\nOUTP ON\nSYST:ERR?\nSYST:ERR?\nSYST:ERR?\n"));
    EXPECT_EQ(scpi.line(), "-203,\"Command protected;writes are not allowed (serve "
                           "--allow-writes)\"");
    EXPECT_EQ(scpi.line(), "-203,\"Command protected;writes are not allowed (serve "
                           "--allow-writes)\"");
    EXPECT_EQ(scpi.line(), "0,\"No error\"");
    // The refusal comes from the server itself: nothing was passed to the supply.
    EXPECT_EQ(sim.received(0), "");
    EXPECT_EQ(serve.stop(), 0);
}

// The parameter is true for a supply line that speaks Modbus and false for the text commands.
class ServeSilent : public testing::TestWithParam<bool> {};

TEST_P(ServeSilent, ASilentSupplyAnswersException0B) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--silent"}));
    Serve serve;
    // A short timeout keeps each failed exchange quick. The same 200 appears in the SCPI error
    // below, so the two have to be changed together.
    std::vector<std::string> args{"--port", sim.port(), "--timeout", "200"};
    if (GetParam())
        args.push_back("--modbus");
    args.insert(args.end(), {"serve", "--modbus-tcp", "0", "--scpi", "0"});
    ASSERT_TRUE(serve.start(args)) << serve.log();
    int code = -1;
    const std::string out = run(mbpollRead(serve.modbusPort(), "4:float", true, 2), &code);
    EXPECT_NE(code, 0);
    EXPECT_NE(out.find("Target device failed to respond"), std::string::npos) << out;

    RawClient scpi(serve.scpiPort());
    // The failed measurement sends no line of its own, so the first line to arrive answers
    // SYST:ERR?.
    ASSERT_TRUE(scpi.send("MEAS:VOLT?\nSYST:ERR?\n"));
    const auto error = scpi.line();
    ASSERT_TRUE(error);
    // rfind with position 0 compares the beginning alone; the rest of the message is left open.
    EXPECT_EQ(error->rfind("-240,\"Hardware error;no answer within 200 ms", 0), 0u) << *error;
    EXPECT_EQ(serve.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothLines, ServeSilent, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ModbusLine" : "TextLine");
});

TEST(ServeClients, PymodbusReadsAndWrites) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    Serve serve;
    ASSERT_TRUE(serve.start(
        {"--port", sim.port(), "--modbus", "serve", "--modbus-tcp", "0", "--allow-writes"}))
        << serve.log();
    int code = -1;
    const std::string out =
        run({"/usr/bin/python3", TAVRIN_SOURCE_DIR "/tests/cli/serve_clients.py", "pymodbus",
             std::to_string(serve.modbusPort()), "write"},
            &code);
    // The exit code is checked first, then the exact output. In the coils text the second digit is
    // coil 1, the output, and the first is coil 0, which is clear in constant voltage.
    EXPECT_EQ(code, 0) << out;
    // The output on at 12 V into 10 ohms, under the new 1.5 A limit: CV, 1.2 A.
    EXPECT_EQ(out, "write ok\ncoil ok\n12.000 1.200 12.000 1.500 61.000 10.000\ncoils "
                   "01000000\nok\n");
    EXPECT_EQ(serve.stop(), 0);
}

TEST(ServeClients, LibmodbusReadsAndSwitchesTheOutput) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    Serve serve;
    ASSERT_TRUE(serve.start(
        {"--port", sim.port(), "serve", "--modbus-tcp", "0", "--allow-writes", "--tcp-order", "2"}))
        << serve.log();
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", serve.modbusPort());
    ASSERT_NE(ctx, nullptr);
    // 5 seconds and 0 microseconds.
    modbus_set_response_timeout(ctx, 5, 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    std::uint16_t registers[12] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 0, 12, registers), 12) << modbus_strerror(errno);
    // The offset is twice the index of the float: the voltage setpoint is float 2, so it starts at
    // register 4. The cdab reader has to match --tcp-order 2 above; with another order it would
    // put the halves together wrongly.
    EXPECT_FLOAT_EQ(modbus_get_float_cdab(registers + 4), 12.0f);
    EXPECT_FLOAT_EQ(modbus_get_float_cdab(registers + 6), 2.0f);
    EXPECT_FLOAT_EQ(modbus_get_float_cdab(registers + 0), 0.0f); // output off
    EXPECT_EQ(modbus_write_bit(ctx, 1, 1), 1) << modbus_strerror(errno);
    std::uint8_t bits[8] = {};
    // libmodbus unpacks the coils to one byte each, so bits[1] is coil 1 and no masking is needed.
    ASSERT_EQ(modbus_read_bits(ctx, 0, 8, bits), 8) << modbus_strerror(errno);
    EXPECT_EQ(bits[1], 1); // output on
    EXPECT_EQ(bits[0], 0); // CV
    // An address outside the map is the server's exception 02, before anything is sent.
    EXPECT_EQ(modbus_read_registers(ctx, 10, 4, registers), -1);
    // libmodbus reports a Modbus exception through errno. Registers 10 to 13 were asked for and
    // the map ends at 11: a range that is partly inside is refused as a whole and not shortened.
    EXPECT_EQ(errno, EMBXILADD);
    // 06H (half a float) is not served.
    EXPECT_EQ(modbus_write_register(ctx, 4, 0x4141), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    modbus_close(ctx);
    modbus_free(ctx);
    // The coil written over Modbus TCP arrives as a text command, since the supply's line was
    // opened without --modbus.
    EXPECT_TRUE(waitForLoggedRx(sim.logPath(), "OUT1\n", 5s));
    EXPECT_EQ(serve.stop(), 0);
}

TEST(ServeClients, LxiAndPyvisaOverTheScpiSocket) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--output-on"}));
    Serve serve;
    ASSERT_TRUE(serve.start({"--port", sim.port(), "serve", "--scpi", "0", "--allow-writes"}))
        << serve.log();
    const std::string port = std::to_string(serve.scpiPort());
    int code = -1;
    // A second client program on the same socket protocol. The comparison includes the LF, so
    // exactly one line has to come back.
    const std::string volts = run(
        {"/usr/bin/lxi", "scpi", "--address", "127.0.0.1", "--port", port, "--raw", "MEAS:VOLT?"},
        &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(volts, "12.00\n");

    // Thirteen commands, of which the eight with a question mark print a line each; the five
    // others stay silent, so eight lines are expected. The errors they cause show up in the next
    // SYST:ERR?.
    const std::string out = run(
        {"/usr/bin/python3", TAVRIN_SOURCE_DIR "/tests/cli/serve_clients.py", "pyvisa", port,
         "*IDN?", "VOLT 5", "VOLT?", "MEAS:CURR?", "MEAS:POW?", "CURR:PROT 1.25", "NOT:A:COMMAND",
         "SYST:ERR?", "SYST:ERR?", "OUTP OFF", "OUTP?", "VOLT 99", "SYST:ERR?"},
        &code);
    EXPECT_EQ(code, 0) << out;
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), 8u) << out;
    // The identity text is not fixed here; it just has to be there.
    EXPECT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[1], "5.00");
    // 5 V into the simulator's 10 ohms is 0.5 A, and the next line is 5 V times 0.5 A, 2.5 W.
    EXPECT_EQ(lines[2], "0.500");
    EXPECT_EQ(lines[3], "2.50");
    // NOT:A:COMMAND left one error; reading it empties the queue, so the second question gets "No
    // error".
    EXPECT_EQ(lines[4], "-113,\"Undefined header\"");
    EXPECT_EQ(lines[5], "0,\"No error\"");
    EXPECT_EQ(lines[6], "0");
    EXPECT_EQ(lines[7], "-222,\"Data out of range\"");
    // The three settings as they reach the supply: two decimals for the voltage, three for the
    // current protection.
    EXPECT_TRUE(waitForLoggedRx(sim.logPath(), "VSET1:5.00\n", 5s));
    EXPECT_TRUE(waitForLoggedRx(sim.logPath(), "OCP1:1.250\n", 5s));
    EXPECT_TRUE(waitForLoggedRx(sim.logPath(), "OUT0\n", 5s));
    EXPECT_EQ(serve.stop(), 0);
}

// Floods, garbage, a megabyte without a line end and connections that say nothing: each is
// closed or refused, and a well-behaved client is still served.
TEST(ServeAbuse, AWellBehavedClientIsStillServed) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--output-on"}));
    Serve serve;
    // Few places and a short idle time, so that the test can fill the server and see it empty
    // again within seconds.
    ASSERT_TRUE(serve.start({"--port", sim.port(), "serve", "--modbus-tcp", "0", "--scpi", "0",
                             "--max-clients", "4", "--idle-timeout", "2"}))
        << serve.log();

    RawClient longLine(serve.scpiPort());
    longLine.send(std::string(1 << 20, 'A')); // may fail part-way once the server closes
    // Each closedByServer() here also makes sure that the connection has given its place back
    // before the four silent ones need all of them.
    EXPECT_TRUE(longLine.closedByServer());

    RawClient garbage(serve.modbusPort());
    // In a Modbus TCP header the third and fourth bytes are the protocol number, which is 0; here
    // they are the "T" and the space after it.
    garbage.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(garbage.closedByServer());

    RawClient lyingLength(serve.modbusPort());
    // A header with protocol number 0 but a length of 65535, far more than a Modbus TCP frame may
    // have, and two bytes after it. A server that waited for the rest would keep the place taken.
    // The 8 is given because of the NUL bytes.
    lyingLength.send(std::string("\x00\x01\x00\x00\xFF\xFF\x01\x03", 8));
    EXPECT_TRUE(lyingLength.closedByServer());

    // Silent connections take every place; one more is refused at once.
    std::vector<std::unique_ptr<RawClient>> silent;
    // Held by pointer: a growing vector would copy the clients themselves, and destroying the old
    // copies would close the descriptors.
    for (int i = 0; i < 4; ++i)
        silent.push_back(std::make_unique<RawClient>(serve.scpiPort()));
    // connect() succeeds in the kernel before the server has accepted, so the test waits until all
    // four are counted. Otherwise the fifth client could still find a place.
    EXPECT_TRUE(serve.logShows("connected (4 of 4)"));
    RawClient extra(serve.scpiPort());
    EXPECT_TRUE(extra.closedByServer());
    EXPECT_TRUE(serve.logShows("refused: 4 connections open already"));

    // The idle timeout frees the places; the well-behaved client gets its answer.
    for (auto& s : silent)
        EXPECT_TRUE(s->closedByServer(15s));
    // Opened after the silent connections are closed, so it also shows that their places can be
    // used again.
    RawClient good(serve.scpiPort());
    ASSERT_TRUE(good.send("MEAS:VOLT?\n"));
    EXPECT_EQ(good.line(), "12.00");
    EXPECT_EQ(serve.stop(), 0);
    EXPECT_NE(serve.log().find("a line longer than 4096 bytes"), std::string::npos);
    EXPECT_NE(serve.log().find("not Modbus TCP"), std::string::npos);
    EXPECT_NE(serve.log().find("nothing received for 2 s"), std::string::npos);
}

TEST(ServeAllowFrom, AClientOutsideTheRangesIsRefused) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    Serve serve;
    ASSERT_TRUE(serve.start({"--port", sim.port(), "serve", "--scpi", "0", "--allow-from",
                             "10.0.0.0/8", "--allow-from", "192.168.1.7"}))
        << serve.log();
    RawClient client(serve.scpiPort());
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(serve.logShows("refused: not in --allow-from"));
    EXPECT_EQ(serve.stop(), 0);
}

// A test rig that dies must not leave the supply on.
TEST(ServeWatchdog, SwitchesTheOutputOffWhenNoWritingClientIsHeard) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    Serve serve;
    ASSERT_TRUE(serve.start(
        {"--port", sim.port(), "serve", "--scpi", "0", "--allow-writes", "--watchdog", "1"}))
        << serve.log();
    RawClient rig(serve.scpiPort());
    // OUTP ON makes this a writing client. The question sent right behind it confirms that the
    // output really was on before the silence begins.
    ASSERT_TRUE(rig.send("OUTP ON\nOUTP?\n"));
    EXPECT_EQ(rig.line(), "1");
    // The rig goes quiet with its connection still open.
    EXPECT_TRUE(waitForLoggedRx(sim.logPath(), "OUT0\n", 15s)) << serve.log();
    EXPECT_TRUE(serve.logShows("watchdog: no writing client heard for 1.0 s; switching the "
                               "output off"));
    EXPECT_TRUE(serve.logShows("watchdog: output switched off"));
    EXPECT_EQ(serve.stop(), 0);
}

TEST(ServeExit, SwitchesTheOutputOffOnExitWhenTheEnvelopeAsks) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--output-on"}));
    Serve serve;
    // Written before start(), which is when the server gets to read it.
    std::ofstream(serve.dir() / "param.ini") << "[LIMITS]\r\nOFFONEXIT=1\r\n";
    // No --allow-writes here: the server's own switching off at the end does not depend on clients
    // being allowed to write.
    ASSERT_TRUE(serve.start({"--port", sim.port(), "serve", "--scpi", "0"})) << serve.log();
    // The switching off is part of the server's exit, so its traces are looked for after the
    // process has ended.
    EXPECT_EQ(serve.stop(), 0);
    EXPECT_TRUE(waitForLoggedRx(sim.logPath(), "OUT0\n", 5s)) << serve.log();
    EXPECT_NE(serve.log().find("output switched off on exit"), std::string::npos) << serve.log();
}

TEST(ServeOptions, WrongOptionsAreUsageErrors) {
    // Each entry is a command line and the middle part of the message it must give. The values lie
    // just outside what is allowed or well over it: /33 for a prefix of at most 32, 0 clients for
    // 1..64, order 4 for 0..3, port 70000 for at most 65535.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--port", "/dev/null", "serve", "--scpi", "localhost:5025"},
         "--scpi localhost:5025: [ADDRESS:]PORT, e.g. 5025 or 0.0.0.0:5025"},
        {{"--port", "/dev/null", "serve", "--modbus-tcp", "70000"},
         "--modbus-tcp 70000: [ADDRESS:]PORT, e.g. 1502 or 0.0.0.0:1502"},
        {{"--port", "/dev/null", "serve", "--allow-from", "10.0.0.0/33"},
         "--allow-from 10.0.0.0/33: an address or a range, e.g. 192.168.1.0/24"},
        {{"--port", "/dev/null", "serve", "--max-clients", "0"}, "--max-clients 0: 1..64"},
        {{"--port", "/dev/null", "serve", "--tcp-order", "4"},
         "--tcp-order 4: a byte order is 0..3"},
        {{"--port", "/dev/null", "serve", "--allow-writes", "--allow-writes"},
         "serve --allow-writes is given twice"},
        {{"--port", "/dev/null", "serve", "get", "voltage"},
         "serve takes no more commands ('get')"},
        {{"--port", "/dev/null", "get", "voltage", "serve"},
         "serve runs alone, without other commands"},
    };
    for (const auto& [args, message] : cases) {
        const CliResult result = runCli(args);
        EXPECT_EQ(result.code, 2) << args.back();
        // The whole of standard error is compared, so nothing else may be printed, such as a
        // second error about opening the port.
        EXPECT_EQ(result.err, "tavrin-cli: /dev/null: " + message + " (tavrin-cli --help)\n");
    }
}

} // namespace

namespace {

// The whole answer to one HTTP request, sent as is on a connection of its own.
std::string httpExchange(int port, const std::string& request) {
    // Returns an empty text when the connection or the sending fails, which the polling callers
    // take as "not yet".
    RawClient client(port);
    if (!client.connected() || !client.send(request))
        return "";
    std::string answer;
    // Reads until the server closes, or until line() has waited its 10 s in vain. line() removes
    // the LF alone, so adding it again restores the CR LF of the head. A last piece without an LF
    // is dropped.
    while (const auto line = client.line())
        answer += *line + "\n";
    return answer;
}

std::string scrape(int port) {
    return httpExchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The value of the first sample of `name` in a scrape, or nothing.
std::optional<double> sample(const std::string& page, const std::string& name) {
    std::smatch match;
    // The leading line break skips the HELP and TYPE lines, where the name is not at the start,
    // and the brace right after the name keeps longer names out. A line such as
    // tavrin_link_up{supply="bench-7"} 1 gives 1. The name goes into the pattern as it is, so it
    // must have no special characters.
    if (!std::regex_search(page, match, std::regex("\n" + name + R"(\{[^}]*\} (\S+))")))
        return std::nullopt;
    return std::stod(match[1]);
}

TEST(ServeMetrics, AScrapeGetsTheLastReadingAndPromtoolAcceptsIt) {
    LoggedSim sim;
    // 12 V into 6 ohms is 2 A, which makes the 24 W looked for below.
    ASSERT_TRUE(sim.start({"--output-on", "--load-ohms", "6"}));
    Serve serve;
    // --max-clients 2 is for the last part of the test, where two silent connections have to fill
    // the server.
    ASSERT_TRUE(serve.start({"--port", sim.port(), "serve", "--metrics", "0", "--interval", "0.1",
                             "--supply-name", "bench-7", "--max-clients", "2"}))
        << serve.log();
    ASSERT_NE(serve.metricsPort(), 0) << serve.log();
    // Nothing else is served when only the metrics are asked for.
    EXPECT_NE(serve.log().find("SCPI off"), std::string::npos) << serve.log();

    std::string page;
    ASSERT_TRUE(waitFor(
        [&] {
            // Scrapes afresh on each try and keeps the last page, which the checks below use and a
            // failure prints. The setpoint is waited for as well as the readings, because the
            // checks need both on the same page.
            page = scrape(serve.metricsPort());
            return sample(page, "tavrin_readings_total").value_or(0) >= 3 &&
                   sample(page, "tavrin_setpoint_volts");
        },
        30s))
        << page;
    // An absent sample is an empty optional, which is not equal to any number, so this also fails
    // when the line is missing.
    EXPECT_EQ(sample(page, "tavrin_setpoint_volts"), 12.0);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4", 0), 0u)
        << page;
    EXPECT_NE(page.find("tavrin_output_watts{supply=\"bench-7\",port=\"" + sim.port() + "\"} 24"),
              std::string::npos)
        << page;
    EXPECT_EQ(sample(page, "tavrin_link_up"), 1.0);
    EXPECT_GT(sample(page, "tavrin_energy_joules_total").value_or(0), 0.0);

    // promtool reads the body as Prometheus would.
    const std::string body = page.substr(page.find("\r\n\r\n") + 4);
    const std::filesystem::path file = serve.dir() / "page.txt";
    std::ofstream(file) << body;
    int code = -1;
    // The quotes in this argument close and reopen the ones run() adds, so the two shells end up
    // with the file's path unquoted. It works for a path without spaces or characters the shell
    // treats specially.
    const std::string lint =
        run({"/bin/sh", "-c", "promtool check metrics < '" + file.string() + "'"}, &code);
    EXPECT_EQ(code, 0) << lint;

    // Every other path, method or head.
    EXPECT_EQ(httpExchange(serve.metricsPort(), "GET / HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404", 0),
              0u);
    EXPECT_EQ(httpExchange(serve.metricsPort(), "DELETE /metrics HTTP/1.1\r\n\r\n")
                  .rfind("HTTP/1.1 405", 0),
              0u);
    // A request line without an HTTP version is malformed, which is a different answer from a
    // wrong path or method.
    EXPECT_EQ(httpExchange(serve.metricsPort(), "GET /metrics\r\n\r\n").rfind("HTTP/1.1 400", 0),
              0u);
    const std::string head = httpExchange(serve.metricsPort(), "HEAD /metrics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK", 0), 0u) << head;
    // HEAD gets the status and the header fields without the page, so no metric name may appear.
    EXPECT_EQ(head.find("tavrin_"), std::string::npos) << head;

    // A head that never ends is cut off at its limit; silent connections take every place, and
    // one more is told the exporter is busy; scrapes go on once they are gone.
    RawClient endless(serve.metricsPort());
    // The result is ignored, since the server may close while the megabyte is still being sent.
    endless.send("GET /metrics HTTP/1.1\r\n" + std::string(1 << 20, 'x'));
    EXPECT_TRUE(endless.closedByServer());
    {
        RawClient silent1(serve.metricsPort());
        RawClient silent2(serve.metricsPort());
        ASSERT_TRUE(silent1.connected() && silent2.connected());
        // Repeated because the server may not have accepted both silent connections yet; until
        // then a scrape can still get a place and a normal answer. The braces end the two clients,
        // which frees their places without waiting for a timeout.
        EXPECT_TRUE(waitFor(
            [&] { return scrape(serve.metricsPort()).rfind("HTTP/1.1 503", 0) == 0; }, 10s));
    }
    // Also repeated, since the server notices the closed connections in its own time.
    EXPECT_TRUE(
        waitFor([&] { return scrape(serve.metricsPort()).rfind("HTTP/1.1 200", 0) == 0; }, 10s));
    EXPECT_EQ(serve.stop(), 0);
}

TEST(ServeMetrics, ASilentSupplyIsScrapedAsALinkDown) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--silent"}));
    Serve serve;
    ASSERT_TRUE(serve.start(
        {"--port", sim.port(), "--timeout", "200", "serve", "--metrics", "0", "--interval", "0.2"}))
        << serve.log();
    std::string page;
    ASSERT_TRUE(waitFor(
        [&] {
            page = scrape(serve.metricsPort());
            // Two missed readings show that the server keeps asking after the first failure and
            // does not end.
            return sample(page, "tavrin_missed_readings_total").value_or(0) >= 2;
        },
        30s))
        << page;
    EXPECT_EQ(sample(page, "tavrin_link_up"), 0.0);
    // The counter has to be present with the value 0; an absent sample would not compare equal.
    EXPECT_EQ(sample(page, "tavrin_readings_total"), 0.0);
    // No reading yet: no value is made up.
    EXPECT_FALSE(sample(page, "tavrin_output_volts")) << page;
    // The supply name comes from the port when none is given.
    const std::string name = sim.port().substr(5);
    EXPECT_NE(page.find("supply=\"" + std::regex_replace(name, std::regex("/"), "-") + "\""),
              std::string::npos)
        << page;
    EXPECT_EQ(serve.stop(), 0);
}

// The supply's port goes (psu-sim killed: its terminal hangs up): serve ends as an error, so that
// a service manager starts it again, and says why.
TEST(ServeExit, EndsAsAPortErrorWhenThePortGoes) {
    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    Serve serve;
    ASSERT_TRUE(serve.start(
        {"--port", sim.port(), "serve", "--scpi", "0", "--metrics", "0", "--interval", "0.2"}))
        << serve.log();
    // Waits for a first good reading, so that the port is lost by a running server and not during
    // its start.
    ASSERT_TRUE(waitFor(
        [&] {
            return sample(scrape(serve.metricsPort()), "tavrin_readings_total").value_or(0) >= 1;
        },
        30s));
    sim.kill();
    // No signal is sent here, so the 3 is the code the server chose itself.
    EXPECT_EQ(serve.waitForEnd(30s), 3) << serve.log();
    EXPECT_NE(serve.log().find(": serve: the port closed\n"), std::string::npos) << serve.log();
}

// Publishes one command the way a home-lab tool would.
void publish(const Broker& broker, const std::string& topic, const std::string& payload,
             bool retain = false) {
    std::vector<std::string> argv{
        "mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
        topic,           "-m", payload};
    if (retain)
        argv.push_back("-r");
    // Neither output nor exit code is looked at: callers repeat the command or check its effect in
    // the log, on the supply's line or at the broker.
    run(argv);
}

TEST(ServeMqtt, ReadingsGoOutAndCommandsNeedWritesAndTheEnvelope) {
    Broker broker;
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--output-on"}));
    Serve serve;
    std::ofstream(serve.dir() / "param.ini") << "[LIMITS]\r\nVOLTAGE=13.00\r\n";
    // The retained command has to be at the broker before the server subscribes, or it would
    // arrive as a live one. It is published again until a new subscriber gets it back.
    ASSERT_TRUE(waitFor(
        [&] {
            publish(broker, "lab/b1/set/output", "OFF", true);
            return broker.subscribe("lab/b1/set/output", 1, 2).find("OFF") != std::string::npos;
        },
        30s));
    ASSERT_TRUE(serve.start({"--port", sim.port(), "serve", "--mqtt",
                             "127.0.0.1:" + std::to_string(broker.port()), "--mqtt-prefix",
                             "lab/b1", "--interval", "0.2", "--allow-writes"}))
        << serve.log();
    const std::string heard = broker.subscribe("lab/b1/#", 3, 30);
    EXPECT_NE(heard.find("lab/b1/availability online"), std::string::npos) << heard;
    EXPECT_NE(heard.find("lab/b1/reading {\"supply\":\""), std::string::npos) << heard;

    // A retained command, kept by the broker from before, is never acted on.
    EXPECT_TRUE(serve.logShows("mqtt set/output ignored: a retained command")) << serve.log();
    // An empty retained message deletes the one the broker kept for this topic.
    publish(broker, "lab/b1/set/output", "", true); // the broker forgets it

    // Over the envelope: refused, nothing sent.
    publish(broker, "lab/b1/set/voltage", "13.5");
    EXPECT_TRUE(serve.logShows("mqtt set/voltage refused")) << serve.log();
    // Starts as a valid number and goes on as a second command. The payload has to be a number as
    // a whole, so nothing of it may be passed on.
    publish(broker, "lab/b1/set/voltage", "5;OUTP OFF");
    EXPECT_TRUE(serve.logShows("mqtt set/voltage refused: Data type error")) << serve.log();
    // Inside it: the text command reaches the supply (published until the subscription is in).
    EXPECT_TRUE(waitFor(
        [&] {
            publish(broker, "lab/b1/set/voltage", "12.5");
            // Sending the same setpoint several times does no harm, so the loop can publish until
            // one arrives.
            return sim.received(1).find("VSET1:12.50") != std::string::npos;
        },
        30s));
    EXPECT_TRUE(waitFor(
        [&] {
            publish(broker, "lab/b1/set/output", "OFF");
            return sim.received(1).find("OUT0") != std::string::npos;
        },
        30s));
    // Checked after later commands have gone through, so a refused value that was merely slow
    // would have had time to show.
    EXPECT_EQ(sim.received(1).find("VSET1:13.50"), std::string::npos);
    EXPECT_EQ(serve.stop(), 0);
    // This subscription starts after the server has ended, so the message can come just from the
    // broker, which must have retained it.
    EXPECT_NE(broker.subscribe("lab/b1/availability", 1).find("offline"), std::string::npos);
}

TEST(ServeMqtt, WithoutWritesNothingIsSubscribedTo) {
    Broker broker;
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--output-on"}));
    Serve serve;
    ASSERT_TRUE(serve.start({"--port", sim.port(), "serve", "--mqtt",
                             "127.0.0.1:" + std::to_string(broker.port()), "--mqtt-prefix",
                             "lab/b2", "--interval", "0.2"}))
        << serve.log();
    ASSERT_TRUE(waitFor(
        [&] {
            return broker.subscribe("lab/b2/availability", 1, 5).find("online") !=
                   std::string::npos;
        },
        30s));
    // Readings keep coming after each command, so the commands had their time to arrive.
    for (int i = 0; i < 3; ++i) {
        publish(broker, "lab/b2/set/output", "OFF");
        // The reading still reports the output on after each OFF.
        EXPECT_NE(broker.subscribe("lab/b2/reading", 2).find("\"output\":true"), std::string::npos);
    }
    EXPECT_EQ(sim.received(1).find("OUT0"), std::string::npos);
    // No line about a set topic at all, not even a refusal: the commands never came to the server.
    EXPECT_EQ(serve.log().find("mqtt set/"), std::string::npos) << serve.log();
    EXPECT_EQ(serve.stop(), 0);
}

TEST(ServeMqtt, DiscoveryConfigsAreRetainedOnlyWhenAskedFor) {
    Broker broker;
    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--output-on"}));
    {
        // In a block of its own: this server has to be stopped before the next one opens the same
        // simulator port.
        Serve plain;
        ASSERT_TRUE(plain.start({"--port", sim.port(), "serve", "--mqtt",
                                 "127.0.0.1:" + std::to_string(broker.port()), "--mqtt-prefix",
                                 "lab/b4", "--supply-name", "b4", "--interval", "0.2"}))
            << plain.log();
        ASSERT_TRUE(waitFor(
            [&] {
                return broker.subscribe("lab/b4/availability", 1, 5).find("online") !=
                       std::string::npos;
            },
            30s));
        // Configs would go out before "online" on the same connection, retained.
        const std::string none = broker.subscribe("homeassistant/#", 1, 2);
        EXPECT_EQ(none.find("homeassistant/"), std::string::npos) << none;
        EXPECT_EQ(plain.stop(), 0);
    }
    // The option without a value, followed by another: the usual prefix.
    Serve serve;
    // The dot in "bench.3" becomes an underscore in the topics, as "bench_3" below.
    ASSERT_TRUE(
        serve.start({"--port", sim.port(), "serve", "--mqtt",
                     "127.0.0.1:" + std::to_string(broker.port()), "--mqtt-prefix", "lab/b3",
                     "--supply-name", "bench.3", "--mqtt-discovery", "--interval", "0.2"}))
        << serve.log();
    // Subscribing after the start is enough, since the configs are retained and the broker hands
    // them to a late subscriber.
    const std::string heard = broker.subscribe("homeassistant/#", 5, 30);
    for (const char* topic : {"homeassistant/sensor/bench_3/voltage/config ",
                              "homeassistant/sensor/bench_3/current/config ",
                              "homeassistant/sensor/bench_3/power/config ",
                              "homeassistant/sensor/bench_3/energy/config ",
                              "homeassistant/binary_sensor/bench_3/output/config "})
        EXPECT_NE(heard.find(std::string(topic) + "{"), std::string::npos) << topic << heard;
    EXPECT_NE(heard.find("\"availability_topic\":\"lab/b3/availability\""), std::string::npos)
        << heard;
    // Writes refused: nothing that commands.
    EXPECT_EQ(heard.find("command_topic"), std::string::npos) << heard;
    EXPECT_EQ(serve.stop(), 0);

    // With writes, under a prefix of the operator's: the numbers and the switch on set/.
    Serve writing;
    ASSERT_TRUE(writing.start({"--port", sim.port(), "serve", "--mqtt",
                               "127.0.0.1:" + std::to_string(broker.port()), "--mqtt-prefix",
                               "lab/b3", "--supply-name", "bench.3", "--allow-writes",
                               "--mqtt-discovery", "hub", "--interval", "0.2"}))
        << writing.log();
    // Each + stands for one level of the topic, here the kind of entity and its name. Eight
    // messages are the five of the list above and the three that command. The prefix "hub" keeps
    // them apart from the configs the server before left under homeassistant/.
    const std::string commands = broker.subscribe("hub/+/bench_3/+/config", 8, 30);
    EXPECT_NE(commands.find("hub/switch/bench_3/output_switch/config {"), std::string::npos)
        << commands;
    for (const char* what : {"voltage", "current", "output"})
        EXPECT_NE(commands.find("\"command_topic\":\"lab/b3/set/" + std::string(what) + "\""),
                  std::string::npos)
            << what << commands;
    EXPECT_EQ(writing.stop(), 0);
}

TEST(ServeMqtt, CredentialsComeFromAFileAndAreNeverShown) {
    const std::filesystem::path dir = tempPath("mqtt-auth");
    std::filesystem::create_directories(dir);
    const std::string secret = "s3cret-Pa55";
    int code = -1;
    run({"mosquitto_passwd", "-c", "-b", (dir / "passwd").string(), "bench", secret}, &code);
    ASSERT_EQ(code, 0);
    // The port has to be known before the broker starts, because it is written into the
    // configuration file.
    const int port = freeLoopbackPort();
    std::ofstream(dir / "mosquitto.conf")
        << "listener " << port << " 127.0.0.1\nallow_anonymous false\npassword_file "
        << (dir / "passwd").string() << "\n";
    ChildProcess mosquitto;
    ASSERT_TRUE(mosquitto.start({"/usr/sbin/mosquitto", "-c", (dir / "mosquitto.conf").string()}));
    ASSERT_TRUE(brokerUp(port));
    std::ofstream(dir / "credentials")
        << "# the lab's broker\nusername=bench\npassword=" << secret << "\n";
    // Differs from the good file in the password alone, so a missing reading is down to the login.
    std::ofstream(dir / "wrong") << "username=bench\npassword=nope\n";

    LoggedSim sim;
    ASSERT_TRUE(sim.start({"--output-on"}));
    // Runs a whole server with one credentials file and tells whether a reading came through. It
    // checks with EXPECT because ASSERT returns without a value, which a lambda returning bool
    // does not allow.
    const auto heard = [&](const std::string& credentials) {
        Serve serve;
        // The start has to succeed with the wrong password too: a refused login at the broker does
        // not keep the server from serving.
        EXPECT_TRUE(serve.start({"--port", sim.port(), "serve", "--mqtt",
                                 "127.0.0.1:" + std::to_string(port), "--mqtt-prefix", "auth",
                                 "--mqtt-credentials", (dir / credentials).string()}))
            << serve.log();
        // The listener always uses the right login, so it depends on the server alone whether
        // something is heard. It ends after one message or 10 s, and the wrong file takes the full
        // time.
        const std::string out =
            run({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bench",
                 "-P", secret, "-t", "auth/reading", "-C", "1", "-W", "10"});
        EXPECT_EQ(serve.stop(), 0);
        // Read after the stop, so the messages of the shutdown are covered as well.
        EXPECT_EQ(serve.log().find(secret), std::string::npos) << serve.log();
        return out.find("\"supply\"") != std::string::npos;
    };
    EXPECT_TRUE(heard("credentials"));
    EXPECT_FALSE(heard("wrong"));
    mosquitto.signal(SIGTERM);
    // The broker has to be gone before the folder with its configuration and password file is
    // removed.
    mosquitto.wait(10s);
    std::filesystem::remove_all(dir);
}

} // namespace
