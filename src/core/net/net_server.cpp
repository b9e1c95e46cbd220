/*
 * Accepts TCP clients for a Modbus front and a SCPI front on one network thread and turns what
 * they send into requests for the inbox. A Session cuts its bytes into frames or lines, answers on
 * the spot what needs no supply, and hands over the rest. The answer comes back through
 * NetServer::answer, which posts it to the network thread, where the session is looked up by
 * client number. Sessions and their map are touched on that thread alone, so they need no lock. A
 * session has one request or reply under way at a time, which keeps replies in the order of the
 * requests.
 */
#include "core/net/net_server.h"

#include "core/net/mbap.h"
#include "core/net/scpi_error_queue.h"
#include "core/net/scpi_parser.h"
#include "core/safety/envelope.h"

#include <asio.hpp>

#include <array>
#include <map>
#include <thread>

namespace {

using asio::ip::tcp;
using Front = NetRequest::Front;

const char* frontName(Front front) {
    return front == Front::Modbus ? "modbus-tcp" : "scpi";
}

// An IPv4 client on an IPv6 socket is shown in its plain IPv4 form. Real IPv6 addresses get
// brackets, so the colon before the port stays distinct.
std::string endpointText(const tcp::endpoint& endpoint) {
    const asio::ip::address address = endpoint.address();
    const std::string host =
        address.is_v6() && !address.to_v6().is_v4_mapped()
            ? "[" + address.to_string() + "]"
            : (address.is_v6()
                   ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                   : address.to_string());
    return host + ":" + std::to_string(endpoint.port());
}

// IPv4 addresses are mapped into the 16-byte IPv6 form, so a client compares the same whichever
// kind of socket took it.
AddressRange::Bytes bytesOf(const asio::ip::address& address) {
    if (address.is_v4())
        return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

// 60000 ms reads "60 s", while 1500 ms stays "1500 ms" rather than being rounded.
std::string secondsText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Errors that close a connection while the fronts keep running.
const ScpiError kScpiSystemError{-310, "System error"};

} // namespace

class Session;

// start fills this in before the thread runs; from then on the sessions, the acceptors and the
// stopping flag belong to the network thread. Both fronts share one session map and one run of
// client numbers.
struct NetServer::Impl {
    Impl(NetServer& owner_, NetServerConfig config_, RequestInbox& inbox_, Log log_)
        : owner(owner_), config(std::move(config_)), inbox(inbox_), log(std::move(log_)) {}

    void accept(tcp::acceptor& acceptor, Front front);
    void admit(tcp::socket socket, Front front);
    void closed(std::uint64_t id);
    void shutDown();

    NetServer& owner;
    NetServerConfig config;
    RequestInbox& inbox;
    Log log;
    asio::io_context io;
    std::optional<tcp::acceptor> modbusAcceptor;
    std::optional<tcp::acceptor> scpiAcceptor;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    std::uint64_t nextId = 1;
    std::thread thread;
    bool stopping = false;
};

// One client's connection, on the network thread only.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(NetServer::Impl& server, std::uint64_t id, Front front, tcp::socket socket,
            std::string peer)
        : m_server(server), m_id(id), m_front(front), m_socket(std::move(socket)),
          m_idle(server.io), m_peer(std::move(peer)) {}

    const std::string& peer() const { return m_peer; }

    // Separate from the constructor because the handlers started here need shared_from_this, which
    // works only once a shared_ptr owns the session.
    void begin() {
        armIdle();
        process();
    }

    // Ends the wait that hand began. A reply goes out through write, whose completion calls
    // process again; a SCPI command without a reply has no such event, so process is called
    // directly.
    void deliver(NetAnswer answer) {
        if (m_closed)
            return;
        m_busy = false;
        if (m_front == Front::Modbus) {
            const auto frame = mbapFrame(m_transaction, m_unit, answer.pdu);
            return write(std::string(frame.begin(), frame.end()));
        }
        if (answer.error.code != 0)
            m_errors.push(answer.error, answer.detail);
        if (answer.line)
            return write(*answer.line + "\n");
        process();
    }

    void close(const std::string& why) {
        if (m_closed)
            return;
        // Set first: a second close returns at once, and handlers still pending for the socket or
        // the timer see the flag and do nothing.
        m_closed = true;
        m_gone->store(true);
        // The server's map may hold the last reference.
        const auto self = shared_from_this();
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_idle.cancel();
        // Counted out before the line is logged: a reader of the log sees the count it tells of.
        m_server.closed(m_id);
        m_server.log(std::string(frontName(m_front)) + " " + m_peer + " disconnected: " + why);
    }

