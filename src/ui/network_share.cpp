/*
 * Runs two independent halves behind one status row: a session that serves requests from the
 * network to the supply, and a bench that passes the Monitor's readings on to metrics and MQTT.
 * Requests land in the session's inbox, whose wake queues pump() onto this object's thread, where
 * the dispatcher starts the next one. Commands over MQTT arrive through the bench but are put into
 * the session's inbox by carryOut(), so they need both halves. A restart replaces the session and
 * leaves the bench alone; apply() replaces both, the bench first. Callbacks from other threads do
 * no work on the spot beyond an atomic count: they queue a call to this object.
 */
#include "ui/network_share.h"

#include "core/metrics/bench_telemetry.h"
#include "core/metrics/mqtt_broker.h"
#include "core/metrics/mqtt_discovery.h"
#include "core/net/metrics_server.h"
#include "core/net/mqtt_command.h"
#include "core/net/net_dispatcher.h"
#include "core/net/net_server.h"
#include "core/net/request_inbox.h"
#include "core/net/supply_front.h"
#include "ui/widgets/warning_box.h"

#ifdef TAVRIN_HAS_MQTT
#include "core/metrics/mqtt_publisher.h"
#endif

#include "tavrin_version.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

constexpr char kButtonCaption[] = "&Network...";
constexpr char kLinePrefix[] = "Network: ";
// The front's queries wait as long as the Monitor's: a supply answers in milliseconds.
const QueryTiming kFrontTiming{std::chrono::milliseconds(500), std::chrono::milliseconds(100)};
// Commands over MQTT on their way to the window's thread at once; more are refused, so a flood
// on the broker cannot pile up work here.
constexpr int kMostMqttCommandsWaiting = 4;

QString listenText(const ListenAddress& address, std::uint16_t port) {
    const bool v6 = address.host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + address.host + "]" : address.host;
    return QString::fromStdString(host + ":" + std::to_string(port));
}

} // namespace

// One serving: its own copy of the limits (the network thread reads them), the inbox, the front,
// the dispatcher and the listeners. Declared in this order, the listeners go first.
struct NetworkShare::Session {
    // The limits are copied, so a later change of the window's envelope reaches the listeners
    // through restart(), not under their feet. With maxClients at 8 the inbox is made for 2 * 8 +
    // 4 = 20 requests.
    Session(ExchangeQueue& queue, const ShareConfig& config, const Envelope& limits,
            const FrontSettings& frontSettings, RequestInbox::Wake wake, NetServer::Log log)
        : envelope(limits), mqttAnswers(log),
          // Room for a few commands over MQTT beside the connections' one request each.
          inbox(2 * config.server.maxClients + kMostMqttCommandsWaiting, std::move(wake)),
          front(queue, frontSettings), dispatcher(inbox, this->front, log),
          server(withEnvelope(config.server), inbox, log) {}
    // Requests hold their own shared_ptr to this flag (see carryOut), so it can still be read
    // after the session has gone.
    ~Session() { mqttGone->store(true); }

    // Works on a copy of the config and points its rules at this session's own envelope. The
    // pointer holds because a session stays at one heap address: moving it from m_session to
    // m_ending moves the unique_ptr, not the object.
    NetServerConfig withEnvelope(NetServerConfig config) const {
        config.rules.envelope = &envelope;
        return config;
    }
    // Counts the watchdog's own work as well as a client's request. stop() uses this to choose
    // between destroying the session and parking it in m_ending.
    bool busy() const { return dispatcher.busy() || dispatcher.watchdogBusy(); }

    Envelope envelope;
    MqttAnswerLog mqttAnswers;
    // Commands over MQTT still queued when the session goes find nobody to tell.
    std::shared_ptr<std::atomic<bool>> mqttGone = std::make_shared<std::atomic<bool>>(false);
    RequestInbox inbox;
    SupplyFront front;
    NetDispatcher dispatcher;
    NetServer server;
    // The addresses asked for; an empty one means that front is not shown in the status line. The
    // ports shown beside them come from the server.
    std::optional<ListenAddress> scpi;
    std::optional<ListenAddress> modbus;
};

