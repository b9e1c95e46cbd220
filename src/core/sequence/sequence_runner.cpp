/*
 * Drives a step file as a state machine that moves only when its owner calls in. enterStep()
 * announces a step and sends its writes, then leaves it in the ramping or the holding phase.
 * tick() writes ramp values as they fall due, turns a finished ramp into a hold and calls
 * advance() when the hold is over; onReading() can end a hold early. Setpoints pass through
 * write(), which judges them again, and every ending goes through finish(). A helper that returns
 * false has already ended the run, so its caller must return without touching the step or the
 * ramp.
 */
#include "core/sequence/sequence_runner.h"

#include "core/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A file with many steps of no time must not hold the owner's thread for ever in one tick.
constexpr int kMostStepsPerTick = 10000;
// A moment computed as a sum of seconds may miss the one it was meant to be by a rounding; a
// microsecond is far below any timing the supply can show.
constexpr double kSlack = 1e-6;

// Uses the largest unit that divides evenly: 7200 gives "2h", 5400 gives "90min" and 90 gives "90
// s".
std::string secondsText(double seconds) {
    if (seconds >= 3600.0 && std::fmod(seconds, 3600.0) == 0.0)
        return generalText(seconds / 3600.0) + "h";
    if (seconds >= 60.0 && std::fmod(seconds, 60.0) == 0.0)
        return generalText(seconds / 60.0) + "min";
    return generalText(seconds) + " s";
}

} // namespace

std::string_view sequenceEndName(SequenceEnd end) {
    switch (end) {
    case SequenceEnd::Completed:
        return "completed";
    case SequenceEnd::TimedOut:
        return "timed out";
    case SequenceEnd::Stopped:
        return "stopped";
    case SequenceEnd::LinkLost:
        return "link lost";
    case SequenceEnd::Refused:
        return "refused";
    }
    return "";
}

// The clock, the supply and the listener are kept by reference and must outlive the runner.
SequenceRunner::SequenceRunner(StepFile file, SequenceOptions options, const MonitorClock& clock,
                               SequenceSupply& supply, SequenceListener& listener)
    : m_file(std::move(file)), m_options(std::move(options)), m_clock(clock), m_supply(supply),
      m_listener(listener) {
    // A repeat count of zero or less becomes one pass, so a marker never shows fewer than one.
    m_options.repeat = std::max(1, m_options.repeat);
    m_meter.setInterval(m_options.readingInterval);
}

// Works once per runner, since an ended run does not return to Idle. True means the run began; it
// may already have ended by the time this returns, for instance on a refused first value.
bool SequenceRunner::start(float voltageNow) {
    if (m_state != State::Idle || m_file.steps.empty())
        return false;
    m_state = State::Running;
    // Must be set before enterStep(), which measures the first ramp from it.
    m_voltage = voltageNow;
    m_runStart = now();
    enterStep();
    tick();
    return true;
}

