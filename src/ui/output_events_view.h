#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/link/supply_query.h"
#include "core/monitor/monitor_clock.h"
#include "core/safety/envelope.h"
#include "core/safety/output_guard.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QPlainTextEdit;

// The Monitor tab's list of what happened to the output while it was polled: ONTIME and POWER
// trips (the output switched off, and why) and an output that went off by itself, each with its
// time, its cause where the supply tells it and the last reading. It owns the watch (OutputGuard)
// and is fed the poller's readings.
class OutputEventsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLineLimit = 200;

    OutputEventsView(SupplyLink& link, ExchangeQueue& exchanges, QWidget* parent = nullptr);
    ~OutputEventsView() override;

    // Polling starts (again) in this command set: the watch goes on with the envelope in force
    // now.
    void watch(const ProtocolChoice& protocol, const QueryTiming& timing,
               const MonitorClock& clock);
    void onReading(const Reading& reading);
    // Where the watch takes the envelope from at each Start (no limits until one is given).
    void setEnvelopeSource(EnvelopeSource envelope) { m_envelope = std::move(envelope); }

    // The lines shown, oldest first.
    const QStringList& events() const { return m_events; }

signals:
    void eventShown(const QString& line);

private:
    void show(const OutputEvent& event);

    SupplyLink& m_link;
    ExchangeQueue& m_exchanges;
    EnvelopeSource m_envelope = [] { return Envelope{}; };
    std::unique_ptr<OutputGuard> m_guard;
    QPlainTextEdit* m_view = nullptr;
    QStringList m_events;
};