// The readings' engines for one port: the telemetry the Monitor's readings feed, the scrape
// endpoint that renders it and the broker it is published to. Declared in this order, the
// metrics thread goes first and the publisher last.
struct NetworkShare::Bench {
    // The port this bench was built for. onOpenChanged() compares it with the link's to decide
    // whether the bench can be kept.
    std::string port;
    std::optional<ListenAddress> metricsAt;
    // Empty unless the publisher has started; showStatus() tests it to know whether to mention the
    // broker.
    std::string mqttAt;
#ifdef TAVRIN_HAS_MQTT
    // The telemetry's publish function holds a raw pointer to this, so it has to stay declared
    // before the telemetry.
    std::unique_ptr<MqttPublisher> publisher;
#endif
    // The metrics server's page function holds a raw pointer to this, so it has to stay declared
    // before the metrics server.
    std::unique_ptr<BenchTelemetry> telemetry;
    std::unique_ptr<MetricsServer> metrics;
};

// The link, the queue and the envelope are kept by reference and must outlive this row.
// Registering as an observer comes last, so that a change of the link finds the label, the timer
// and the status text already in place.
NetworkShare::NetworkShare(SupplyLink& link, ExchangeQueue& exchanges, ProtocolSource protocol,
                           const Envelope& envelope, QWidget* parent)
    : QWidget(parent), m_link(link), m_exchanges(exchanges), m_protocol(std::move(protocol)),
      m_envelope(envelope) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_line = new QLabel;
    m_line->setTextFormat(Qt::PlainText);
    m_line->setAccessibleName(QStringLiteral("What is served on the network"));
    m_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // As high as the Supply line beside it, wrapped within it, so nothing below moves.
    m_line->setWordWrap(true);
    m_line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_line->setFixedHeight(m_line->fontMetrics().lineSpacing() * 3);
    m_button = new QPushButton(QString::fromLatin1(kButtonCaption));
    m_button->setAccessibleName(QStringLiteral("Network sharing settings"));
    layout->addWidget(m_line, 1);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &NetworkShare::networkRequested);
    // Single shot, because pump() works out the next due time afresh and arms it again.
    m_watchdog = new QTimer(this);
    m_watchdog->setSingleShot(true);
    // The check may leave something to start and moves the next due time, so pump() follows it.
    connect(m_watchdog, &QTimer::timeout, this, [this] {
        if (m_session)
            m_session->dispatcher.checkWatchdog(NetDispatcher::Clock::now());
        pump();
    });
    showStatus();
    m_link.addObserver(this);
}

NetworkShare::~NetworkShare() {
    m_link.removeObserver(this);
    // The listeners' thread ends before anything it calls into goes; a request still on the
    // line ends with the queue, which the window closes after this row.
    if (m_session)
        m_session->server.stop();
    for (const auto& ending : m_ending)
        ending->server.stop();
    m_bench.reset();
}

// The only place that lets a problem be told in a box again: m_told is cleared here and not in
// restart(), so reopening the port with the same bad setting does not bring the box back.
void NetworkShare::apply(const NetworkSettings& settings) {
    m_settings = settings;
    m_told = false;
    m_note.clear();
    std::string problem;
    const std::optional<ShareConfig> config = shareConfigOf(m_settings, problem);
    // Settings that do not read count as asking for the fronts.
    m_fronts = !config || config->servesFronts();
    stopBench();
    // Before the fronts, which may tell a problem of the settings once for both.
    if (m_link.isOpen() || !m_link.portName().empty())
        startBench();
    restart();
}

// stop() may park a busy session in m_ending, so the new session can start while the old one's
// request is still on the line.
void NetworkShare::restart() {
    stop();
    start();
    showStatus();
}

// Reopening the same port keeps the bench and what its telemetry has gathered; another port name,
// or no bench yet, builds one. Closing leaves the bench running but tells it the port is closed
// and clears the setpoints, so old ones are not given out as current. The restart then ends the
// session, since start() returns early while the link is closed.
void NetworkShare::onOpenChanged(bool open) {
    if (open && (!m_bench || m_bench->port != m_link.portName())) {
        stopBench();
        startBench();
    } else if (!open && m_bench) {
        PollMiss closed;
        closed.outcome = QueryOutcome::PortClosed;
        m_bench->telemetry->onStopped(closed);
        m_bench->telemetry->setSetpoints(std::nullopt, std::nullopt);
    }
    restart();
}

