#include "ui/network_share.h"

#include "core/net/net_dispatcher.h"
#include "core/net/net_server.h"
#include "core/net/request_inbox.h"
#include "core/net/share_config.h"
#include "core/net/supply_front.h"
#include "ui/widgets/warning_box.h"

#include "tavrin_version.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

constexpr char kButtonCaption[] = "&Network...";
constexpr char kLinePrefix[] = "Network: ";
// The front's queries wait as long as the Monitor's: a supply answers in milliseconds.
const QueryTiming kFrontTiming{std::chrono::milliseconds(500), std::chrono::milliseconds(100)};

QString listenText(const ListenAddress& address, std::uint16_t port) {
    const bool v6 = address.host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + address.host + "]" : address.host;
    return QString::fromStdString(host + ":" + std::to_string(port));
}

} // namespace

// One serving: its own copy of the limits (the network thread reads them), the inbox, the front,
// the dispatcher and the listeners. Declared in this order, the listeners go first.
struct NetworkShare::Session {
    Session(ExchangeQueue& queue, const ShareConfig& config, const Envelope& limits,
            const FrontSettings& frontSettings, RequestInbox::Wake wake, NetServer::Log log)
        : envelope(limits), inbox(2 * config.server.maxClients, std::move(wake)),
          front(queue, frontSettings), dispatcher(inbox, this->front, log),
          server(withEnvelope(config.server), inbox, log) {}

    NetServerConfig withEnvelope(NetServerConfig config) const {
        config.rules.envelope = &envelope;
        return config;
    }
    bool busy() const { return dispatcher.busy() || dispatcher.watchdogBusy(); }

    Envelope envelope;
    RequestInbox inbox;
    SupplyFront front;
    NetDispatcher dispatcher;
    NetServer server;
    std::optional<ListenAddress> scpi;
    std::optional<ListenAddress> modbus;
};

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
    m_watchdog = new QTimer(this);
    m_watchdog->setSingleShot(true);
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
}

void NetworkShare::apply(const NetworkSettings& settings) {
    m_settings = settings;
    m_told = false;
    m_note.clear();
    restart();
}

void NetworkShare::restart() {
    stop();
    start();
    showStatus();
}

void NetworkShare::onOpenChanged(bool open) {
    (void)open;
    restart();
}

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
    front.identity = std::string("Tavrin Assistant,network share,Modbus slave ") +
                     std::to_string(protocol.choice->slave) + "," + kTavrinVersion;

    // The wake and the log come from the network thread: both queue a call to this object.
    auto wake = [this] {
        QMetaObject::invokeMethod(
            this, [this] { pump(); }, Qt::QueuedConnection);
    };
    auto log = [this](const std::string& line) {
        const QString text = QString::fromStdString(line);
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                m_line->setToolTip(text);
                // The watchdog's doing is said where the operator looks.
                if (text.startsWith(QStringLiteral("watchdog: ")))
                    m_note = text;
                showStatus();
            },
            Qt::QueuedConnection);
    };
    auto session = std::make_unique<Session>(m_exchanges, served, m_envelope, front, wake, log);
    session->scpi = served.server.scpi;
    session->modbus = served.server.modbus;
    session->dispatcher.setWatchdog(served.watchdog);
    Session* raw = session.get();
    session->dispatcher.setFinished([this, raw] {
        // A session stopped while its request was on the line goes once that request is done;
        // not from inside its own dispatcher's call.
        QMetaObject::invokeMethod(
            this,
            [this, raw] {
                const auto it = std::find_if(m_ending.begin(), m_ending.end(),
                                             [raw](const auto& s) { return s.get() == raw; });
                if (it != m_ending.end()) {
                    if (!(*it)->busy())
                        m_ending.erase(it);
                    return;
                }
                pump();
            },
            Qt::QueuedConnection);
    });
    if (!session->server.start(problem)) {
        tellOnce(QString::fromStdString(problem));
        return;
    }
    m_session = std::move(session);
}

void NetworkShare::stop() {
    m_watchdog->stop();
    if (!m_session)
        return;
    m_session->server.stop();
    if (m_session->busy())
        m_ending.push_back(std::move(m_session));
    m_session.reset();
}

void NetworkShare::pump() {
    if (!m_session)
        return;
    m_session->dispatcher.startNext();
    if (const auto due = m_session->dispatcher.watchdogDue()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            *due - NetDispatcher::Clock::now());
        m_watchdog->start(static_cast<int>(std::clamp<long long>(wait.count() + 1, 0, 86400000)));
    } else {
        m_watchdog->stop();
    }
}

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
    QString text;
    if (m_session) {
        const std::size_t count = m_session->server.clients();
        QStringList fronts;
        if (m_session->scpi)
            fronts << listenText(*m_session->scpi, m_session->server.scpiPort()) +
                          QStringLiteral(" (SCPI)");
        if (m_session->modbus)
            fronts << listenText(*m_session->modbus, m_session->server.modbusPort()) +
                          QStringLiteral(" (Modbus TCP)");
        text = QStringLiteral("%1 client%2 on %3%4")
                   .arg(count)
                   .arg(count == 1 ? "" : "s")
                   .arg(fronts.join(QStringLiteral(", ")))
                   .arg(m_settings.allowWrites ? "; writes allowed" : "");
        if (!m_note.isEmpty())
            text += QStringLiteral("; ") + m_note;
    } else if (!m_settings.on) {
        text = QStringLiteral("off");
    } else if (!m_problem.isEmpty()) {
        text = QStringLiteral("not served: ") + m_problem;
    } else {
        text = QStringLiteral("served while the port is open");
    }
    m_line->setText(QString::fromLatin1(kLinePrefix) + text);
}
