/*
 * Serves a metrics page over HTTP from a single background thread that runs an Asio event loop. An
 * accept handler filters clients and creates a connection object for each one it admits; that
 * object reads until the request head is complete, writes one answer and closes. The table of open
 * connections is touched only by handlers on that thread, so it needs no lock, and stop posts its
 * work there for the same reason. Call start before stop; the destructor stops the server too.
 */
#include "core/net/metrics_server.h"

#include "core/metrics/http_request.h"

#include <asio.hpp>

#include <array>
#include <map>
#include <thread>

namespace {

using asio::ip::tcp;

// Gives the same form as AddressRange::parseAddress, which contains needs to compare an IPv4
// client with an IPv4 range.
AddressRange::Bytes bytesOf(const asio::ip::address& address) {
    if (address.is_v4())
        return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

constexpr const char* kTextPlain = "text/plain; charset=utf-8";

} // namespace

// Declared ahead because Impl holds pointers to it, while its own body needs Impl complete.
class Scrape;

struct MetricsServer::Impl {
    Impl(MetricsServer& owner_, MetricsServerConfig config_, Page page_, Log log_)
        : owner(owner_), config(std::move(config_)), page(std::move(page_)), log(std::move(log_)) {}

    void accept();
    // Drops the table's share of the connection, so a Scrape calling this must hold a pointer to
    // itself until it is done.
    void closed(std::uint64_t id) { scrapes.erase(id); }

    MetricsServer& owner;
    MetricsServerConfig config;
    Page page;
    Log log;
    asio::io_context io;
    std::optional<tcp::acceptor> acceptor;
    std::map<std::uint64_t, std::shared_ptr<Scrape>> scrapes;
    std::uint64_t nextId = 1;
    std::thread thread;
    // Read and set only by handlers on the loop's thread, so a plain bool is enough.
    bool stopping = false;
};

// One scrape's connection: reads one request head, answers it and closes.
class Scrape : public std::enable_shared_from_this<Scrape> {
public:
    Scrape(MetricsServer::Impl& server, std::uint64_t id, tcp::socket socket)
        : m_server(server), m_id(id), m_socket(std::move(socket)), m_timer(server.io) {}

    // Must run on an object already owned by a shared_ptr, as read and the timer both take
    // pointers to it; the constructor could not do this.
    void begin() {
        // Set once and not renewed by later reads, so sending a byte now and then gains no time.
        // It also runs on while the answer is written, as only close cancels it.
        m_timer.expires_after(m_server.config.requestTimeout);
        // The weak pointer keeps the timer from holding the connection alive. A cancelled wait
        // arrives with an error and does nothing.
        m_timer.async_wait([weak = weak_from_this()](asio::error_code ec) {
            if (const auto self = weak.lock(); self && !ec)
                self->close();
        });
        read();
    }

    void close() {
        if (m_closed)
            return;
        m_closed = true;
        // closed() below erases the table's pointer, which may be the last one besides this.
        const auto self = shared_from_this();
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_timer.cancel();
        m_server.closed(m_id);
    }

private:
    void read() {
        m_socket.async_read_some(asio::buffer(m_chunk),
                                 [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                                     // A read that had finished before the close can still have
                                     // its handler run afterwards.
                                     if (self->m_closed)
                                         return;
                                     if (ec)
                                         return self->close();
                                     self->m_in.append(self->m_chunk.data(), n);
                                     self->take();
                                 });
    }

    void take() {
        // Parses everything received so far from the beginning each time, so no parser state has
        // to survive between reads.
        const HttpRequestTake request = takeHttpRequest(m_in);
        switch (request.state) {
        case HttpRequestTake::State::NeedMore:
            return read();
        case HttpRequestTake::State::TooLarge:
            return answer(httpResponse(431, kTextPlain, "request too large\n"));
        case HttpRequestTake::State::Malformed:
            return answer(httpResponse(400, kTextPlain, "bad request\n"));
        case HttpRequestTake::State::Complete:
            break;
        }
        const bool head = request.method == "HEAD";
        if (request.method != "GET" && !head)
            return answer(httpResponse(405, kTextPlain, "only GET\n"));
        if (request.path != "/metrics")
            return answer(httpResponse(404, kTextPlain, "not found; try /metrics\n", head));
        // Counts only requests that get the page, not refused ones. The counter is atomic because
        // scrapes() may be called from other threads.
        m_server.owner.m_scrapes.fetch_add(1);
        // page() runs on the loop's thread: while it works, no other connection is served and no
        // timeout fires.
        answer(httpResponse(200, MetricsServer::kContentType, m_server.page(), head));
    }