// Leaves m_session empty unless everything succeeds. Expects stop() to have run first, as
// restart() sees to.
void NetworkShare::start() {
    m_problem.clear();
    if (!m_settings.on || !m_link.isOpen())
        return;
    std::string problem;
    const std::optional<ShareConfig> config = shareConfigOf(m_settings, problem);
    if (!config) {
        tellOnce(QString::fromStdString(problem));
        return;
    }
    // Asked for at each start, so that a restart picks up a changed command set. A missing choice
    // is shown in the status line without a warning box.
    const Protocol protocol = m_protocol();
    if (!protocol.choice) {
        m_problem = QString::fromStdString(protocol.problem);
        return;
    }
    ShareConfig served = *config;
    served.server.rules.line = protocol.choice->protocol;
    FrontSettings front;
    front.protocol = *protocol.choice;
    front.tcpOrder = served.server.rules.tcpOrder;
    front.timing = kFrontTiming;
    // Four fields separated by commas; for slave 7 the third reads "Modbus slave 7".
    front.identity = std::string("Tavrin Assistant,network share,Modbus slave ") +
                     std::to_string(protocol.choice->slave) + "," + kTavrinVersion;

    // The wake and the log come from the network thread: both queue a call to this object.
    auto wake = [this] {
        // Queued with this object as the context: the call runs on its thread, and Qt drops it if
        // the object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { pump(); }, Qt::QueuedConnection);
    };
    auto log = [this](const std::string& line) {
        const QString text = QString::fromStdString(line);
        QMetaObject::invokeMethod(
            this, [this, text] { logLine(text); }, Qt::QueuedConnection);
    };
    auto session = std::make_unique<Session>(m_exchanges, served, m_envelope, front, wake, log);
    session->scpi = served.server.scpi;
    session->modbus = served.server.modbus;
    session->dispatcher.setWatchdog(served.watchdog);
    Session* raw = session.get();
    // By the time the queued call runs, the session may have been parked or destroyed. So `raw` is
    // compared with the parked sessions and not dereferenced.
    session->dispatcher.setFinished([this, raw] {
        // A session stopped while its request was on the line goes once that request is done;
        // not from inside its own dispatcher's call.
        QMetaObject::invokeMethod(
            this,
            [this, raw] {
                const auto it = std::find_if(m_ending.begin(), m_ending.end(),
                                             [raw](const auto& s) { return s.get() == raw; });
                if (it != m_ending.end()) {
                    // A parked session that is still busy stays until a later finished call finds
                    // it idle.
                    if (!(*it)->busy())
                        m_ending.erase(it);
                    return;
                }
                // Not a parked session, so the current one, if there is one, gets its next request
                // started.
                pump();
            },
            Qt::QueuedConnection);
    });
    // With neither SCPI nor Modbus TCP asked for, the listeners are not started but the session is
    // kept: commands over MQTT need its inbox and dispatcher. If listening fails, the local
    // session is destroyed on return and m_session stays empty.
    if (config->servesFronts() && !session->server.start(problem)) {
        tellOnce(QString::fromStdString(problem));
        return;
    }
    m_session = std::move(session);
}

