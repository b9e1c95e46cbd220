// tavrin-cli on a mocked device tree (umockdev): the ports it lists with their USB identity, and
// the supply it finds by itself when no port is named. The test process runs under umockdev's
// preload library; the tool, started from it, sees the same tree and opens the mocked nodes,
// behind which the test plays the supply.
#include "cli_support.h"
#include "mock_bed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Answers every query on the device's line with the same value until stopped.
class MockedSupply {
public:
    MockedSupply(const MockBed::UsbTty& device, std::string answer)
        : m_master(device.master), m_answer(std::move(answer)) {
        m_thread = std::thread([this] { run(); });
    }
    ~MockedSupply() {
        m_stop = true;
        m_thread.join();
    }

private:
    void run() {
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            // Until the tool opens the line its master side reports a hang-up; look again soon.
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            m_received.append(buffer, static_cast<std::size_t>(n));
            if (m_received.back() == '\n') [[maybe_unused]]
                const ssize_t w = ::write(m_master, m_answer.data(), m_answer.size());
        }
    }

    const int m_master;
    const std::string m_answer;
    std::string m_received;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CliMocked : public testing::Test {
protected:
    void SetUp() override {
        if (!bed.active())
            GTEST_SKIP() << "not running under umockdev's preload library";
    }
    MockBed bed;
};

TEST_F(CliMocked, ListsPortsWithTheirUsbIdentity) {
    bed.addUsbTty("ttyACM0", "0416", "5011", "000123", "1-1");
    bed.addUsbTty("ttyUSB0", "0403", "6001", "FT1", "1-2");
    const CliResult result = runCli({"list-ports"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "/dev/ttyACM0 0416:5011 supply\n/dev/ttyUSB0 0403:6001\n");
    const CliResult json = runCli({"--json", "list-ports"});
    EXPECT_EQ(json.out, "{\"port\":\"/dev/ttyACM0\",\"usb\":\"0416:5011\",\"supply\":true}\n"
                        "{\"port\":\"/dev/ttyUSB0\",\"usb\":\"0403:6001\",\"supply\":false}\n");
}

TEST_F(CliMocked, TheOneSupplyIsUsedWithoutAPort) {
    bed.addUsbTty("ttyUSB0", "0403", "6001", "FT1", "1-2");
    const MockBed::UsbTty supply = bed.addUsbTty("ttyACM0", "0416", "5011", "000123", "1-1");
    MockedSupply peer(supply, "12.34");
    const CliResult result = runCli({"get", "voltage"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "12.34\n");
}

TEST_F(CliMocked, NoSupplyOrSeveralIsAPortError) {
    bed.addUsbTty("ttyUSB0", "0403", "6001", "FT1", "1-2");
    const CliResult none = runCli({"get", "voltage"});
    EXPECT_EQ(none.code, 3);
    EXPECT_EQ(none.err,
              "tavrin-cli: no supply found (USB VID 0416, PID 5011); name its port with --port\n");

    bed.addUsbTty("ttyACM0", "0416", "5011", "000123", "1-1");
    bed.addUsbTty("ttyACM1", "0416", "5011", "000124", "1-3");
    const CliResult several = runCli({"get", "voltage"});
    EXPECT_EQ(several.code, 3);
    EXPECT_EQ(several.err, "tavrin-cli: 2 supplies found (/dev/ttyACM0, /dev/ttyACM1); name one "
                           "with --port\n");
}

} // namespace
