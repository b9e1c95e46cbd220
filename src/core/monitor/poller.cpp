#include "core/monitor/poller.h"

#include <array>
#include <span>

namespace {

// The text command set answers the power itself; over Modbus it is volts times amperes, and
// reading the two again for it would only give a product of other moments.
constexpr std::array<SupplyQuantity, 4> kTextSteps = {SupplyQuantity::VoltageOut,
                                                      SupplyQuantity::CurrentOut,
                                                      SupplyQuantity::Power, SupplyQuantity::Mode};
constexpr std::array<SupplyQuantity, 3> kModbusSteps = {
    SupplyQuantity::VoltageOut, SupplyQuantity::CurrentOut, SupplyQuantity::Mode};

std::span<const SupplyQuantity> stepsOf(SupplyProtocol protocol) {
    if (protocol == SupplyProtocol::Text)
        return kTextSteps;
    return kModbusSteps;
}

} // namespace

std::string describeMiss(const PollMiss& miss) {
    return miss.request + ": " + miss.detail;
}

Poller::Poller(ExchangeQueue& queue, const PollSettings& settings, const MonitorClock& clock,
               PollListener& listener)
    : m_queue(queue), m_settings(settings), m_clock(clock), m_listener(listener),
      m_self(std::make_shared<Poller*>(this)) {}

Poller::~Poller() {
    *m_self = nullptr;
}

bool Poller::poll() {
    if (m_busy || m_stopped)
        return false;
    m_busy = true;
    m_step = 0;
    m_reading = Reading{};
    runStep();
    // A closed port fails the poll at once, with nothing sent.
    return m_busy;
}

void Poller::restart() {
    m_stopped = false;
    m_stopReason.clear();
    m_missesInARow = 0;
}

void Poller::runStep() {
    const SupplyQuantity quantity = stepsOf(m_settings.protocol.protocol)[m_step];
    std::weak_ptr<Poller*> self = m_self;
    runQuery(m_queue, m_settings.protocol, quantity, m_settings.timing,
             [self](const QueryResult& result) {
                 if (const auto poller = self.lock(); poller && *poller != nullptr)
                     (*poller)->onResult(result);
             });
}

void Poller::onResult(const QueryResult& result) {
    if (result.outcome != QueryOutcome::Value) {
        miss(result);
        return;
    }
    if (m_step == 0) {
        // The reading is timed by its first answer, not by the poll's start: the first poll after
        // an open, or one behind an operator's query, waits for a quiet line first, and a time
        // taken before that wait would credit the wait to the energy and the charge.
        m_reading.wallTime = m_clock.wallNow();
        m_reading.monotonicSeconds = m_clock.monotonicSeconds();
    }
    const auto steps = stepsOf(m_settings.protocol.protocol);
    switch (steps[m_step]) {
    case SupplyQuantity::VoltageOut:
        m_reading.volts = result.number;
        break;
    case SupplyQuantity::CurrentOut:
        m_reading.amps = result.number;
        break;
    case SupplyQuantity::Power:
        m_reading.watts = result.number;
        break;
    default:
        m_reading.mode = result.mode;
        break;
    }
    if (++m_step < steps.size()) {
        runStep();
        return;
    }
    if (m_settings.protocol.protocol == SupplyProtocol::Modbus)
        m_reading.watts = m_reading.volts * m_reading.amps;
    m_busy = false;
    m_missesInARow = 0;
    ++m_readings;
    m_listener.onReading(m_reading);
}

void Poller::miss(const QueryResult& result) {
    m_busy = false;
    ++m_missesInARow;
    if (result.outcome == QueryOutcome::NoAnswer)
        ++m_noAnswers;
    else if (result.outcome == QueryOutcome::InvalidReply)
        ++m_invalidReplies;
    const PollMiss missed{result.outcome, result.request, result.detail};
    m_listener.onMiss(missed, m_missesInARow);
    const bool portGone = result.outcome == QueryOutcome::PortClosed;
    if (!portGone && m_missesInARow < m_settings.missLimit)
        return;
    m_stopped = true;
    m_stopReason = describeMiss(missed);
    if (!portGone)
        m_stopReason += " (" + std::to_string(m_missesInARow) + " polls in a row)";
    m_listener.onStopped(missed);
}
