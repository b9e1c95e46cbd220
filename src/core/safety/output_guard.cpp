/*
 * Joins OutputWatch to the live link: bytes sent arrive through onSent, readings through
 * onReading, and a verdict becomes an off command, a report, or a question to the supply.
 * Questions finish later, on the exchange queue. Their callbacks therefore share ownership of the
 * event and reach the guard only through a weak pointer to m_self. An event that needs a cause is
 * reported once the answer, or the failure to get one, is known.
 */
#include "core/safety/output_guard.h"

#include "core/link/supply_exchanges.h"
#include "core/protocol/modbus_frame.h"
#include "core/protocol/supply_registers.h"
#include "core/safety/output_off.h"

#include <string>

namespace {

// With a trip and both protections on, this gives "the supply reports a protection trip; OVP and
// OCP on". Without a trip the protections are left out, since being on explains nothing, and the
// external input is named if it is enabled.
std::string statusCause(const SupplyStatus& status) {
    std::string protections;
    if (status.ovpOn)
        protections += "OVP";
    if (status.ocpOn)
        protections += protections.empty() ? "OCP" : " and OCP";
    if (status.tripped)
        return "the supply reports a protection trip" +
               (protections.empty() ? std::string() : "; " + protections + " on");
    std::string cause = "the supply reports no protection trip";
    if (status.external)
        cause += "; its external on/off input is enabled";
    return cause;
}

} // namespace

OutputGuard::OutputGuard(SupplyLink& link, ExchangeQueue& queue, const MonitorClock& clock,
                         const Envelope& envelope, Report report)
    : m_link(link), m_queue(queue), m_clock(clock), m_watch(envelope), m_report(std::move(report)),
      m_self(std::make_shared<OutputGuard*>(this)) {
    // Done last, when every member is ready, because onSent can be called from here on.
    m_link.addObserver(this);
}

// Nulling the shared cell covers a callback that has already locked it; one that runs after the
// cell is gone fails to lock. That is why the callbacks test both.
OutputGuard::~OutputGuard() {
    *m_self = nullptr;
    m_link.removeObserver(this);
}

void OutputGuard::onSent(std::span<const std::uint8_t> bytes) {
    // The guard's own off command is heard here too, so the Off reading that follows it is not
    // taken for the output going off by itself.
    if (const std::optional<bool> on = outputSwitchIn(bytes))
        m_watch.outputSwitched(*on, m_clock.monotonicSeconds());
}

void OutputGuard::onReading(const Reading& reading) {
    const OutputWatch::Verdict verdict = m_watch.onReading(reading);
    // The off goes out before anything is reported. The count includes repeats: an off that has to
    // be written three times in one trip adds 3.
    if (verdict.switchOff && m_queue.send(outputOffBytes(m_protocol)))
        ++m_offsWritten;
    // A repeated off carries no event, so the operator hears of each trip once.
    if (!verdict.event)
        return;
    if (verdict.askCause)
        askCause(*verdict.event);
    else if (m_report)
        m_report(*verdict.event);
}

void OutputGuard::askCause(const OutputEvent& event) {
    // The verdict that holds the event is gone by the time the answer comes, so the callbacks keep
    // their own copy alive.
    auto pending = std::make_shared<OutputEvent>(event);
    std::weak_ptr<OutputGuard*> self = m_self;
    if (m_protocol.protocol == SupplyProtocol::Modbus) {
        askModbusCoil(kCoilOvpOn, pending, {});
        return;
    }
    // A failed query still leads to a report, with the failure as the cause, so the event is not
    // lost.
    runQuery(m_queue, m_protocol, SupplyQuantity::Status, m_timing,
             [self, pending](const QueryResult& result) {
                 const auto alive = self.lock();
                 if (!alive || !*alive)
                     return;
                 pending->cause = result.outcome == QueryOutcome::Value
                                      ? statusCause(result.status)
                                      : "the supply's status could not be read: " + result.detail;
                 if ((*alive)->m_report)
                     (*alive)->m_report(*pending);
             });
}

// Over Modbus the supply tells which protections are on (coils 0006H and 0007H), not whether one
// tripped: both are asked, one after the other.
void OutputGuard::askModbusCoil(std::uint16_t coil, std::shared_ptr<OutputEvent> event,
                                std::string found) {
    // Called first for the OVP coil with found empty; its answer starts the second call, for the
    // OCP coil, which hands on the same event and what was found so far.
    std::weak_ptr<OutputGuard*> self = m_self;
    const ModbusFrame request = buildReadCoils(m_protocol.slave, coil);
    const bool submitted = m_queue.submit(modbusExchange(
        request, m_timing.replyTimeout,
        [self, coil, event, found](const ModbusAnswer& answer) mutable {
            const auto alive = self.lock();
            if (!alive || !*alive)
                return;
            OutputGuard& guard = **alive;
            // The test for empty data also protects the front() call below.
            const bool valid = answer.end == ModbusAnswer::End::Replied &&
                               answer.check.state == ModbusReplyState::Valid &&
                               !answer.check.data.empty();
            if (!valid) {
                // Ends the chain and reports at once. If the second coil fails, what the first one
                // told is dropped.
                event->cause = "the supply's protection coils could not be read";
            } else {
                // Modbus packs coils from the lowest bit up, so the one coil asked for is bit 0 of
                // the first data byte. Both coils on build up "OVP" and then "OVP and OCP".
                if ((answer.check.data.front() & 0x01) != 0)
                    found += std::string(found.empty() ? "" : " and ") +
                             (coil == kCoilOvpOn ? "OVP" : "OCP");
                if (coil == kCoilOvpOn) {
                    guard.askModbusCoil(kCoilOcpOn, event, found);
                    return;
                }
                event->cause = found.empty() ? "no protection of the supply is on"
                                             : found + " on; the supply does not say which tripped";
            }
            if (guard.m_report)
                guard.m_report(*event);
        }));
    // A refused question must still end in a report, or the operator would never hear that the
    // output went off.
    if (!submitted && m_report) {
        event->cause = "the port closed";
        m_report(*event);
    }
}