private:
    // Takes what the received bytes hold, one request at a time, and reads on while there is
    // room: a client that leaves with its request waiting is seen to leave at once.
    void process() {
        // Stops while a request or a reply is under way. The answer or the finished write calls
        // process again, and that takes the next frame or line from m_in.
        while (!m_closed && !m_busy && !m_writing) {
            if (m_front == Front::Modbus) {
                if (!processModbus())
                    break;
            } else if (!processScpi()) {
                break;
            }
        }
        // Beyond one frame or line, what a client sends waits in the socket's buffer.
        const std::size_t room = m_front == Front::Modbus ? kMaxAduSize : kMaxScpiLine + 1;
        // Reading goes on even while a request is busy, until a full frame or line could be held.
        // One last read may then overshoot the limit by up to the size of m_chunk.
        if (!m_closed && m_in.size() < room)
            read();
    }

    // False when nothing more can be done before an event (a read, a write, an answer).
    bool processModbus() {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_in.data());
        MbapTake take = takeMbapRequest({bytes, m_in.size()});
        if (take.state == MbapTake::State::Broken) {
            close("not Modbus TCP (protocol or length field)");
            return false;
        }
        if (take.state == MbapTake::State::NeedMore)
            return false;
        m_in.erase(0, take.used);
        // Kept in the session because the answer arrives later and must carry the same transaction
        // and unit. One pair is enough, as the next frame is not taken before this one is
        // answered.
        m_transaction = take.request.transaction;
        m_unit = take.request.unit;
        NetRequest request;
        request.front = Front::Modbus;
        request.modbus = planModbusRequest(take.request.pdu, m_server.config.rules);
        // Refused requests are answered here with an exception and never reach the inbox.
        if (request.modbus.kind == ModbusPlan::Kind::Refuse) {
            const auto pdu = exceptionPdu(request.modbus.function, request.modbus.exception);
            const auto frame = mbapFrame(m_transaction, m_unit, pdu);
            write(std::string(frame.begin(), frame.end()));
            return false;
        }
        // Copied out because the request is moved away before the busy reply may need it.
        const std::uint8_t function = request.modbus.function;
        // A full inbox is answered with exception 06H, and the connection stays open.
        if (!hand(std::move(request))) {
            const auto frame =
                mbapFrame(m_transaction, m_unit, exceptionPdu(function, kExceptionServerBusy));
            write(std::string(frame.begin(), frame.end()));
        }
        return false;
    }

    bool processScpi() {
        // True means the line is dealt with and the next may be taken at once; false means waiting
        // for more bytes, a finished write or an answer.
        ScpiLineTake take = takeScpiLine(m_in);
        if (take.state == ScpiLineTake::State::TooLong) {
            close("a line longer than " + std::to_string(kMaxScpiLine) + " bytes");
            return false;
        }
        if (take.state == ScpiLineTake::State::NeedMore)
            return false;
        m_in.erase(0, take.used);
        const ScpiCommand command = parseScpiLine(take.line);
        switch (command.action) {
        case ScpiCommand::Action::None:
            return true;
        case ScpiCommand::Action::Refused:
            // Nothing is sent for a bad command. The error stays in this session's own queue until
            // the client asks for it.
            m_errors.push(command.error);
            return true;
        case ScpiCommand::Action::ClearErrors:
            m_errors.clear();
            return true;
        case ScpiCommand::Action::NextError:
            write(m_errors.pop() + "\n");
            return false;
        case ScpiCommand::Action::OperationComplete:
            // Can be answered at once: this line is not taken until the command before it has been
            // answered, so nothing of this client's is still in progress.
            write("1\n");
            return false;
        default:
            break;
        }
        const NetRules& rules = m_server.config.rules;
        // Checked before the envelope, so a setpoint sent while writes are off reports the missing
        // permission, whatever its value. Queries pass both checks.
        if (command.writes() && !rules.allowWrites) {
            m_errors.push(kScpiCommandProtected, "writes are not allowed (serve --allow-writes)");
            return true;
        }
        if (command.action == ScpiCommand::Action::WriteSetpoint && rules.envelope != nullptr) {
            if (auto refusal = envelopeRefusal(*rules.envelope, command.setpoint, command.value)) {
                m_errors.push(kScpiDataOutOfRange, *refusal);
                return true;
            }
        }
        NetRequest request;
        request.front = Front::Scpi;
        request.scpi = command;
        if (!hand(std::move(request))) {
            m_errors.push(kScpiSystemError, "too many requests waiting");
            return true;
        }
        return false;
    }

    // Stamps the request with what the owner thread needs to answer it, then queues it. On false
    // nothing in the session has changed, and the caller must tell the client.
    bool hand(NetRequest request) {
        request.client = m_id;
        request.sink = &m_server.owner;
        // The value from before this request: a client's first write goes out with false here and
        // counts through writes() instead.
        request.fromWriter = m_wrote;
        request.clientGone = m_gone;
        const bool writes = request.writes();
        if (!m_server.inbox.push(std::move(request)))
            return false;
        m_wrote = m_wrote || writes;
        // Setting this after the push is soon enough, since the answer is posted to this same
        // thread and cannot be delivered before the current handler returns.
        m_busy = true;
        return true;
    }

    void read() {
        // One read at a time, as m_chunk is the single buffer it fills. process calls this freely
        // and relies on the check.
        if (m_reading || m_closed)
            return;
        m_reading = true;
        m_socket.async_read_some(
            asio::buffer(m_chunk), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                self->m_reading = false;
                if (self->m_closed)
                    return;
                if (ec) {
                    self->close(ec == asio::error::eof ? "closed by the client" : ec.message());
                    return;
                }
                self->m_in.append(self->m_chunk.data(), n);
                // Only received bytes restart the idle time; sending a reply does not.
                self->armIdle();
                self->process();
            });
    }

    // Must not be called while another write is pending, or the bytes of two replies could mix.
    // process checks m_writing, and deliver runs only for a request that was handed over with no
    // write open.
    void write(std::string bytes) {
        m_writing = true;
        // The handler holds a share of the buffer, because async_write needs the bytes to stay in
        // place until it completes.
        auto buffer = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(m_socket, asio::buffer(*buffer),
                          [self = shared_from_this(), buffer](asio::error_code ec, std::size_t) {
                              self->m_writing = false;
                              if (self->m_closed)
                                  return;
                              if (ec) {
                                  self->close(ec.message());
                                  return;
                              }
                              self->process();
                          });
    }

    void armIdle() {
        // Moving the expiry cancels the wait before it, whose handler then gets an error and
        // returns.
        m_idle.expires_after(m_server.config.idleTimeout);
        // A weak pointer, so that a waiting timer does not keep a finished session alive.
        m_idle.async_wait([weak = weak_from_this()](asio::error_code ec) {
            const auto self = weak.lock();
            if (ec || !self || self->m_closed)
                return;
            // The supply's answer is not the client's idleness.
            if (self->m_busy)
                return self->armIdle();
            self->close("nothing received for " + secondsText(self->m_server.config.idleTimeout));
        });
    }

    NetServer::Impl& m_server;
    const std::uint64_t m_id;
    const Front m_front;
    tcp::socket m_socket;
    asio::steady_timer m_idle;
    const std::string m_peer;
    std::string m_in; // received and not yet taken: at most one frame or line and one read
    std::array<char, 4096> m_chunk{};
    bool m_busy = false; // a request in the inbox or in progress
    bool m_reading = false;
    bool m_writing = false;
    bool m_closed = false;
    bool m_wrote = false; // has sent a write
    // Read by the owner thread: a question whose asker has gone is not put to the supply.
    std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
    std::uint16_t m_transaction = 0;
    std::uint8_t m_unit = 0;
    ScpiErrorQueue m_errors;
};