    void answer(std::string response) {
        // async_write does not copy the bytes, so the handler shares ownership of the string until
        // the write ends. The connection closes whether or not the write succeeded.
        auto buffer = std::make_shared<std::string>(std::move(response));
        asio::async_write(
            m_socket, asio::buffer(*buffer),
            [self = shared_from_this(), buffer](asio::error_code, std::size_t) { self->close(); });
    }

    MetricsServer::Impl& m_server;
    const std::uint64_t m_id;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::string m_in; // at most one head and one read
    std::array<char, 2048> m_chunk{};
    bool m_closed = false;
};

// Keeps one accept pending at a time: each handler starts the next as its last step, or through
// the retry timer after an error.
void MetricsServer::Impl::accept() {
    acceptor->async_accept([this](asio::error_code ec, tcp::socket socket) {
        if (stopping || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            // Out of descriptors or memory: try again shortly rather than spin.
            log("metrics: accept failed: " + ec.message());
            // The handler holds the timer's own pointer; otherwise the timer would be destroyed on
            // return and the wait cancelled.
            auto retry = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
            retry->async_wait([this, retry](asio::error_code waited) {
                if (!waited && !stopping)
                    accept();
            });
            return;
        }
        asio::error_code ignored;
        const tcp::endpoint remote = socket.remote_endpoint(ignored);
        // If the peer's address cannot be read, the client is refused even with an empty list.
        bool allowed = !ignored && config.allowFrom.empty();
        for (const AddressRange& range : config.allowFrom)
            allowed = allowed || (!ignored && range.contains(bytesOf(remote.address())));
        if (!allowed) {
            log("metrics " + remote.address().to_string() + " refused: not in --allow-from");
            socket.close(ignored);
        } else if (scrapes.size() >= config.maxClients) {
            // A busy exporter says so rather than leaving the scrape to time out.
            socket.non_blocking(true, ignored);
            const std::string busy = httpResponse(503, kTextPlain, "busy\n");
            socket.write_some(asio::buffer(busy), ignored);
            socket.close(ignored);
        } else {
            // Ids count upwards rather than reuse free slots, so closed() removes just the
            // connection that calls it.
            const std::uint64_t id = nextId++;
            auto scrape = std::make_shared<Scrape>(*this, id, std::move(socket));
            scrapes.emplace(id, scrape);
            scrape->begin();
        }
        accept();
    });
}

MetricsServer::MetricsServer(MetricsServerConfig config, Page page, Log log)
    : m_impl(std::make_unique<Impl>(*this, std::move(config), std::move(page), std::move(log))) {}

MetricsServer::~MetricsServer() {
    stop();
}

bool MetricsServer::start(std::string& error) {
    Impl& impl = *m_impl;
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(impl.config.listen.host, ec);
    if (ec) {
        error = "metrics: '" + impl.config.listen.host + "' is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, impl.config.listen.port);
    impl.acceptor.emplace(impl.io);
    impl.acceptor->open(endpoint.protocol(), ec);
    // Each step runs only if the ones before it succeeded, so ec still holds the first failure
    // when it is reported below.
    if (!ec)
        impl.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        impl.acceptor->bind(endpoint, ec);
    if (!ec)
        impl.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "metrics: cannot listen on " + impl.config.listen.host + ":" +
                std::to_string(impl.config.listen.port) + ": " + ec.message();
        return false;
    }
    // Asked back from the socket because a configured port of 0 lets the system choose one.
    m_port = impl.acceptor->local_endpoint(ec).port();
    // Queued before the thread starts: run() returns at once when it has no work.
    impl.accept();
    impl.thread = std::thread([&impl] { impl.io.run(); });
    return true;
}

// Does nothing if the thread never started or was already joined, so an explicit stop followed by
// the destructor is fine. It must not be called from page or log, which run on the thread it
// joins.
void MetricsServer::stop() {
    Impl& impl = *m_impl;
    if (!impl.thread.joinable())
        return;
    asio::post(impl.io, [&impl] {
        impl.stopping = true;
        asio::error_code ignored;
        impl.acceptor->close(ignored);
        // Each close erases its own entry, so the loop takes the first one anew rather than keep
        // an iterator.
        while (!impl.scrapes.empty())
            impl.scrapes.begin()->second->close();
        impl.io.stop();
    });
    impl.thread.join();
}
