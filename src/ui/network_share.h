#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/monitor/reading.h"
#include "core/net/share_config.h"
#include "core/protocol/supply_protocol.h"
#include "core/safety/envelope.h"
#include "core/settings/network_settings.h"
#include "ui/monitor_page.h"

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

// The program's port shared on the network: while the "Network" setting is on and the port is
// open, the SCPI-style socket and Modbus TCP are served as `tavrin-cli serve` serves them (the
// same rules, the same limits), through the exchange queue the windows use. The row shows what
// is served and to how many clients, and holds the "Network..." button.
//
// The Monitor's readings go to the engines a lab runs, as serve's do: a Prometheus scrape
// endpoint and an MQTT broker, fed with every reading of the Monitor's polls (takeReading). Both
// run while the setting is on, from the first opening of a port on, and outlive its closing, so
// that a scrape then tells the link is down; a port of another name serves them anew under its
// labels. A scrape never waits for the supply: it is answered on the metrics thread from the
// last snapshot. With writes allowed, commands over MQTT take the fronts' path: the envelope,
// then the inbox and the exchange queue.
//
// The network threads hand requests to an inbox whose wake queues a call to this object, so the
// requests are carried out on the UI thread, one at a time, without polling. A change of the
// setting, the command set or the limits serves anew; a port that cannot be listened on is told
// once, until the setting changes.
class NetworkShare : public QWidget, public LinkObserver {
    Q_OBJECT
public:
    using Protocol = MonitorProtocol;
    using ProtocolSource = std::function<Protocol()>;

    NetworkShare(SupplyLink& link, ExchangeQueue& exchanges, ProtocolSource protocol,
                 const Envelope& envelope, QWidget* parent = nullptr);
    ~NetworkShare() override;

    // The setting; serves anew with it.
    void apply(const NetworkSettings& settings);
    const NetworkSettings& settings() const { return m_settings; }
    // The command set or the limits changed: what is served goes and comes back with them.
    void restart();

    bool serving() const;
    std::size_t clients() const;
    // The ports bound (0 while not served).
    std::uint16_t scpiPort() const;
    std::uint16_t modbusPort() const;
    QString text() const;
    // The last thing the share had to say (a refused command, a client refused...).
    QString lastLogLine() const;
    QPushButton* networkButton() const { return m_button; }

    // A reading of the Monitor's polls, the setpoints known as it came and the poll interval; a
    // poll that gave none.
    void takeReading(const Reading& reading, double intervalSeconds, std::optional<double> setVolts,
                     std::optional<double> setAmps);
    void takeMiss();
    // Whether the readings are served or published, the metrics port bound (0: none), whether
    // the MQTT broker is connected.
    bool publishing() const { return m_bench != nullptr; }
    std::uint16_t metricsPort() const;
    bool mqttConnected() const;

    void onOpenChanged(bool open) override;

signals:
    void networkRequested();

private:
    struct Session;
    struct Bench;

    void start();
    void stop();
    // The readings' engines, for the port the link was last opened by; none before the first.
    void startBench();
    void stopBench();
    void carryOut(const std::string& what, const std::string& payload, bool retained);
    void logLine(const QString& line);
    // Starts the next request, and sets the watchdog's timer.
    void pump();
    void showStatus();
    void tellOnce(const QString& problem);

    SupplyLink& m_link;
    ExchangeQueue& m_exchanges;
    ProtocolSource m_protocol;
    const Envelope& m_envelope;
    NetworkSettings m_settings;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Bench> m_bench;
    QString m_benchProblem;
    bool m_fronts = true; // SCPI or Modbus TCP is asked for
    // Which bench a command over MQTT came through: one from a bench gone is dropped.
    std::uint64_t m_benchNumber = 0;
    // Sessions stopped while a request of theirs was still on the line; each goes when it ends.
    std::vector<std::unique_ptr<Session>> m_ending;
    QString m_problem;
    QString m_note; // the watchdog's last word
    bool m_told = false;
    QLabel* m_line = nullptr;
    QPushButton* m_button = nullptr;
    QTimer* m_watchdog = nullptr;
};
