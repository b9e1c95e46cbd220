#pragma once

#include "core/net/address_range.h"
#include "core/net/modbus_tcp_plan.h"
#include "core/net/net_request.h"
#include "core/net/request_inbox.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where a front listens.
struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0; // 0: one the system picks (tests)
};

struct NetServerConfig {
    std::optional<ListenAddress> modbus; // Modbus TCP
    std::optional<ListenAddress> scpi;   // the SCPI-style line socket
    // Clients outside every range are refused; empty: every client the listener reaches.
    std::vector<AddressRange> allowFrom;
    NetRules rules;
    // Connections open at once, both fronts together; one more is closed at once.
    std::size_t maxClients = 8;
    // A connection with nothing received for this long is closed (a request in progress holds it).
    std::chrono::milliseconds idleTimeout{60000};
};

// The network fronts: one thread runs Asio's event loop, accepts, reads, frames and parses, and
// hands each request to the inbox; the answer comes back through answer() and is written to the
// client that asked, if it is still there. A connection has at most one request in the inbox or
// in progress and reads nothing more meanwhile, so its unread input stays in the socket's buffer
// (bounded by the system) and in one frame's worth here.
class NetServer : public NetAnswerSink {
public:
    using Log = std::function<void(const std::string&)>;

    NetServer(NetServerConfig config, RequestInbox& inbox, Log log);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Binds the listeners and starts the thread; false with the reason when a listener cannot
    // be opened.
    bool start(std::string& error);
    // Closes everything and joins the thread; answers that come later are dropped.
    void stop();

    // The ports bound (the system's choice for port 0); 0 for a front not served.
    std::uint16_t modbusPort() const { return m_modbusPort; }
    std::uint16_t scpiPort() const { return m_scpiPort; }
    std::size_t clients() const { return m_clients.load(); }

    void answer(std::uint64_t client, NetAnswer answer) override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_modbusPort = 0;
    std::uint16_t m_scpiPort = 0;
    std::atomic<std::size_t> m_clients{0};
};