// Builds the bench in a local variable and hands it to m_bench as the last step, so any early
// return drops what was already started. A metrics port that cannot be listened on therefore takes
// the MQTT publisher down with it.
void NetworkShare::startBench() {
    m_benchProblem.clear();
    ++m_benchNumber;
    if (!m_settings.on)
        return;
    std::string problem;
    const std::optional<ShareConfig> config = shareConfigOf(m_settings, problem);
    // A setting that does not read is told by the fronts.
    if (!config || !config->bench.any())
        return;
    const BenchConfig& wanted = config->bench;
    auto bench = std::make_unique<Bench>();
    bench->port = m_link.portName();
    const std::string supply =
        wanted.supplyName.empty() ? supplyNameOf(bench->port) : wanted.supplyName;
    BenchTelemetry::Publish publish;
    if (wanted.mqtt) {
#ifdef TAVRIN_HAS_MQTT
        MqttSettings mqtt;
        mqtt.host = wanted.mqtt->host;
        mqtt.port = wanted.mqtt->port;
        mqtt.topicPrefix = mqttTopicPrefixFor(wanted.mqttPrefix, supply);
        mqtt.clientId = mqttClientIdFor(wanted.mqttClient, supply);
        MqttCredentials credentials;
        if (!readMqttCredentials(wanted.mqttCredentials, credentials, problem)) {
            tellOnce(QStringLiteral("MQTT credentials ") + QString::fromStdString(problem));
            // A copy is kept because start(), which runs next, clears m_problem; without it the
            // status line would lose the reason.
            m_benchProblem = m_problem;
            return;
        }
        mqtt.username = credentials.username;
        mqtt.password = credentials.password;
        bench->publisher = std::make_unique<MqttPublisher>(mqtt);
        // Handed over before the publisher starts, so the messages are in place for the first
        // connection. Whether commands are announced follows the writes setting, as the handler
        // below does.
        if (!wanted.mqttDiscovery.empty()) {
            DiscoverySubject subject;
            subject.prefix = wanted.mqttDiscovery;
            subject.supplyName = supply;
            subject.topicPrefix = mqtt.topicPrefix;
            subject.version = kTavrinVersion;
            subject.commands = config->server.rules.allowWrites;
            subject.highestVolts = m_envelope.highestOf(Setpoint::Voltage);
            subject.highestAmps = m_envelope.highestOf(Setpoint::Current);
            bench->publisher->setRetainedAtConnect(discoveryMessages(subject));
        }
        // Both come on the client's network thread: each queues its work to this object.
        bench->publisher->setConnectionWatch([this](bool) {
            // The state passed in is ignored; showStatus() asks the publisher for the current one
            // when the queued call runs.
            QMetaObject::invokeMethod(
                this, [this] { showStatus(); }, Qt::QueuedConnection);
        });
        // Without leave to write no handler is set, so carryOut() is not reached at all.
        if (config->server.rules.allowWrites) {
            // Shared with the queued calls, because they can outlast the bench that made the
            // counter.
            auto waiting = std::make_shared<std::atomic<int>>(0);
            // Compared when the queued call runs. A command taken under number 3 is dropped if
            // stopBench() has made it 4 in the meantime.
            const std::uint64_t number = m_benchNumber;
            bench->publisher->setCommandHandler([this, waiting, number](const std::string& what,
                                                                        const std::string& payload,
                                                                        bool retained) {
                // fetch_add returns the count before adding. With four waiting it returns 4, so
                // the fifth command is refused and its addition taken back; adding first keeps the
                // check and the claim of a place in one atomic step.
                if (waiting->fetch_add(1) >= kMostMqttCommandsWaiting) {
                    waiting->fetch_sub(1);
                    const QString refused = QString::fromStdString(
                        mqttCommandShown(what) + " refused: too many requests waiting");
                    QMetaObject::invokeMethod(
                        this, [this, refused] { logLine(refused); }, Qt::QueuedConnection);
                    return;
                }
                QMetaObject::invokeMethod(
                    this,
                    [this, waiting, number, what, payload, retained] {
                        // The place is given back before the number is checked, so a dropped
                        // command frees it too.
                        waiting->fetch_sub(1);
                        if (number == m_benchNumber)
                            carryOut(what, payload, retained);
                    },
                    Qt::QueuedConnection);
            });
        }
        if (!bench->publisher->start(problem)) {
            tellOnce(QString::fromStdString(problem));
            m_benchProblem = m_problem;
            return;
        }
        bench->mqttAt = wanted.mqtt->host + ":" + std::to_string(wanted.mqtt->port);
        // A raw pointer will do: Bench destroys the telemetry that holds this function before the
        // publisher.
        MqttPublisher* out = bench->publisher.get();
        publish = [out](const std::string& json) { out->publishReading(json); };
#else
        // Does not return: the metrics endpoint can still be served, and the status line says why
        // MQTT is not.
        m_benchProblem = QStringLiteral("MQTT: ") + QString::fromLatin1(kNoMqttClientText);
#endif
    }
    // The interval is the Monitor's, told with each reading.
    bench->telemetry = std::make_unique<BenchTelemetry>(supply, bench->port, 1.0, publish);
    if (wanted.metrics) {
        MetricsServerConfig metrics;
        metrics.listen = *wanted.metrics;
        // The scrape endpoint keeps to the same allowed addresses and client limit as the fronts.
        metrics.allowFrom = config->server.allowFrom;
        metrics.maxClients = config->server.maxClients;
        BenchTelemetry* telemetry = bench->telemetry.get();
        auto log = [this](const std::string& line) {
            const QString text = QString::fromStdString(line);
            QMetaObject::invokeMethod(
                this, [this, text] { logLine(text); }, Qt::QueuedConnection);
        };
        bench->metrics = std::make_unique<MetricsServer>(
            metrics, [telemetry] { return telemetry->metricsPage(); }, log);
        if (!bench->metrics->start(problem)) {
            tellOnce(QString::fromStdString(problem));
            m_benchProblem = m_problem;
            return;
        }
        // Set after a successful start, so that showStatus() can use the metrics server whenever
        // this has a value.
        bench->metricsAt = wanted.metrics;
    }
    m_bench = std::move(bench);
}