// Each completed accept starts the next, so one is pending per acceptor. The handlers keep a
// reference to the acceptor, which lives in Impl and is closed but not destroyed while the thread
// runs.
void NetServer::Impl::accept(tcp::acceptor& acceptor, Front front) {
    acceptor.async_accept([this, &acceptor, front](asio::error_code ec, tcp::socket socket) {
        if (stopping || ec == asio::error::operation_aborted)
            return;
        if (!ec) {
            admit(std::move(socket), front);
            return accept(acceptor, front);
        }
        // Out of descriptors or memory: try again shortly rather than spin.
        log(std::string(frontName(front)) + ": accept failed: " + ec.message());
        // The timer is held by its own handler; without that share it would be destroyed on return
        // and the wait cancelled.
        auto retry = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
        retry->async_wait([this, retry, &acceptor, front](asio::error_code waited) {
            if (!waited && !stopping)
                accept(acceptor, front);
        });
    });
}

void NetServer::Impl::admit(tcp::socket socket, Front front) {
    asio::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    // The client may have left already. Returning destroys the socket, which closes it.
    if (ec)
        return;
    const std::string peer = endpointText(remote);
    const std::string name = frontName(front);
    // An empty list lets every address in; otherwise one matching range is enough.
    bool allowed = config.allowFrom.empty();
    for (const AddressRange& range : config.allowFrom)
        allowed = allowed || range.contains(bytesOf(remote.address()));
    if (!allowed) {
        log(name + " " + peer + " refused: not in --allow-from");
        socket.close(ec);
        return;
    }
    // The limit counts both fronts together: with maxClients at 4, three Modbus clients and one
    // SCPI client fill it.
    if (sessions.size() >= config.maxClients) {
        log(name + " " + peer + " refused: " + std::to_string(sessions.size()) +
            " connections open already");
        socket.close(ec);
        return;
    }
    // Replies are short, so they are sent at once rather than held back to be joined with later
    // data. A failure here is ignored, as the connection works without it.
    socket.set_option(tcp::no_delay(true), ec);
    const std::uint64_t id = nextId++;
    auto session = std::make_shared<Session>(*this, id, front, std::move(socket), peer);
    // Entered before begin, so that closed() finds the entry to remove and the count is right in
    // the log line.
    sessions.emplace(id, session);
    owner.m_clients.store(sessions.size());
    log(name + " " + peer + " connected (" + std::to_string(sessions.size()) + " of " +
        std::to_string(config.maxClients) + ")");
    session->begin();
}