std::string SequenceRunner::describeStep(const SequenceStep& step) const {
    std::string text;
    const auto add = [&text](const std::string& part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    if (step.voltage)
        add(limitText(Setpoint::Voltage, *step.voltage));
    if (step.current)
        add(limitText(Setpoint::Current, *step.current));
    if (step.output != StepOutput::Unchanged)
        add(step.output == StepOutput::On ? "output on" : "output off");
    if (step.autoRamp)
        add("ramp at RAMP");
    else if (step.rampSeconds && *step.rampSeconds > 0.0)
        add("ramp " + secondsText(*step.rampSeconds));
    // A step with a condition must carry a timeout: it is read without a test here, in tick() and
    // in the time queries.
    if (step.until.kind != ConditionKind::None)
        add("until " + conditionText(step.until) + " (" + secondsText(*step.timeoutSeconds) +
            (step.nextOnTimeout ? ", then next)" : ")"));
    else
        add("hold " + secondsText(step.holdSeconds));
    return text;
}

void SequenceRunner::enterStep() {
    const SequenceStep& step = m_file.steps[m_index];
    const double at = now();
    m_stepStart = at;
    m_marker = SequenceMarker{};
    m_marker.step = static_cast<int>(m_index) + 1;
    m_marker.steps = static_cast<int>(m_file.steps.size());
    m_marker.line = step.line;
    m_marker.pass = m_pass + 1;
    m_marker.passes = m_options.repeat;
    if (const std::optional<std::size_t> group = m_file.groupStart[m_index]) {
        m_marker.groupPass = m_groupPass + 1;
        m_marker.groupPasses = m_file.steps[*group].groupRepeat;
    }
    m_marker.seconds = at - m_runStart;
    m_marker.set = describeStep(step);
    m_conditionMet = false;
    // The listener hears of the step before any of its writes, so the setpoints reported
    // afterwards belong to this marker.
    m_listener.onStep(m_marker);

    if (step.output == StepOutput::Off && !switchOutput(false))
        return;
    if (step.current && !write(Setpoint::Current, *step.current))
        return;
    const double rate = step.voltage ? rampRate(step, m_voltage) : 0.0;
    // A voltage equal to the one standing is not ramped. It is written once below and the hold
    // starts at once, whatever ramp time the step gives.
    const bool ramps = step.voltage && rate > 0.0 && *step.voltage != m_voltage;
    if (step.output == StepOutput::On && ramps && !switchOutput(true))
        return;
    if (ramps) {
        m_ramp.emplace(rate);
        m_ramp->start(m_voltage, *step.voltage, at);
        m_phase = Phase::Ramping;
        return; // tick() writes the ramp's steps
    }
    if (step.voltage && !write(Setpoint::Voltage, *step.voltage))
        return;
    if (step.output == StepOutput::On && !switchOutput(true))
        return;
    beginHold(at);
}

// Returns volts per second, or 0 for a change made at once. With a limit of 2 V/s, a step from 0
// to 12 V in 4 s asks for 3 V/s and is held to 2, so it takes about 6 s. A step that names no ramp
// also gets the limit as its rate; without a limit, an automatic ramp is made at once.
double SequenceRunner::rampRate(const SequenceStep& step, float from) const {
    const double limit = m_options.envelope.rampVoltsPerSecond;
    double rate = 0.0; // at once
    if (step.autoRamp) {
        rate = limit;
    } else if (step.rampSeconds && *step.rampSeconds > 0.0) {
        rate = std::fabs(static_cast<double>(*step.voltage - from)) / *step.rampSeconds;
    }
    // Never faster than the limits allow, whatever the file asks.
    if (limit > 0.0 && (rate <= 0.0 || rate > limit))
        rate = limit;
    return rate;
}

// Starts the hold's clock and an empty meter, so charge and energy conditions count from here and
// not from the ramp.
void SequenceRunner::beginHold(double at) {
    m_phase = Phase::Holding;
    m_conditionMet = false;
    m_ramp.reset();
    m_holdStart = at;
    m_meter.reset(m_clock.wallNow(), at);
}

void SequenceRunner::tick() {
    // Several short steps can pass in one call. The state is tested on each round because
    // advance() may end the run.
    for (int i = 0; i < kMostStepsPerTick && m_state == State::Running; ++i) {
        const double at = now();
        if (m_phase == Phase::Ramping) {
            if (const std::optional<float> value = m_ramp->next(at + kSlack)) {
                // A failed write has emptied m_ramp through finish(), so returning here keeps the
                // test below from reading a ramp that is gone.
                if (!write(Setpoint::Voltage, *value))
                    return;
            }
            if (m_ramp->running())
                return;
            beginHold(at);
            continue;
        }
        const SequenceStep& step = m_file.steps[m_index];
        const bool timed = step.until.kind == ConditionKind::None;
        // For a condition this is the moment its timeout runs out; for a plain step it is the end
        // of the hold.
        const double end = m_holdStart + (timed ? step.holdSeconds : *step.timeoutSeconds);
        if (!m_conditionMet && at + kSlack < end)
            return;
        // Reached with the condition unmet only once the time is up. A step marked nextOnTimeout
        // falls through and advances as if its condition had come.
        if (!m_conditionMet && !timed && !step.nextOnTimeout) {
            finish(SequenceEnd::TimedOut, "line " + std::to_string(step.line) + ": " +
                                              conditionText(step.until) + " did not come within " +
                                              secondsText(*step.timeoutSeconds));
            return;
        }
        // The owner ticks again when the writes have gone out.
        if (!m_supply.ready())
            return;
        advance();
    }
}

// Current and voltage must pass the threshold strictly, while charge and energy may just reach it:
// 2 Ah on the meter meets a condition of 2 Ah, but a reading of 2 A is not above 2 A.
bool SequenceRunner::conditionMet(const Reading& reading) const {
    const StepCondition& c = m_file.steps[m_index].until;
    switch (c.kind) {
    case ConditionKind::None:
        return false;
    case ConditionKind::CurrentBelow:
        return reading.amps < c.value;
    case ConditionKind::CurrentAbove:
        return reading.amps > c.value;
    case ConditionKind::VoltageBelow:
        return reading.volts < c.value;
    case ConditionKind::VoltageAbove:
        return reading.volts > c.value;
    case ConditionKind::ModeCc:
        return reading.mode == SupplyMode::ConstantCurrent;
    case ConditionKind::ModeCv:
        return reading.mode == SupplyMode::ConstantVoltage;
    case ConditionKind::ChargeAtLeast:
        return m_meter.chargeAh() >= c.value;
    case ConditionKind::EnergyAtLeast:
        return m_meter.energyWh() >= c.value;
    }
    return false;
}

// Readings count only while a running step holds and its condition is still open, so those from a
// ramp or a pause reach neither the meter nor the condition.
void SequenceRunner::onReading(const Reading& reading) {
    if (m_state != State::Running || m_phase != Phase::Holding || m_conditionMet)
        return;
    // A poll that began before the hold shows the supply before this step's setpoints.
    if (reading.monotonicSeconds < m_holdStart)
        return;
    // Added before the condition is judged, so that a charge or energy threshold sees this reading
    // too.
    m_meter.add(reading);
    if (m_file.steps[m_index].until.kind == ConditionKind::None || !conditionMet(reading))
        return;
    // Remembered, because tick() may have to wait for the supply's queue; the step then still
    // advances on a later tick, even if the next readings no longer meet the condition.
    m_conditionMet = true;
    tick();
}

void SequenceRunner::advance() {
    const SequenceStep& step = m_file.steps[m_index];
    const std::optional<std::size_t> group = m_file.groupStart[m_index];
    // m_groupPass counts finished passes from 0. With a repeat of 3 the jump back is taken at 0
    // and 1, and at 2 the run goes on past the group.
    if (step.groupEnd && group && m_groupPass + 1 < m_file.steps[*group].groupRepeat) {
        ++m_groupPass;
        m_index = *group;
        enterStep();
        return;
    }
    // Cleared on leaving, so the next group, or this one in the next pass of the list, starts from
    // its first pass.
    if (step.groupEnd)
        m_groupPass = 0;
    if (++m_index == m_file.steps.size()) {
        if (++m_pass >= m_options.repeat) {
            // Steps back onto the last step, so that stepIndex() and the lookups by m_index stay
            // in range after the end.
            m_index = m_file.steps.size() - 1;
            finish(SequenceEnd::Completed, "");
            return;
        }
        m_index = 0;
    }
    enterStep();
}

// Judges the value, queues it, then tells the listener. m_voltage changes only once the queue has
// taken the value, so it is the last voltage sent and the right start for the next ramp.
bool SequenceRunner::write(Setpoint setpoint, float value) {
    const SetpointFacts& facts = setpointFacts(setpoint);
    std::optional<std::string> refusal;
    if (value > facts.limit)
        refusal = limitText(setpoint, value) + " is above the supply's limit of " +
                  limitText(setpoint, facts.limit);
    else
        refusal = envelopeRefusal(m_options.envelope, setpoint, value);
    if (refusal) {
        finish(SequenceEnd::Refused,
               "line " + std::to_string(m_file.steps[m_index].line) + ": " + *refusal);
        return false;
    }
    if (!m_supply.writeSetpoint(setpoint, value)) {
        linkLost("the port closed");
        return false;
    }
    if (setpoint == Setpoint::Voltage)
        m_voltage = value;
    m_listener.onSetpoint(setpoint, value);
    return true;
}

bool SequenceRunner::switchOutput(bool on) {
    if (!m_supply.switchOutput(on)) {
        linkLost("the port closed");
        return false;
    }
    return true;
}

void SequenceRunner::pause() {
    if (m_state != State::Running)
        return;
    m_state = State::Paused;
    m_pausedAt = now();
}

void SequenceRunner::resume() {
    if (m_state != State::Paused)
        return;
    m_state = State::Running;
    const double at = now();
    // Moves the start forward by the length of the pause. A hold begun at 100 s, paused at 110 and
    // resumed at 150 now starts at 140, with 10 s still used up. m_runStart is not moved, so a
    // marker's seconds include pauses.
    m_holdStart += at - m_pausedAt;
    m_stepStart += at - m_pausedAt;
    if (m_phase == Phase::Ramping) {
        // From where the ramp stood, at the same rate, as if the pause had not been.
        const float standing = m_ramp->standing();
        // Read before emplace(), which destroys the old ramp.
        const float target = m_ramp->target();
        const double rate = m_ramp->voltsPerSecond();
        m_ramp.emplace(rate);
        m_ramp->start(standing, target, at);
    }
    tick();
}

void SequenceRunner::stop() {
    if (!running())
        return;
    finish(SequenceEnd::Stopped, "stopped at line " + std::to_string(m_file.steps[m_index].line));
}

// Does nothing once the run has ended, so the first ending and its message stand.
void SequenceRunner::linkLost(const std::string& why) {
    if (!running())
        return;
    finish(SequenceEnd::LinkLost, why);
}

void SequenceRunner::finish(SequenceEnd end, const std::string& message) {
    // The state and the end are stored before the supply and the listener are called, so onEnded()
    // can already read them and a stop() from there has no effect.
    m_state = State::Ended;
    m_end = end;
    m_endMessage = message;
    m_ramp.reset();
    // The result is ignored, as the run is over either way. A lost link skips the write.
    if (end != SequenceEnd::LinkLost && !m_options.keepAtEnd)
        m_supply.switchOutput(false);
    m_listener.onEnded(end, message);
}

std::optional<double> SequenceRunner::nextDue() const {
    if (m_state != State::Running)
        return std::nullopt;
    if (m_phase == Phase::Ramping)
        return m_ramp->due();
    // The condition has come but the supply was not ready for the next step, so a tick is wanted
    // at once.
    if (m_conditionMet)
        return now();
    const SequenceStep& step = m_file.steps[m_index];
    return m_holdStart +
           (step.until.kind == ConditionKind::None ? step.holdSeconds : *step.timeoutSeconds);
}

double SequenceRunner::secondsInStep() const {
    if (m_state == State::Idle)
        return 0.0;
    const double at = m_state == State::Paused ? m_pausedAt : now();
    return std::max(0.0, at - m_stepStart);
}

// While ramping, the rest of the ramp is added to the whole hold: 8 V to go at 2 V/s before a 10 s
// hold gives 14 s. While holding, it stays at 0 if the step waits past its end for the supply.
std::optional<double> SequenceRunner::secondsLeftInStep() const {
    if (!running())
        return std::nullopt;
    const SequenceStep& step = m_file.steps[m_index];
    const double hold =
        step.until.kind == ConditionKind::None ? step.holdSeconds : *step.timeoutSeconds;
    const double at = m_state == State::Paused ? m_pausedAt : now();
    if (m_phase == Phase::Ramping) {
        const double rate = m_ramp->voltsPerSecond();
        const double ramp =
            rate > 0.0
                ? std::fabs(static_cast<double>(m_ramp->target() - m_ramp->standing())) / rate
                : 0.0;
        return ramp + hold;
    }
    return std::max(0.0, m_holdStart + hold - at);
}

bool SequenceRunner::leftIsUpperBound() const {
    return m_file.steps[m_index].until.kind != ConditionKind::None;
}