// The new number makes commands already queued from the old bench fall away when their turn comes.
void NetworkShare::stopBench() {
    ++m_benchNumber;
    m_bench.reset();
    m_benchProblem.clear();
}

// The interval and the setpoints go in before the reading, so that the telemetry handles it with
// the values that belong to it.
void NetworkShare::takeReading(const Reading& reading, double intervalSeconds,
                               std::optional<double> setVolts, std::optional<double> setAmps) {
    if (!m_bench)
        return;
    m_bench->telemetry->setInterval(intervalSeconds);
    m_bench->telemetry->setSetpoints(setVolts, setAmps);
    m_bench->telemetry->onReading(reading);
}

void NetworkShare::takeMiss() {
    if (m_bench)
        m_bench->telemetry->onMiss(PollMiss{}, 1);
}

// Runs on this object's thread. A command has to pass mqttCommandFor() with the limits, then find
// a session, then find room in the inbox; a failure at any step is logged and the command dropped,
// not kept for later.
void NetworkShare::carryOut(const std::string& what, const std::string& payload, bool retained) {
    std::string refusal;
    const std::optional<ScpiCommand> command =
        mqttCommandFor(what, payload, retained, m_envelope, refusal);
    if (!command) {
        logLine(QString::fromStdString(refusal));
        return;
    }
    if (!m_session) {
        logLine(QString::fromStdString(mqttCommandShown(what) +
                                       " refused: the supply is not served now"));
        return;
    }
    NetRequest request;
    request.front = NetRequest::Front::Scpi;
    request.client = kMqttClient;
    request.scpi = *command;
    // The sink lives inside the session. A request on the line keeps the session busy, so stop()
    // parks the session instead of destroying the sink under it.
    request.sink = &m_session->mqttAnswers;
    // Holds because the handler that leads here is set only when writes are allowed.
    request.fromWriter = true;
    request.clientGone = m_session->mqttGone;
    if (!m_session->inbox.push(std::move(request)))
        logLine(
            QString::fromStdString(mqttCommandShown(what) + " refused: too many requests waiting"));
}

// The newest line replaces the tooltip. A watchdog line is also kept in m_note, which later lines
// of other kinds do not overwrite and which stays until the next watchdog line or apply().
void NetworkShare::logLine(const QString& line) {
    m_line->setToolTip(line);
    // The watchdog's doing is said where the operator looks.
    if (line.startsWith(QStringLiteral("watchdog: ")))
        m_note = line;
    showStatus();
}

// The tooltip is the only store of the last line, so setting it elsewhere would change what this
// returns.
QString NetworkShare::lastLogLine() const {
    return m_line->toolTip();
}

std::uint16_t NetworkShare::metricsPort() const {
    return m_bench && m_bench->metrics ? m_bench->metrics->port() : 0;
}

bool NetworkShare::mqttConnected() const {
#ifdef TAVRIN_HAS_MQTT
    return m_bench && m_bench->publisher && m_bench->publisher->connected();
#else
    return false;
#endif
}

// The listeners stop first, so no client adds a request while busy() is being asked. An idle
// session is destroyed at once; a busy one moves to m_ending, which leaves m_session empty and the
// reset without effect, and the finished callback erases it later.
void NetworkShare::stop() {
    m_watchdog->stop();
    if (!m_session)
        return;
    m_session->server.stop();
    if (m_session->busy())
        m_ending.push_back(std::move(m_session));
    m_session.reset();
}

