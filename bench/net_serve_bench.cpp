// The latency the network face adds over the serial round trip, and whether any answer is lost
// or reaches the wrong client: psu-sim on a pseudo-terminal, the link and the Modbus TCP front in
// this process as tavrin-cli serve runs them, and raw Modbus TCP clients on threads of their own.
// Each client reads one setpoint pair again and again under transaction numbers of its own; an
// answer under another number or with another value is misrouted, a missing one lost.
// Usage: net_serve_bench [clients=8] [requests=1000] [text|modbus]
#include "core/link/exchange_queue.h"
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/link/supply_query.h"
#include "core/net/net_dispatcher.h"
#include "core/net/net_server.h"
#include "core/net/request_inbox.h"
#include "core/net/supply_front.h"
#include "core/protocol/float_order.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds, so 1500 microseconds come back as 1.5 and short round trips keep their
// digits.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Both figures in milliseconds; they stay 0 when there was nothing to summarize.
struct Summary {
    double median = 0;
    double p99 = 0;
};

// Takes its own copy because it sorts, so the caller's order is kept. Both figures are picked from
// the sorted values without interpolation: for 1000 values the median is index 500 and p99 index
// 990; for 8 values they are indexes 4 and 7.
Summary summarize(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2],
            values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// psu-sim next to this program, its port read from the line it prints.
struct Sim {
    pid_t pid = -1;
    std::string port;

