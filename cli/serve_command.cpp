// tavrin-cli serve: the supply's network face, in the foreground until interrupted.
#include "cli_runner.h"

#include "core/net/net_dispatcher.h"
#include "core/net/net_server.h"
#include "core/net/request_inbox.h"
#include "core/net/supply_front.h"
#include "core/safety/envelope.h"

#include "tavrin_version.h"

#include <mutex>

namespace {

std::string listenText(const std::optional<ListenAddress>& address, std::uint16_t bound) {
    if (!address)
        return "off";
    const bool v6 = address->host.find(':') != std::string::npos;
    return (v6 ? "[" + address->host + "]" : address->host) + ":" + std::to_string(bound);
}

} // namespace

ExitCode CliRunner::serve(const CliCommand& command) {
    const ServeOptions& options = m_options.serve;
    std::mutex logMutex;
    const auto log = [this, &logMutex](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        m_err << "tavrin-cli: " << line << std::endl;
    };

    // The envelope in force (--settings, or the program's file): every client's setpoint write
    // passes it. Its file's problems were told when it was read.
    const Envelope& envelope = m_envelope;
    if (options.allowWrites && !envelope.unreadable.empty())
        log("every setpoint write will be refused: " + envelope.unreadable);

    // A float written in an order the supply does not use would set another value: when writes
    // are allowed, the order is confirmed (or found, under --order auto) before any client is
    // served.
    if (m_protocol.protocol == SupplyProtocol::Modbus &&
        (options.allowWrites || m_options.detectOrder)) {
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
    }

    NetRules rules;
    rules.line = m_protocol.protocol;
    rules.tcpOrder = options.tcpOrder;
    rules.allowWrites = options.allowWrites;
    rules.envelope = &envelope;

    FrontSettings settings;
    settings.protocol = m_protocol;
    settings.tcpOrder = options.tcpOrder;
    settings.timing = QueryTiming{m_options.timeout, QueryTiming{}.settle};
    settings.identity = std::string("Tavrin Assistant,tavrin-cli serve,Modbus slave ") +
                        std::to_string(m_protocol.slave) + "," + kTavrinVersion;

    NetServerConfig config;
    config.modbus = options.modbus;
    config.scpi = options.scpi;
    config.allowFrom = options.allowFrom;
    config.rules = rules;
    config.maxClients = options.maxClients;
    config.idleTimeout = options.idleTimeout;

    SupplyFront front(*m_queue, settings);
    // One request per connection at a time; room for the requests of connections that closed
    // while theirs waited.
    RequestInbox inbox(2 * options.maxClients, m_loop.wake());
    NetDispatcher dispatcher(inbox, front, log);
    dispatcher.setWatchdog(options.watchdog);
    NetServer server(config, inbox, log);
    std::string error;
    if (!server.start(error))
        return fail(kExitPort, "serve: " + error);
    log("serving " + m_port + ": Modbus TCP " + listenText(options.modbus, server.modbusPort()) +
        ", SCPI " + listenText(options.scpi, server.scpiPort()) + "; writes " +
        (options.allowWrites ? "allowed" : "refused") + "; Ctrl+C stops");

    using Clock = std::chrono::steady_clock;
    while (!m_interrupt.interrupted()) {
        dispatcher.startNext();
        Clock::time_point until = Clock::now() + std::chrono::seconds(1);
        if (const auto due = dispatcher.watchdogDue(); due && *due < until)
            until = *due;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        m_loop.runUntil(
            [&] {
                return m_interrupt.interrupted() || dispatcher.ready() ||
                       (dispatcher.watchdogDue() && *dispatcher.watchdogDue() <= Clock::now());
            },
            std::max(wait, std::chrono::milliseconds(1)));
        dispatcher.checkWatchdog(Clock::now());
    }
    server.stop();
    // What was started on the supply ends before the port closes (each exchange has its deadline).
    m_loop.runUntil([&] { return !dispatcher.busy() && !dispatcher.watchdogBusy(); },
                    m_options.timeout * 20 + std::chrono::seconds(5));
    // The operator's envelope may ask for the output off before the port goes.
    if (envelope.outputOffOnExit) {
        bool ended = false;
        front.switchOutputOff([&](bool done) {
            log(done ? "output switched off on exit (OFFONEXIT in [LIMITS])"
                     : "the output could not be switched off on exit");
            ended = true;
        });
        m_loop.runUntil([&] { return ended; }, m_options.timeout * 20 + std::chrono::seconds(5));
    }
    log("serve stopped after " + std::to_string(dispatcher.served()) + " requests");
    return kExitOk;
}
