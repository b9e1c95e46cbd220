// tavrin-cli serve: the supply's network face, in the foreground until interrupted.
#include "cli_runner.h"

#include "core/link/supply_state.h"
#include "core/metrics/bench_telemetry.h"
#include "core/metrics/mqtt_broker.h"
#include "core/metrics/mqtt_discovery.h"
#include "core/monitor/monitor_clock.h"
#include "core/net/metrics_server.h"
#include "core/net/mqtt_command.h"
#include "core/net/net_dispatcher.h"
#include "core/net/net_server.h"
#include "core/net/request_inbox.h"
#include "core/net/supply_front.h"
#include "core/safety/envelope.h"

#ifdef TAVRIN_HAS_MQTT
#include "core/metrics/mqtt_publisher.h"
#endif

#include "tavrin_version.h"

#include <memory>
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
    // while theirs waited, and for a few commands over MQTT.
    RequestInbox inbox(2 * options.maxClients + (options.mqtt ? 4 : 0), m_loop.wake());
    NetDispatcher dispatcher(inbox, front, log);
    dispatcher.setWatchdog(options.watchdog);
    NetServer server(config, inbox, log);
    std::string error;
    if ((options.modbus || options.scpi) && !server.start(error))
        return fail(kExitPort, "serve: " + error);

    // The readings, for a Prometheus scrape and an MQTT broker.
    const bool polls = options.metrics || options.mqtt;
    const std::string supplyName =
        options.supplyName.empty() ? supplyNameOf(m_port) : options.supplyName;
    const double intervalSeconds = std::chrono::duration<double>(options.interval).count();
    std::function<void(const std::string&)> publish;
#ifdef TAVRIN_HAS_MQTT
    // The answers' sink outlives the publisher, whose thread hands commands in until it goes.
    MqttAnswerLog mqttAnswers(log);
    const auto mqttGone = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<MqttPublisher> publisher;
    if (options.mqtt) {
        MqttSettings mqtt;
        mqtt.host = options.mqtt->host;
        mqtt.port = options.mqtt->port;
        mqtt.topicPrefix = mqttTopicPrefixFor(options.mqttPrefix, supplyName);
        mqtt.clientId = mqttClientIdFor(options.mqttClientId, supplyName);
        MqttCredentials credentials;
        if (!readMqttCredentials(options.mqttCredentials, credentials, error))
            return fail(kExitUsage, "serve: --mqtt-credentials " + error);
        mqtt.username = credentials.username;
        mqtt.password = credentials.password;
        publisher = std::make_unique<MqttPublisher>(mqtt);
        if (!options.mqttDiscovery.empty()) {
            DiscoverySubject subject;
            subject.prefix = options.mqttDiscovery;
            subject.supplyName = supplyName;
            subject.topicPrefix = mqtt.topicPrefix;
            subject.version = kTavrinVersion;
            subject.commands = options.allowWrites;
            subject.highestVolts = envelope.highestOf(Setpoint::Voltage);
            subject.highestAmps = envelope.highestOf(Setpoint::Current);
            publisher->setRetainedAtConnect(discoveryMessages(subject));
        }
        if (options.allowWrites) {
            publisher->setCommandHandler(
                [&, log](const std::string& what, const std::string& payload, bool retained) {
                    std::string refusal;
                    const auto command = mqttCommandFor(what, payload, retained, envelope, refusal);
                    if (!command) {
                        log(refusal);
                        return;
                    }
                    NetRequest request;
                    request.front = NetRequest::Front::Scpi;
                    request.client = kMqttClient;
                    request.scpi = *command;
                    request.sink = &mqttAnswers;
                    request.fromWriter = true;
                    request.clientGone = mqttGone;
                    if (!inbox.push(std::move(request)))
                        log(mqttCommandShown(what) + " refused: too many requests waiting");
                });
        }
        if (!publisher->start(error))
            return fail(kExitPort, "serve: " + error);
        MqttPublisher* out = publisher.get();
        publish = [out](const std::string& json) { out->publishReading(json); };
    }
#else
    if (options.mqtt)
        return fail(kExitUsage, std::string("serve: --mqtt: ") + kNoMqttClientText);
