#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/link/supply_query.h"
#include "core/monitor/monitor_clock.h"
#include "core/protocol/supply_protocol.h"
#include "core/safety/output_watch.h"

#include <functional>
#include <memory>

// Acts on OutputWatch's verdicts where the supply is being read (the Monitor tab, tavrin-cli
// monitor): fed the poller's readings, it writes the output-off command when ONTIME or POWER is
// exceeded, and asks the supply why when the output went off by itself (STATUS? in text: a
// protection trip or none; the protection coils over Modbus, which say which protections are on)
// before it reports the event. It hears every byte written to the supply, so that an off the
// operator or the program wrote is never taken for one the supply did by itself.
class OutputGuard : private LinkObserver {
public:
    using Report = std::function<void(const OutputEvent& event)>;

    OutputGuard(SupplyLink& link, ExchangeQueue& queue, const MonitorClock& clock,
                const Envelope& envelope, Report report);
    ~OutputGuard();
    OutputGuard(const OutputGuard&) = delete;
    OutputGuard& operator=(const OutputGuard&) = delete;

    // The command set the readings come in, and the one the off command and the questions use.
    void setProtocol(const ProtocolChoice& protocol) { m_protocol = protocol; }
    void setEnvelope(const Envelope& envelope) { m_watch.setEnvelope(envelope); }
    void setTiming(const QueryTiming& timing) { m_timing = timing; }

    void onReading(const Reading& reading);

    // Output-off commands this guard wrote.
    int offsWritten() const { return m_offsWritten; }

private:
    void onSent(std::span<const std::uint8_t> bytes) override;
    void askCause(const OutputEvent& event);
    void askModbusCoil(std::uint16_t coil, std::shared_ptr<OutputEvent> event, std::string found);

    SupplyLink& m_link;
    ExchangeQueue& m_queue;
    const MonitorClock& m_clock;
    OutputWatch m_watch;
    Report m_report;
    ProtocolChoice m_protocol;
    QueryTiming m_timing;
    int m_offsWritten = 0;
    std::shared_ptr<OutputGuard*> m_self;
};
