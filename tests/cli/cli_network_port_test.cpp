// Ports over the network through ser2net in front of psu-sim, loopback only: tavrin-cli over raw
// TCP and over telnet with the COM-PORT option, the bytes psu-sim received, and the far side's
// line speed as the pseudo-terminal shows it.
#include "cli_support.h"
#include "core/serial/serial_device.h"
#include "support/loopback_peer.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Whether something listens on 127.0.0.1:port, from the kernel's table (no connection made: a
// probe would open the far port and keep it busy a while).
bool listening(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        if (fields >> slot >> address >> remote >> state && address == local && state == "0A")
            return true;
    }
    return false;
}

// ser2net serving one psu-sim: a raw and a telnet (RFC 2217) accepter on free loopback ports.
class Ser2netBench : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(m_sim.start());
        m_rawPort = freeLoopbackPort();
        m_telnetPort = freeLoopbackPort();
        ASSERT_NE(m_rawPort, 0);
        ASSERT_NE(m_telnetPort, 0);
        const std::string config = (m_folder.path() / "ser2net.yaml").string();
        std::ofstream(config) << "connection: &raw\n"
                              << "  accepter: tcp,127.0.0.1," << m_rawPort << "\n"
                              << "  connector: serialdev," << m_sim.port() << ",9600n81,local\n"
                              << "connection: &telnet\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_telnetPort
                              << "\n"
                              << "  connector: serialdev," << m_sim.port() << ",9600n81,local\n";
        // -n: in the foreground; -u: no UUCP lock files outside the test's folder.
        ASSERT_TRUE(m_ser2net.start({TAVRIN_SER2NET_PATH, "-n", "-u", "-c", config, "-P",
                                     (m_folder.path() / "ser2net.pid").string()}));
        ASSERT_TRUE(waitFor([&] { return listening(m_rawPort) && listening(m_telnetPort); }, 20s))
            << m_ser2net.errorText();
    }

    std::string raw() const { return "socket://127.0.0.1:" + std::to_string(m_rawPort); }
    std::string telnet() const { return "rfc2217://127.0.0.1:" + std::to_string(m_telnetPort); }

    // The line speed of the pseudo-terminal that ser2net drives.
    speed_t farSpeed() const {
        const int fd = ::open(m_sim.port().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        const bool read = fd >= 0 && ::tcgetattr(fd, &tio) == 0;
        if (fd >= 0)
            ::close(fd);
        return read ? ::cfgetospeed(&tio) : B0;
    }

    // A tavrin-cli run; ser2net may still be letting the far port go after the last one, so a
    // port error is tried again for a while.
    CliResult run(const std::vector<std::string>& args) {
        CliResult result;
        waitFor(
            [&] {
                result = runCli(args);
                return result.code != 3;
            },
            20s);
        return result;
    }

    TempFolder m_folder{"tavrin-ser2net"};
    LoggedSim m_sim;
    ChildProcess m_ser2net;
    int m_rawPort = 0;
    int m_telnetPort = 0;
};

TEST_F(Ser2netBench, TextCommandsOverBothForms) {
    const CliResult viaRaw = run({"--port", raw(), "set", "voltage", "12.5", "get", "set-voltage"});
    EXPECT_EQ(viaRaw.code, 0) << viaRaw.err;
    EXPECT_EQ(viaRaw.out, "12.50\n");
    // Every run that sets something first reads what the supply holds.
    const std::string state = "VSET1?\nISET1?\nOVP1?\nOCP1?\nMOUT1?\n";
    const std::string first = state + "VSET1:12.50\nVSET1?\n";
    EXPECT_EQ(m_sim.received(first.size()), first);

    const CliResult viaTelnet = run({"--port", telnet(), "set", "current", "1.5", "output", "on",
                                     "get", "current", "get", "mode"});
    EXPECT_EQ(viaTelnet.code, 0) << viaTelnet.err;
    // 12.5 V into the 10 ohm load would draw 1.25 A: under the 1.5 A limit, CV.
    EXPECT_EQ(viaTelnet.out, "1.250\nCV\n");
    const std::string both = first + state + "ISET1:1.500\nOUT1\nIOUT1?\nMOUT1?\n";
    EXPECT_EQ(m_sim.received(both.size()), both);
}

