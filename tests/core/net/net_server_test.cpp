// The network fronts in one process with the link, as tavrin-cli serve runs them: Asio's thread
// parses and frames, the owner thread (here a thread of the test) drives the link, and clients on
// threads of their own talk to psu-sim through them. ThreadSanitizer runs these ("engine").
#include "core/link/exchange_queue.h"
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/net/address_range.h"
#include "core/net/net_dispatcher.h"
#include "core/net/net_server.h"
#include "core/net/request_inbox.h"
#include "core/net/supply_front.h"
#include "sim/sim_process.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The link's owner thread with the fronts in front of it.
class ServedSupply {
public:
    ServedSupply(const std::string& port, SupplyProtocol line, std::size_t maxClients = 8) {
        std::promise<bool> started;
        m_thread = std::thread(
            [this, port, line, maxClients, &started] { run(port, line, maxClients, started); });
        m_started = started.get_future().get();
    }
    ~ServedSupply() {
        m_stop = true;
        m_thread.join();
    }

    bool started() const { return m_started; }
    int modbusPort() const { return m_modbusPort; }
    int scpiPort() const { return m_scpiPort; }
    std::uint64_t served() const { return m_served; }

private:
    void run(const std::string& port, SupplyProtocol line, std::size_t maxClients,
             std::promise<bool>& started) {
        LinkLoop loop;
        SupplyLink link(loop.wake());
        ExchangeQueue queue(link, loop);
        loop.attach(link, &queue);
        if (!link.open(port, 9600)) {
            started.set_value(false);
            return;
        }
        FrontSettings settings;
        settings.protocol.protocol = line;
        settings.tcpOrder = kOrderABCD;
        settings.identity = "test";
        SupplyFront front(queue, settings);
        RequestInbox inbox(2 * maxClients, loop.wake());
        NetDispatcher dispatcher(inbox, front, [](const std::string&) {});
        NetServerConfig config;
        config.modbus = ListenAddress{"127.0.0.1", 0};
        config.scpi = ListenAddress{"127.0.0.1", 0};
        config.rules.line = line;
        config.maxClients = maxClients;
        NetServer server(config, inbox, [](const std::string&) {});
        std::string error;
        if (!server.start(error)) {
            started.set_value(false);
            return;
        }
        m_modbusPort = server.modbusPort();
        m_scpiPort = server.scpiPort();
        started.set_value(true);
        while (!m_stop) {
            dispatcher.startNext();
            loop.runUntil([&] { return m_stop.load() || dispatcher.ready(); }, 100ms);
            m_served = dispatcher.served();
        }
        // Stopped with requests in progress: their answers find no connection.
        server.stop();
        loop.runUntil([&] { return !dispatcher.busy(); }, 5s);
        link.close();
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_started = false;
    std::atomic<int> m_modbusPort{0};
    std::atomic<int> m_scpiPort{0};
    std::atomic<std::uint64_t> m_served{0};
};

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One query and its one-line answer over a SCPI connection; "" on failure.
std::string ask(int fd, const std::string& query) {
    const std::string line = query + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return {};
    std::string answer;
    char c = 0;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || recv(fd, &c, 1, 0) != 1)
            return {};
        if (c == '\n')
            return answer;
        answer += c;
    }
}

class NetServerTest : public testing::TestWithParam<SupplyProtocol> {};