// Called after a wake, a finished request and a watchdog check; does nothing without a session, so
// a late queued call is harmless.
void NetworkShare::pump() {
    if (!m_session)
        return;
    m_session->dispatcher.startNext();
    if (const auto due = m_session->dispatcher.watchdogDue()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            *due - NetDispatcher::Clock::now());
        // The cast cuts off fractions, so 1 ms is added to keep the timer from firing early: 12.6
        // ms left becomes 12, then 13. A time already past clamps to 0 and fires at once. The
        // upper bound is one day, which fits the timer's int; if it cuts a longer wait short, the
        // timeout's pump() arms the rest.
        m_watchdog->start(static_cast<int>(std::clamp<long long>(wait.count() + 1, 0, 86400000)));
    } else {
        m_watchdog->stop();
    }
}

// Each problem reaches the status line, but only the first since apply() opens a box, even when
// the bench and the fronts both fail. The box opens from the event loop, after the start that
// failed has returned.
void NetworkShare::tellOnce(const QString& problem) {
    m_problem = problem;
    if (m_told)
        return;
    m_told = true;
    const QString text = QStringLiteral("The supply is not shared on the network: ") + problem;
    QTimer::singleShot(0, this, [this, text] { showWarning(this, text, window()->windowTitle()); });
}

bool NetworkShare::serving() const {
    return m_session != nullptr;
}

std::size_t NetworkShare::clients() const {
    return m_session ? m_session->server.clients() : 0;
}

std::uint16_t NetworkShare::scpiPort() const {
    return m_session ? m_session->server.scpiPort() : 0;
}

std::uint16_t NetworkShare::modbusPort() const {
    return m_session ? m_session->server.modbusPort() : 0;
}

QString NetworkShare::text() const {
    return m_line->text();
}

void NetworkShare::showStatus() {
    QStringList parts;
    if (m_session && (m_session->scpi || m_session->modbus)) {
        const std::size_t count = m_session->server.clients();
        QStringList fronts;
        if (m_session->scpi)
            fronts << listenText(*m_session->scpi, m_session->server.scpiPort()) +
                          QStringLiteral(" (SCPI)");
        if (m_session->modbus)
            fronts << listenText(*m_session->modbus, m_session->server.modbusPort()) +
                          QStringLiteral(" (Modbus TCP)");
        parts << QStringLiteral("%1 client%2 on %3")
                     .arg(count)
                     .arg(count == 1 ? "" : "s")
                     .arg(fronts.join(QStringLiteral(", ")));
    } else if (!m_settings.on) {
        parts << QStringLiteral("off");
    } else if (!m_problem.isEmpty()) {
        parts << QStringLiteral("not served: ") + m_problem;
    } else if (!m_session && m_fronts) {
        // Skipped when only metrics or MQTT are asked for, since opening the port would then serve
        // no front.
        parts << QStringLiteral("served while the port is open");
    }
    if (m_bench) {
        if (m_bench->metricsAt)
            parts << QStringLiteral("metrics ") +
                         listenText(*m_bench->metricsAt, m_bench->metrics->port());
        if (!m_bench->mqttAt.empty())
            parts << QStringLiteral("MQTT broker ") + (mqttConnected()
                                                           ? QStringLiteral("connected")
                                                           : QStringLiteral("not connected"));
    }
    // The same text in both problems is shown once.
    if (!m_benchProblem.isEmpty() && m_benchProblem != m_problem)
        parts << m_benchProblem;
    // Reached when sharing is on, no front is asked for and there is neither a bench nor a problem
    // to show, as before the first port opens.
    if (parts.isEmpty())
        parts << QStringLiteral("metrics and MQTT start when a port opens");
    QString text = parts.join(QStringLiteral("; "));
    if (m_session && m_settings.allowWrites)
        text += QStringLiteral("; writes allowed");
    // The note is kept across a restart but shown only while there is a session.
    if (m_session && !m_note.isEmpty())
        text += QStringLiteral("; ") + m_note;
    m_line->setText(QString::fromLatin1(kLinePrefix) + text);
}