void NetServer::Impl::closed(std::uint64_t id) {
    sessions.erase(id);
    owner.m_clients.store(sessions.size());
}

void NetServer::Impl::shutDown() {
    // Set before the acceptors close, so that an accept or retry handler that still runs does not
    // start another accept.
    stopping = true;
    asio::error_code ignored;
    if (modbusAcceptor)
        modbusAcceptor->close(ignored);
    if (scpiAcceptor)
        scpiAcceptor->close(ignored);
    // close() takes the session out of the map.
    while (!sessions.empty())
        sessions.begin()->second->close("the server stops");
    // Makes run() return even if handlers are still queued, which lets the join in stop() finish.
    io.stop();
}

NetServer::NetServer(NetServerConfig config, RequestInbox& inbox, Log log)
    : m_impl(std::make_unique<Impl>(*this, std::move(config), inbox, std::move(log))) {}

NetServer::~NetServer() {
    // The thread works on m_impl, so it has to end before the members go.
    stop();
}

// Opens every configured listener before any accepts, so a failure on the second front returns
// false with no client admitted and no thread started.
bool NetServer::start(std::string& error) {
    Impl& impl = *m_impl;
    const auto open = [&](const ListenAddress& where, std::optional<tcp::acceptor>& acceptor,
                          const char* name, std::uint16_t& bound) {
        asio::error_code ec;
        const asio::ip::address address = asio::ip::make_address(where.host, ec);
        if (ec) {
            error = std::string(name) + ": '" + where.host + "' is not an IP address";
            return false;
        }
        const tcp::endpoint endpoint(address, where.port);
        acceptor.emplace(impl.io);
        acceptor->open(endpoint.protocol(), ec);
        if (!ec)
            acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor->bind(endpoint, ec);
        if (!ec)
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = std::string(name) + ": cannot listen on " + endpointText(endpoint) + ": " +
                    ec.message();
            return false;
        }
        // Read back from the socket: with port 0 in the configuration the system picks one, and
        // this is where it becomes known.
        bound = acceptor->local_endpoint(ec).port();
        impl.log(std::string(name) + " listening on " + endpointText(acceptor->local_endpoint(ec)));
        return true;
    };
    if (impl.config.modbus &&
        !open(*impl.config.modbus, impl.modbusAcceptor, "modbus-tcp", m_modbusPort))
        return false;
    if (impl.config.scpi && !open(*impl.config.scpi, impl.scpiAcceptor, "scpi", m_scpiPort))
        return false;
    if (impl.modbusAcceptor)
        impl.accept(*impl.modbusAcceptor, Front::Modbus);
    if (impl.scpiAcceptor)
        impl.accept(*impl.scpiAcceptor, Front::Scpi);
    // Started after the accepts are queued, because run() returns as soon as it has no work.
    impl.thread = std::thread([&impl] { impl.io.run(); });
    return true;
}

void NetServer::stop() {
    Impl& impl = *m_impl;
    // Covers a server that never started and a second call, such as the destructor's after an
    // explicit stop.
    if (!impl.thread.joinable())
        return;
    // The shutdown is posted so that sessions are closed on their own thread. stop() itself must
    // be called from another thread, since it waits for that one to end.
    asio::post(impl.io, [&impl] { impl.shutDown(); });
    impl.thread.join();
}

void NetServer::answer(std::uint64_t client, NetAnswer answer) {
    Impl& impl = *m_impl;
    // The lookup happens on the network thread, not here, so the session may close in between; its
    // number is then absent and the answer is dropped.
    asio::post(impl.io, [&impl, client, answer = std::move(answer)]() mutable {
        const auto found = impl.sessions.find(client);
        if (found != impl.sessions.end())
            found->second->deliver(std::move(answer));
    });
}