// Modbus and SCPI clients at once, each asking something whose answer is its own: every answer
// comes back whole to the client that asked.
TEST_P(NetServerTest, EveryClientGetsItsOwnAnswers) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({}));
    ServedSupply served(sim.port(), GetParam());
    ASSERT_TRUE(served.started());
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < 4; ++k) {
        clients.emplace_back([&, k] {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", served.modbusPort());
            modbus_set_response_timeout(ctx, 10, 0);
            if (modbus_connect(ctx) != 0) {
                failures += kRounds;
                modbus_free(ctx);
                return;
            }
            // Client k asks for registers from 2k to the end: a reply of another length, or
            // under another transaction, is refused by libmodbus.
            const int start = 2 * k;
            const int count = 12 - start;
            for (int round = 0; round < kRounds; ++round) {
                std::uint16_t registers[12] = {};
                if (modbus_read_registers(ctx, start, count, registers) != count)
                    ++failures;
                else if (k == 2 && modbus_get_float_abcd(registers) != 12.0f)
                    ++failures; // VSET at 0004H
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    for (const char* query : {"VOLT?", "CURR?"}) {
        clients.emplace_back([&, query] {
            const int fd = connectTo(served.scpiPort());
            const std::string expected = std::string(query) == "VOLT?" ? "12.00" : "2.000";
            for (int round = 0; round < kRounds; ++round) {
                if (ask(fd, query) != expected)
                    ++failures;
            }
            close(fd);
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(failures.load(), 0);
    // Every request reached the supply's side once.
    EXPECT_TRUE(waitFor([&] { return served.served() == 6u * kRounds; }, 10s)) << served.served();
}

// Clients that leave with their request in progress, and a server stopped under load.
TEST_P(NetServerTest, ClientsThatLeaveMidRequestHurtNobody) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--reply-delay-ms", "20"}));
    std::atomic<int> answered{0};
    {
        ServedSupply served(sim.port(), GetParam(), 4);
        ASSERT_TRUE(served.started());
        // Connected first, so that the leavers cannot take its place.
        const int goodFd = connectTo(served.scpiPort());
        ASSERT_EQ(ask(goodFd, "*OPC?"), "1");
        std::vector<std::thread> leavers;
        for (int k = 0; k < 3; ++k) {
            leavers.emplace_back([&] {
                for (int round = 0; round < 10; ++round) {
                    const int fd = connectTo(served.scpiPort());
                    if (fd < 0)
                        continue;
                    const std::string line = "MEAS:VOLT?\nVOLT?\n";
                    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                    close(fd); // before the answer
                }
            });
        }
        std::thread good([&] {
            for (int round = 0; round < 10; ++round)
                answered += ask(goodFd, "VOLT?") == "12.00" ? 1 : 0;
            close(goodFd);
        });
        for (std::thread& t : leavers)
            t.join();
        good.join();
        // More requests in flight as the server stops.
        for (int k = 0; k < 3; ++k) {
            const int fd = connectTo(served.scpiPort());
            send(fd, "VOLT?\n", 6, MSG_NOSIGNAL);
            close(fd);
        }
    }
    EXPECT_EQ(answered.load(), 10);
}

INSTANTIATE_TEST_SUITE_P(BothLines, NetServerTest,
                         testing::Values(SupplyProtocol::Text, SupplyProtocol::Modbus),
                         [](const auto& info) {
                             return std::string(info.param == SupplyProtocol::Text ? "TextLine"
                                                                                   : "ModbusLine");
                         });

TEST(AddressRange, MatchesByPrefix) {
    const auto bytes = [](const char* text) { return *AddressRange::parseAddress(text); };
    const auto lan = AddressRange::parse("192.168.1.0/24");
    ASSERT_TRUE(lan);
    EXPECT_TRUE(lan->contains(bytes("192.168.1.200")));
    EXPECT_FALSE(lan->contains(bytes("192.168.2.1")));
    EXPECT_FALSE(lan->contains(bytes("::1")));
    const auto one = AddressRange::parse("127.0.0.1");
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->contains(bytes("127.0.0.1")));
    EXPECT_FALSE(one->contains(bytes("127.0.0.2")));
    const auto everyone = AddressRange::parse("0.0.0.0/0");
    ASSERT_TRUE(everyone);
    EXPECT_TRUE(everyone->contains(bytes("8.8.8.8")));
    EXPECT_FALSE(everyone->contains(bytes("2001:db8::1"))); // IPv4 ranges hold IPv4 only
    const auto v6 = AddressRange::parse("2001:db8::/32");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->contains(bytes("2001:db8:ffff::1")));
    EXPECT_FALSE(v6->contains(bytes("2001:db9::1")));
    for (const char* wrong : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "::/129", "host",
                              "10.0.0.0/8/8", "10.0.0.0/-1"})
        EXPECT_FALSE(AddressRange::parse(wrong)) << wrong;
}

} // namespace