    // It answers both command sets on the same line.
    bool start(const std::string& self) {
        // Everything up to and including the last slash is kept, so "build/net_serve_bench" gives
        // "build/psu-sim". Without a slash rfind returns npos, npos + 1 wraps to 0 and the bare
        // name "psu-sim" is left, which posix_spawn looks up in the current folder, not along
        // PATH.
        const std::string path = self.substr(0, self.rfind('/') + 1) + "psu-sim";
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, which is how its first
        // line gets here.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args{path};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // argv points into the strings of args and must end with a null pointer, so args may not
        // change until the spawn call has returned.
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copy of the write end. Otherwise a simulator that exits
        // before printing a line would never cause an end of file, and the read loop below would
        // block for good.
        close(out[1]);
        if (rc != 0)
            return false;
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        if (line.rfind("port: ", 0) != 0)
            return false;
        // Skips the six characters of "port: ", so "port: /dev/pts/5" gives "/dev/pts/5".
        port = line.substr(6);
        return true;
    }
    // Ends the simulator and waits for it, so that no zombie is left. An object that has started a
    // child must not be copied, as each copy would signal the same process. In main the Sim is
    // declared before the owner thread, which is joined before the Sim goes away.
    ~Sim() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// After a run of runClient, latencies.size() + lost equals the requests asked for. Misrouted
// answers are counted among the latencies as well, since something did arrive.
struct ClientResult {
    std::vector<double> latencies;
    int lost = 0;
    int misrouted = 0;
};

// One Modbus TCP client: `requests` reads of the pair at `pair`, one at a time.
ClientResult runClient(int port, int id, int requests, int pair, const FloatBytes& expected) {
    ClientResult result;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Without a connection no request can be answered, so the whole run counts as lost.
        result.lost = requests;
        close(fd);
        return result;
    }
    const int one = 1;
    // Each small request goes out at once instead of being held back to be joined with later data,
    // which would distort the latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (int i = 0; i < requests; ++i) {
        // Each client numbers from a block of 4000, which is why main limits requests to 4000:
        // client 2 starts at 8000, and its request 5 is 8005, sent as the bytes 1F 45.
        const std::uint16_t transaction = static_cast<std::uint16_t>(id * 4000 + i);
        // Transaction number, protocol 0, six bytes to follow, unit 1, function 3 (read holding
        // registers), start address and a count of two registers. A float fills two registers, so
        // pair 3 starts at register 6.
        const std::uint8_t request[12] = {static_cast<std::uint8_t>(transaction >> 8),
                                          static_cast<std::uint8_t>(transaction & 0xFF),
                                          0,
                                          0,
                                          0,
                                          6,
                                          1,
                                          0x03,
                                          0,
                                          static_cast<std::uint8_t>(pair * 2),
                                          0,
                                          2};
        const Clock::time_point sent = Clock::now();
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the whole benchmark. This request and the ones not yet sent are then counted
        // as lost.
        if (send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
            result.lost += requests - i;
            break;
        }
        // A full answer has 13 bytes: the 7-byte header, the function, the byte count and 4 bytes
        // of data. TCP may deliver it in pieces, so the loop gathers until it is complete. The 10
        // s limit applies to each wait for more data, not to the answer as a whole.
        std::uint8_t reply[13];
        std::size_t got = 0;
        while (got < sizeof reply) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got < sizeof reply) {
            ++result.lost;
            continue;
        }
        result.latencies.push_back(ms(Clock::now() - sent));
        const std::uint16_t answered = static_cast<std::uint16_t>((reply[0] << 8) | reply[1]);
        // The number catches an answer meant for another request, and the value catches the wrong
        // registers under the right number. The data bytes follow the 9 bytes of header, function
        // and byte count.
        const bool same = answered == transaction && reply[7] == 0x03 && reply[8] == 4 &&
                          std::equal(expected.begin(), expected.end(), reply + 9);
        if (!same)
            ++result.misrouted;
    }
    close(fd);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 8;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 1000;
    const bool modbus = argc > 3 && std::string(argv[3]) == "modbus";
    if (clients < 1 || clients > 64 || requests < 1 || requests > 4000) {
        std::fprintf(stderr, "usage: net_serve_bench [clients 1..64] [requests 1..4000] "
                             "[text|modbus]\n");
        return 2;
    }
    Sim sim;
    if (!sim.start(argv[0])) {
        std::fprintf(stderr, "psu-sim did not start\n");
        return 1;
    }

    const SupplyProtocol line = modbus ? SupplyProtocol::Modbus : SupplyProtocol::Text;
    std::atomic<bool> stop{false};
    // Carries the TCP port from the owner thread to main. Every path of the owner sets it exactly
    // once, with 0 for failure; main blocks on it, so a path that left it unset would break the
    // start.
    std::promise<int> portPromise;
    // Filled by the owner thread and read by main only after owner.join(), so it needs no lock.
    std::vector<double> serial;
    // The loop, link, queue and dispatcher are all created and driven on this one thread. It first
    // measures the bare serial reads, while no client can connect yet, and then serves the network
    // until stop is set.
    std::thread owner([&] {
        LinkLoop loop;
        SupplyLink link(loop.wake());
        ExchangeQueue queue(link, loop);
        loop.attach(link, &queue);
        if (!link.open(sim.port, 9600)) {
            portPromise.set_value(0);
            return;
        }
        ProtocolChoice protocol;
        protocol.protocol = line;
        // The serial round trip alone: the same reads, straight on the link's queue.
        for (int i = 0; i < requests; ++i) {
            bool done = false;
            const Clock::time_point start = Clock::now();
            runQuery(queue, protocol, SupplyQuantity::VoltageSet, QueryTiming{},
                     [&](const QueryResult&) { done = true; });
            loop.runUntil([&] { return done; }, std::chrono::seconds(10));
            serial.push_back(ms(Clock::now() - start));
        }
        FrontSettings settings;
        settings.protocol = protocol;
        settings.tcpOrder = kOrderABCD;
        SupplyFront front(queue, settings);
        // Clients send one request at a time, so two places per client leave room to spare.
        RequestInbox inbox(2 * static_cast<std::size_t>(clients), loop.wake());
        NetDispatcher dispatcher(inbox, front, [](const std::string&) {});
        NetServerConfig config;
        // Port 0 lets the system choose a free one; modbusPort() tells which it was.
        config.modbus = ListenAddress{"127.0.0.1", 0};
        config.rules.line = line;
        config.maxClients = static_cast<std::size_t>(clients);
        NetServer server(config, inbox, [](const std::string&) {});
        std::string error;
        if (!server.start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            portPromise.set_value(0);
            return;
        }
        portPromise.set_value(server.modbusPort());
        while (!stop) {
            dispatcher.startNext();
            // Setting stop does not itself wake this loop, so the 100 ms limit bounds how long the
            // end of the run goes unnoticed.
            loop.runUntil([&] { return stop.load() || dispatcher.ready(); },
                          std::chrono::milliseconds(100));
        }
        server.stop();
        link.close();
    });
    const int port = portPromise.get_future().get();
    if (port == 0) {
        owner.join();
        return 1;
    }

    // The set voltage and current, OVP and OCP as psu-sim starts: 12 V, 2 A, 61 V, 10 A.
    const float values[4] = {12.0f, 2.0f, 61.0f, 10.0f};
    // Runs count clients at the same time and adds up their results. Client k reads pair 2 + k %
    // 4, so client 5 reads pair 3 and expects 2 A; neighbouring clients expect different values,
    // which makes a swapped answer visible.
    const auto phase = [&](int count, int each) {
        std::vector<std::future<ClientResult>> futures;
        for (int k = 0; k < count; ++k)
            futures.push_back(std::async(std::launch::async, runClient, port, k, each, 2 + k % 4,
                                         floatToBytes(values[k % 4], kOrderABCD)));
        ClientResult all;
        for (auto& f : futures) {
            ClientResult r = f.get();
            all.latencies.insert(all.latencies.end(), r.latencies.begin(), r.latencies.end());
            all.lost += r.lost;
            all.misrouted += r.misrouted;
        }
        return all;
    };
    const ClientResult single = phase(1, requests);
    const Clock::time_point start = Clock::now();
    const ClientResult crowd = phase(clients, requests);
    const double wall = ms(Clock::now() - start);
    stop = true;
    owner.join();

    const Summary s = summarize(serial);
    const Summary one = summarize(single.latencies);
    const Summary many = summarize(crowd.latencies);
    std::printf("line: %s command set, psu-sim on a pseudo-terminal\n",
                modbus ? "Modbus RTU" : "text");
    std::printf("serial round trip (link queue, %d reads): median %.3f ms, p99 %.3f ms\n", requests,
                s.median, s.p99);
    // With one client nothing else queues for the line, so the difference from the serial figures
    // is the share of the network path. It subtracts one median from another, not request by
    // request.
    std::printf("1 client x %d over Modbus TCP: median %.3f ms, p99 %.3f ms; added median %.3f ms,"
                " p99 %.3f ms; lost %d, misrouted %d\n",
                requests, one.median, one.p99, one.median - s.median, one.p99 - s.p99, single.lost,
                single.misrouted);
    // For example, 8 clients x 1000 all answered in 40000 ms give 200 requests/s and 5 ms per
    // request.
    std::printf("%d clients x %d at once: %zu answered, lost %d, misrouted %d; latency median "
                "%.3f ms, p99 %.3f ms (the line is shared: ~%d round trips queue ahead); "
                "%.0f requests/s, %.3f ms per request\n",
                clients, requests, crowd.latencies.size(), crowd.lost, crowd.misrouted, many.median,
                many.p99, clients - 1, crowd.latencies.size() / (wall / 1000.0),
                wall / static_cast<double>(clients * requests));
    return crowd.lost == 0 && crowd.misrouted == 0 && single.lost == 0 && single.misrouted == 0 ? 0
                                                                                                : 1;
}