#endif
    BenchTelemetry telemetry(supplyName, m_port, intervalSeconds, publish);
    SystemMonitorClock clock;
    if (!options.csvPath.empty() && !telemetry.openCsv(options.csvPath, clock.monotonicSeconds()))
        return fail(kExitFile, telemetry.csvError());
    PollSettings pollSettings;
    pollSettings.protocol = m_protocol;
    pollSettings.timing.replyTimeout = m_options.timeout;
    Poller poller(*m_queue, pollSettings, clock, telemetry);

    MetricsServerConfig metricsConfig;
    if (options.metrics)
        metricsConfig.listen = *options.metrics;
    metricsConfig.allowFrom = options.allowFrom;
    metricsConfig.maxClients = options.maxClients;
    MetricsServer metrics(
        metricsConfig, [&telemetry] { return telemetry.metricsPage(); }, log);
    if (options.metrics && !metrics.start(error))
        return fail(kExitPort, "serve: " + error);

    log("serving " + m_port + ": Modbus TCP " + listenText(options.modbus, server.modbusPort()) +
        ", SCPI " + listenText(options.scpi, server.scpiPort()) + ", metrics " +
        listenText(options.metrics, metrics.port()) + ", MQTT " +
        (options.mqtt ? options.mqtt->host + ":" + std::to_string(options.mqtt->port) : "off") +
        "; writes " + (options.allowWrites ? "allowed" : "refused") + "; Ctrl+C stops");

    using Clock = std::chrono::steady_clock;
    Clock::time_point nextPoll = Clock::now();
    // The setpoints change only when someone sets them (a client here, or the supply's own
    // keys), so they are read beside the polls every little while rather than at every poll.
    constexpr auto kSetpointsEvery = std::chrono::seconds(10);
    Clock::time_point nextSetpoints = Clock::now();
    bool readingSetpoints = false;
    // A port that goes (the adapter pulled, the far end of a network port gone) ends the service
    // as an error, so that a service manager starts it again.
    const auto portLost = [this] { return !m_link->isOpen(); };
    while (!m_interrupt.interrupted() && !telemetry.csvFailed() && !portLost()) {
        dispatcher.startNext();
        if (polls && Clock::now() >= nextPoll) {
            // A supply that stopped answering is asked again at every interval: the link may
            // come back (a cable put back, a supply switched on).
            if (poller.stopped())
                poller.restart();
            poller.poll();
            if (!readingSetpoints && Clock::now() >= nextSetpoints) {
                readingSetpoints = true;
                nextSetpoints = Clock::now() + kSetpointsEvery;
                readSupplyState(*m_queue, m_protocol, pollSettings.timing,
                                [&](const SupplyState& state) {
                                    readingSetpoints = false;
                                    if (state.read)
                                        telemetry.setSetpoints(state.setpoint(Setpoint::Voltage),
                                                               state.setpoint(Setpoint::Current));
                                });
            }
            // A poll that took longer than the interval moves the next one, never crowds it.
            const Clock::time_point now = Clock::now();
            do {
                nextPoll += options.interval;
            } while (nextPoll <= now);
        }
        Clock::time_point until = Clock::now() + std::chrono::seconds(1);
        if (polls && nextPoll < until)
            until = nextPoll;
        if (const auto due = dispatcher.watchdogDue(); due && *due < until)
            until = *due;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        m_loop.runUntil(
            [&] {
                return m_interrupt.interrupted() || portLost() || dispatcher.ready() ||
                       (polls && Clock::now() >= nextPoll) ||
                       (dispatcher.watchdogDue() && *dispatcher.watchdogDue() <= Clock::now());
            },
            std::max(wait, std::chrono::milliseconds(1)));
        dispatcher.checkWatchdog(Clock::now());
    }
    server.stop();
    metrics.stop();
#ifdef TAVRIN_HAS_MQTT
    // Commands still queued find nobody to tell.
    mqttGone->store(true);
#endif
    // What was started on the supply ends before the port closes (each exchange has its deadline).
    m_loop.runUntil([&] { return !dispatcher.busy() && !dispatcher.watchdogBusy(); },
                    m_options.timeout * 20 + std::chrono::seconds(5));
    // The operator's envelope may ask for the output off before the port goes; a port that went
    // takes nothing more.
    if (envelope.outputOffOnExit && !portLost()) {
        bool ended = false;
        front.switchOutputOff([&](bool done) {
            log(done ? "output switched off on exit (OFFONEXIT in [LIMITS])"
                     : "the output could not be switched off on exit");
            ended = true;
        });
        m_loop.runUntil([&] { return ended; }, m_options.timeout * 20 + std::chrono::seconds(5));
    }
    m_loop.runUntil([&] { return !poller.busy() && !readingSetpoints; },
                    m_options.timeout * 20 + std::chrono::seconds(5));
    if (!telemetry.closeCsv() || telemetry.csvFailed())
        return fail(kExitFile, telemetry.csvError());
    log("serve stopped after " + std::to_string(dispatcher.served()) + " requests");
    if (portLost() && !m_interrupt.interrupted())
        return fail(kExitPort, "serve: the port closed");
    return kExitOk;
}
