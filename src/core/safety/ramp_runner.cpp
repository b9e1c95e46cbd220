/*
 * Steps the voltage setpoint to a target over time. request checks the target and queries the
 * setpoint held, onStartRead plans the ramp from the answer, and onTimer writes a step and has
 * scheduleNext arm the timer for the next. This goes on until VoltageRamp is no longer running or
 * stop is called. m_readingStart and m_ramp together tell which phase it is in, and the query's
 * callback reaches the runner through m_self.
 */
#include "core/safety/ramp_runner.h"

#include "core/protocol/setpoint.h"
#include "core/protocol/text_commands.h"

#include <cmath>

namespace {

std::string describeQueryFailure(const QueryResult& result) {
    std::string text = result.detail;
    if (!result.request.empty())
        text += " (" + result.request + ")";
    return text;
}

} // namespace

RampRunner::RampRunner(SupplyLink& link, ExchangeQueue& queue, RampTimer& timer,
                       const MonitorClock& clock)
    : m_link(link), m_queue(queue), m_timer(timer), m_clock(clock),
      m_self(std::make_shared<RampRunner*>(this)) {
    m_link.addObserver(this);
}

// The cell is nulled first so that a query still queued finds no runner, and the timer is stopped
// so that it does not call a runner that is gone.
RampRunner::~RampRunner() {
    *m_self = nullptr;
    m_timer.stopRampTimer();
    m_link.removeObserver(this);
}

bool RampRunner::request(Request request) {
    // Checked before m_request is replaced, so a refused target leaves a ramp already running as
    // it was.
    if (const auto refusal = envelopeRefusal(request.envelope, Setpoint::Voltage, request.target)) {
        if (request.problem)
            request.problem(*refusal);
        return false;
    }
    if (!m_link.isOpen()) {
        if (request.problem)
            request.problem("the port is closed; nothing was sent");
        return false;
    }
    const bool running = active();
    const float target = request.target;
    // Replaced even in mid-ramp: later steps are judged by the new envelope and written through
    // the new callback. While the start is still being read, onStartRead picks up the new target
    // from here.
    m_request = std::move(request);
    if (running) {
        // The ramp goes on from where it stands (or, while the start is read, from the start).
        if (m_ramp && m_ramp->running())
            m_ramp->retarget(target);
        return true;
    }
    // Drops a finished ramp, so that m_ramp stays empty if the start cannot be read.
    m_ramp.reset();
    m_readingStart = true;
    std::weak_ptr<RampRunner*> self = m_self;
    runQuery(m_queue, m_request.protocol, SupplyQuantity::VoltageSet, m_request.timing,
             [self](const QueryResult& result) {
                 if (const auto alive = self.lock(); alive && *alive)
                     (*alive)->onStartRead(result);
             });
    return true;
}

void RampRunner::onStartRead(const QueryResult& result) {
    if (!m_readingStart)
        return; // stopped meanwhile
    m_readingStart = false;
    // Without a known start there is nothing to step from, so the request ends here and active()
    // is false again.
    if (result.outcome != QueryOutcome::Value) {
        if (m_request.problem)
            m_request.problem("the voltage setpoint the supply holds could not be read (" +
                              describeQueryFailure(result) + "), so no ramp can start from it; " +
                              "nothing was sent");
        return;
    }
    m_ramp.emplace(m_request.envelope.rampVoltsPerSecond);
    m_ramp->start(static_cast<float>(result.number), m_request.target, m_clock.monotonicSeconds());
    // The first step goes out from the owner's loop, never from inside the query's completion.
    m_timer.startRampTimer(std::chrono::milliseconds(0));
}

void RampRunner::onTimer() {
    if (!m_ramp || !m_ramp->running())
        return;
    // Taken before next(), which may move the ramp on; it is what tells a rising step from a
    // falling one.
    const float before = m_ramp->standing();
    const std::optional<float> value = m_ramp->next(m_clock.monotonicSeconds());
    // No value means that no step is due yet; the timer is simply armed again.
    if (value) {
        // With the supply at 12.00, a limit of 10.00 and a target of 5.00, a step to 11.50 is
        // still above the limit but goes out because it lowers the voltage.
        if (*value > before) {
            if (const auto refusal =
                    envelopeRefusal(m_request.envelope, Setpoint::Voltage, *value)) {
                m_ramp->stop();
                if (m_request.problem)
                    m_request.problem(*refusal);
                return;
            }
        }
        const std::u16string text = formatSetpointValue(*value, kVoltageDecimals);
        // A missing or failed write ends the ramp before m_lastWritten changes, so that still
        // holds the last step that went out.
        if (!m_request.write || !m_request.write(*value, text)) {
            m_ramp->stop();
            return;
        }
        m_lastWritten = *value;
    }
    scheduleNext();
}

void RampRunner::scheduleNext() {
    if (!m_ramp || !m_ramp->running())
        return;
    const double wait = m_ramp->due() - m_clock.monotonicSeconds();
    // Rounded up so that the timer does not fire before the step is due: 0.0123 s becomes 13 ms,
    // where 12 would wake too early. A step already due gets 0.
    const auto ms = std::chrono::milliseconds(
        wait <= 0.0 ? 0 : static_cast<long long>(std::ceil(wait * 1000.0)));
    m_timer.startRampTimer(ms);
}

void RampRunner::stop() {
    // Makes onStartRead ignore an answer that arrives after the stop, as the query itself is not
    // withdrawn.
    m_readingStart = false;
    if (m_ramp)
        m_ramp->stop();
    m_timer.stopRampTimer();
}
