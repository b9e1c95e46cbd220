#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/link/supply_state.h"
#include "core/protocol/supply_protocol.h"
#include "ui/monitor_page.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

// The "Supply" line and the "Limits..." button. Each time the port opens (the operator's "Open
// SerialPort" or the reopen when the supply is plugged back in) the line reads what the supply
// holds, through the exchange queue and without writing anything, and shows it, saying where it
// differs from the main window's edits. A supply that does not answer leaves it "not read".
class SupplyStateRow : public QWidget, public LinkObserver {
    Q_OBJECT
public:
    // The command set to read in, or why there is none.
    using Protocol = MonitorProtocol;
    using ProtocolSource = std::function<Protocol()>;
    // The values the edits show (nothing for an edit that shows no number).
    using ShownSetpoints = std::function<std::array<std::optional<float>, 4>()>;

    SupplyStateRow(SupplyLink& link, ExchangeQueue& exchanges, ProtocolSource protocol,
                   ShownSetpoints shown, QWidget* parent = nullptr);
    ~SupplyStateRow() override;

    // The state's own queries wait as long as the Monitor's: a supply answers in milliseconds.
    static constexpr QueryTiming kDefaultTiming{std::chrono::milliseconds(500),
                                                std::chrono::milliseconds(100)};

    // Reads the supply's state now (as after an open).
    void readState();
    // How long the next reads wait for each answer. The first read after an open also waits that
    // long for a quiet line, so a test whose peer never answers shortens it rather than wait
    // for nothing at every open.
    void setTiming(const QueryTiming& timing) { m_timing = timing; }
    QString text() const;
    const SupplyState& state() const { return m_state; }
    QPushButton* limitsButton() const { return m_limitsButton; }

    void onOpenChanged(bool open) override;

signals:
    void limitsRequested();
    // A read ended, read or not.
    void stateRead();

private:
    void showLine(const QString& text);

    SupplyLink& m_link;
    ExchangeQueue& m_exchanges;
    ProtocolSource m_protocol;
    ShownSetpoints m_shown;
    SupplyState m_state;
    QueryTiming m_timing = kDefaultTiming;
    // Each read counts; the answer of one that a newer read replaced is not shown.
    unsigned m_readNumber = 0;
    QLabel* m_line = nullptr;
    QPushButton* m_limitsButton = nullptr;
};
