// Ports over the network as the engine sees them: a loopback peer plays the server (raw TCP, or
// telnet with the COM-PORT option), scripted byte for byte where a fault must be forced.
#include "core/serial/network_port_name.h"
#include "core/serial/serial_device.h"
#include "core/serial/telnet_codec.h"
#include "support/loopback_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint8_t kIac = TelnetCodec::kIac;
constexpr std::uint8_t kSb = TelnetCodec::kSb;
constexpr std::uint8_t kSe = TelnetCodec::kSe;
constexpr std::uint8_t kComPort = TelnetCodec::kComPort;

std::string rawName(int port) {
    return "socket://127.0.0.1:" + std::to_string(port);
}

std::string telnetName(int port) {
    return "rfc2217://127.0.0.1:" + std::to_string(port);
}

// Reads from the device what the peer sent, until `count` bytes came (bounded).
Bytes readAll(SerialDevice& device, std::size_t count) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        if (device.waitForData() != SerialDevice::Wake::Data)
            break;
        std::uint8_t buffer[1024];
        while (device.bytesWaiting() > 0) {
            const int n = device.read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
    }
    return got;
}

// What a server answers: COM-PORT agreed, then the baud rate it reports.
Bytes baudAnswer(std::uint32_t baud) {
    return {kIac,
            kSb,
            kComPort,
            101,
            static_cast<std::uint8_t>(baud >> 24),
            static_cast<std::uint8_t>(baud >> 16),
            static_cast<std::uint8_t>(baud >> 8),
            static_cast<std::uint8_t>(baud),
            kIac,
            kSe};
}

// A telnet server on the peer, run beside the open: agrees to COM-PORT (or not) and reports a
// baud rate (or stays silent).
struct TelnetScript {
    bool agree = true;
    std::optional<std::uint32_t> reportBaud; // nothing: never answers the settings
    bool hangUpAfterOffer = false;
};

std::future<void> serve(LoopbackPeer& peer, TelnetScript script) {
    return std::async(std::launch::async, [&peer, script] {
        if (!peer.accept())
            return;
        if (!peer.receiveUntil({kIac, TelnetCodec::kWill, kComPort}))
            return;
        if (script.hangUpAfterOffer) {
            peer.hangUp();
            return;
        }
        peer.send({kIac, TelnetCodec::kDo, 0, kIac, TelnetCodec::kWill, 0, kIac,
                   script.agree ? TelnetCodec::kDo : TelnetCodec::kDont, kComPort});
        if (!script.agree || !script.reportBaud)
            return;
        if (peer.receiveUntil({kIac, kSb, kComPort, 1}))
            peer.send(baudAnswer(*script.reportBaud));
    });
}

TEST(NetworkDevice, RawBytesBothWaysUnchanged) {
    LoopbackPeer peer;
    OpenedDevice opened = openSerialDevice(rawName(peer.port()), 9600);
    ASSERT_TRUE(opened.result);
    ASSERT_TRUE(peer.accept());
    SerialDevice& device = *opened.device;

    const Bytes out{'V', 'S', 'E', 'T', '1', '?', '\n', 0xFF, 0x00, 0x0D};
    device.write(out.data(), static_cast<int>(out.size()));
    ASSERT_TRUE(peer.receiveUntil(out));
    EXPECT_EQ(peer.received(), out);

    const Bytes in{'1', '2', '.', '0', '0', 0xFF, 0xFF, 0x00};
    peer.send(in);
    EXPECT_EQ(readAll(device, in.size()), in);
}

TEST(NetworkDevice, PeerThatHangsUpIsADeviceGone) {
    LoopbackPeer peer;
    OpenedDevice opened = openSerialDevice(rawName(peer.port()), 9600);
    ASSERT_TRUE(opened.result);
    ASSERT_TRUE(peer.accept());
    SerialDevice& device = *opened.device;
    peer.send({'b', 'y', 'e'});
    peer.hangUp();
    // What came before the hang-up is still read; then the end is told, once.
    EXPECT_EQ(readAll(device, 3), (Bytes{'b', 'y', 'e'}));
    EXPECT_EQ(device.waitForData(), SerialDevice::Wake::Gone);
    EXPECT_EQ(device.bytesWaiting(), 0);

    // Writes fail (the first may still be taken by the system before the reset comes back),
    // without a signal ending the program.
    const Bytes late{'x'};
    bool refused = false;
    for (int i = 0; i < 50 && !refused; ++i) {
        refused = !device.write(late.data(), 1);
        if (!refused)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused);

    // From then on the wait ends on the stop only.
    std::atomic<bool> returned{false};
    std::promise<SerialDevice::Wake> woke;
    std::thread monitor([&] {
        woke.set_value(device.waitForData());
        returned = true;
    });
    std::this_thread::sleep_for(50ms); // gives a wrong wake the chance to show
    EXPECT_FALSE(returned);
    device.wakeMonitor();
    EXPECT_EQ(woke.get_future().get(), SerialDevice::Wake::Stop);
    monitor.join();
    std::uint8_t buffer[16];
    EXPECT_EQ(device.read(buffer, sizeof buffer), 0);
    device.release();
}

