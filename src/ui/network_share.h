#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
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
    QPushButton* networkButton() const { return m_button; }

    void onOpenChanged(bool open) override;

signals:
    void networkRequested();

private:
    struct Session;

    void start();
    void stop();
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
    // Sessions stopped while a request of theirs was still on the line; each goes when it ends.
    std::vector<std::unique_ptr<Session>> m_ending;
    QString m_problem;
    QString m_note; // the watchdog's last word
    bool m_told = false;
    QLabel* m_line = nullptr;
    QPushButton* m_button = nullptr;
    QTimer* m_watchdog = nullptr;
};