TEST_F(Ser2netBench, ModbusFramesPassUnchangedOverTelnet) {
    // Modbus frames are binary: a 0xFF in a frame must reach the supply once, not doubled, and
    // a reply's must come back once.
    const CliResult result = run({"--port", telnet(), "--modbus", "set", "voltage", "12.75", "get",
                                  "set-voltage", "get", "voltage"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "12.75\n0.00\n");
    const CliResult hex = run({"--port", telnet(), "send-hex", "FF FF 0D 0A FF"});
    const std::string tail = std::string("\xFF\xFF\x0D\x0A\xFF", 5);
    ASSERT_TRUE(waitFor([&] { return m_sim.received(1).find(tail) != std::string::npos; }, 10s))
        << hex.err;
    EXPECT_EQ(m_sim.received(1).find(std::string("\xFF\xFF\xFF", 3)), std::string::npos);
}

TEST_F(Ser2netBench, TelnetSetsTheFarBaudRate) {
    struct Rate {
        std::uint32_t baud;
        speed_t speed;
    };
    for (const Rate rate : {Rate{19200, B19200}, Rate{115200, B115200}, Rate{1200, B1200}}) {
        OpenedDevice opened;
        waitFor(
            [&] {
                opened = openSerialDevice(telnet(), rate.baud);
                return static_cast<bool>(opened.result);
            },
            20s);
        ASSERT_TRUE(opened.result) << rate.baud << ": " << static_cast<int>(opened.result.error);
        EXPECT_EQ(farSpeed(), rate.speed) << rate.baud;
        opened.device->release();
    }
}

TEST_F(Ser2netBench, OpenErrorsNameTheCause) {
    const int refusing = freeLoopbackPort();
    const CliResult refused =
        runCli({"--port", "socket://127.0.0.1:" + std::to_string(refusing), "get", "voltage"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.err, "tavrin-cli: socket://127.0.0.1:" + std::to_string(refusing) +
                               ": connection refused\n");
    // A raw port is not a telnet server: it never agrees to control the far port.
    const CliResult notTelnet =
        runCli({"--port", "rfc2217://127.0.0.1:" + std::to_string(m_rawPort), "get", "voltage"});
    EXPECT_EQ(notTelnet.code, 3);
    EXPECT_NE(notTelnet.err.find("no answer from the host"), std::string::npos) << notTelnet.err;
}

TEST_F(Ser2netBench, Ser2netGoneIsAPortGone) {
    OpenedDevice opened = openSerialDevice(raw(), 9600);
    ASSERT_TRUE(opened.result);
    SerialDevice& device = *opened.device;
    const std::string query = "VSET1?\n";
    ASSERT_TRUE(device.write(reinterpret_cast<const std::uint8_t*>(query.data()),
                             static_cast<int>(query.size())));
    ASSERT_EQ(device.waitForData(), SerialDevice::Wake::Data);
    m_ser2net.signal(SIGKILL);
    m_ser2net.wait(10s);
    // Whatever came is read; then the end is told once, and the wait ends only on the stop.
    SerialDevice::Wake wake = SerialDevice::Wake::Data;
    for (int i = 0; i < 100 && wake == SerialDevice::Wake::Data; ++i) {
        std::uint8_t buffer[64];
        while (device.bytesWaiting() > 0 && device.read(buffer, sizeof buffer) > 0) {
        }
        wake = device.waitForData();
    }
    EXPECT_EQ(wake, SerialDevice::Wake::Gone);
    std::promise<SerialDevice::Wake> woke;
    std::thread monitor([&] { woke.set_value(device.waitForData()); });
    std::this_thread::sleep_for(100ms);
    device.write(reinterpret_cast<const std::uint8_t*>(query.data()),
                 static_cast<int>(query.size()));
    device.wakeMonitor();
    EXPECT_EQ(woke.get_future().get(), SerialDevice::Wake::Stop);
    monitor.join();
}

// The far end goes while tavrin-cli watches the supply through it: monitor (raw TCP) and serve
// (telnet) end as on a port that closes, with the port's exit code, and say so.
TEST_F(Ser2netBench, MonitorEndsWhenSer2netGoes) {
    ChildProcess monitor;
    ASSERT_TRUE(monitor.start({TAVRIN_CLI_PATH, "--port", raw(), "monitor", "--interval", "0.2"}));
    ASSERT_TRUE(monitor.readLine(20s)) << monitor.errorText();
    m_ser2net.signal(SIGKILL);
    m_ser2net.wait(10s);
    const auto status = monitor.wait(30s);
    ASSERT_TRUE(status) << "monitor still runs without its port";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3) << monitor.errorText();
    // Closed during a poll or before the next one.
    const std::string err = monitor.errorText();
    EXPECT_TRUE(
        std::regex_search(err, std::regex("monitor stopped: .*the port (closed|is not open)\n")))
        << err;
}

TEST_F(Ser2netBench, ServeEndsWhenSer2netGoes) {
    ChildProcess serve;
    ASSERT_TRUE(serve.start({TAVRIN_CLI_PATH, "--port", telnet(), "serve", "--scpi",
                             "127.0.0.1:" + std::to_string(freeLoopbackPort())}));
    ASSERT_TRUE(waitFor(
        [&] {
            return serve.errorText().find(": serving ") != std::string::npos ||
                   serve.wait(0ms).has_value();
        },
        30s));
    ASSERT_NE(serve.errorText().find(": serving "), std::string::npos) << serve.errorText();
    m_ser2net.signal(SIGKILL);
    m_ser2net.wait(10s);
    const auto status = serve.wait(30s);
    ASSERT_TRUE(status) << "serve still runs without its port";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3) << serve.errorText();
    EXPECT_NE(serve.errorText().find(": serve: the port closed\n"), std::string::npos)
        << serve.errorText();
}

} // namespace