// A host that takes its time is given up as soon as the owner asks, not at the open's own limit.
TEST(NetworkDevice, CancelEndsAnOpenThatWaitsForTheHost) {
    LoopbackPeer peer; // listens, takes the connection, never answers the telnet offer
    OpenCancel cancel;
    std::future<OpenedDevice> opening = std::async(std::launch::async, [&] {
        return openSerialDevice(telnetName(peer.port()), 9600, &cancel);
    });
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.receiveUntil({kIac, TelnetCodec::kWill, kComPort}));
    cancel.cancel();
    const OpenedDevice opened = opening.get();
    EXPECT_EQ(opened.device, nullptr);
    EXPECT_EQ(opened.result.error, OpenError::System);
    EXPECT_EQ(opened.result.systemCode, ECANCELED);
}

TEST(NetworkDevice, TelnetSetsTheFarPortAndEscapesData) {
    LoopbackPeer peer;
    std::future<void> server = serve(peer, {true, 115200});
    OpenedDevice opened = openSerialDevice(telnetName(peer.port()), 115200);
    server.get();
    ASSERT_TRUE(opened.result) << static_cast<int>(opened.result.error);
    SerialDevice& device = *opened.device;
    // 8N1 at the rate, no flow control, DTR and RTS raised.
    ASSERT_TRUE(peer.receiveUntil(TelnetCodec::portSettings(115200)));

    // Data with IAC in it, doubled on the wire; the server's doubled IAC is one byte here.
    const Bytes out{0x01, 0x03, 0xFF, 0x10};
    device.write(out.data(), static_cast<int>(out.size()));
    EXPECT_TRUE(peer.receiveUntil({0x01, 0x03, kIac, kIac, 0x10}));
    peer.send({'A', kIac, kIac, kIac, TelnetCodec::kWill, 1, 'B'});
    EXPECT_EQ(readAll(device, 3), (Bytes{'A', 0xFF, 'B'}));
    // The unknown option offered in between was refused.
    EXPECT_TRUE(peer.receiveUntil({kIac, TelnetCodec::kDont, 1}));

    // Closing drops DTR where the server lets it.
    device.release();
    EXPECT_TRUE(peer.receiveUntil({kIac, kSb, kComPort, 5, TelnetCodec::kDtrOff, kIac, kSe}));
}

TEST(NetworkDevice, OpenFailuresAreNamed) {
    struct Case {
        const char* name;
        TelnetScript script;
        std::uint32_t baud;
        OpenError error;
    } const cases[] = {
        {"server refuses port control",
         {false, std::nullopt, false},
         9600,
         OpenError::SettingsRefused},
        {"server runs another rate", {true, 9600, false}, 19200, OpenError::SettingsRefused},
        {"server hangs up", {true, std::nullopt, true}, 9600, OpenError::System},
        {"server never confirms the rate", {true, std::nullopt, false}, 9600, OpenError::TimedOut},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer;
        std::future<void> server = serve(peer, c.script);
        const OpenedDevice opened = openSerialDevice(telnetName(peer.port()), c.baud);
        server.get();
        EXPECT_EQ(opened.result.error, c.error) << c.name;
        EXPECT_EQ(opened.device, nullptr) << c.name;
    }
}

TEST(NetworkDevice, UnreachableNamesAreNamed) {
    const int refusing = freeLoopbackPort();
    ASSERT_NE(refusing, 0);
    struct Case {
        std::string port;
        OpenError error;
        const char* words;
    } const cases[] = {
        {rawName(refusing), OpenError::NotFound, "connection refused"},
        {telnetName(refusing), OpenError::NotFound, "connection refused"},
        {"socket://no-such-host.invalid:2000", OpenError::NotFound, "host not found"},
        {"socket://127.0.0.1:99999", OpenError::NotFound,
         "not a network port name (socket://HOST:PORT or rfc2217://HOST:PORT)"},
    };
    for (const Case& c : cases) {
        const OpenedDevice opened = openSerialDevice(c.port, 9600);
        EXPECT_EQ(opened.result.error, c.error) << c.port;
        EXPECT_EQ(describeNetworkOpenProblem(c.port, opened.result), c.words) << c.port;
    }
}

} // namespace
