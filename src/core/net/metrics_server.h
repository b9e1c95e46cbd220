#pragma once

#include "core/net/address_range.h"
#include "core/net/net_server.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct MetricsServerConfig {
    ListenAddress listen{"127.0.0.1", 0};
    // Clients outside every range are refused; empty: every client the listener reaches.
    std::vector<AddressRange> allowFrom;
    // Scrapes open at once; one more is closed at once.
    std::size_t maxClients = 8;
    // A connection that has not sent its whole request by then is closed.
    std::chrono::milliseconds requestTimeout{10000};
};

// The Prometheus scrape endpoint: GET /metrics on its own thread (Asio's event loop), answered
// with what `page` returns, which must not wait for the supply (it renders the poller's last
// snapshot). Every other path is 404, every other method 405; each answer closes its connection.
class MetricsServer {
public:
    using Page = std::function<std::string()>;
    using Log = std::function<void(const std::string&)>;

    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    MetricsServer(MetricsServerConfig config, Page page, Log log);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds and starts the thread; false with the reason when the address cannot be listened on.
    bool start(std::string& error);
    void stop();

    std::uint16_t port() const { return m_port; }
    std::uint64_t scrapes() const { return m_scrapes.load(); }

    struct Impl;

private:
    friend class Scrape;

    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port = 0;
    std::atomic<std::uint64_t> m_scrapes{0};
};
