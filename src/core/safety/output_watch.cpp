/*
 * Follows one on-spell of the output at a time. A spell starts with the first reading that is not
 * Off and ends with the next Off reading, which clears all its state. outputSwitched adds what
 * readings cannot show: when the on was written, and whether an off was. The first breach of
 * ONTIME or POWER sets m_tripped and yields the event; later readings in that spell only ask for
 * the off again.
 */
#include "core/safety/output_watch.h"

#include "core/protocol/text_commands.h"
#include "core/text/number_text.h"

#include <cmath>

namespace {

constexpr int kPowerDecimals1 = 1;

std::string readingText(const Reading& reading) {
    return fixedText(reading.volts, kVoltageDecimals) + " V " +
           fixedText(reading.amps, kCurrentDecimals) + " A " +
           fixedText(reading.watts, kPowerDecimals) + " W " + std::string(modeName(reading.mode));
}

// Rounds down so that the time shown is never longer than the time passed: 10.9 gives "10 s".
std::string secondsText(double seconds) {
    return fixedText(std::floor(seconds), 0) + " s";
}

} // namespace

std::string_view eventName(OutputEvent::Kind kind) {
    switch (kind) {
    case OutputEvent::Kind::OnTime:
        return "ontime";
    case OutputEvent::Kind::Power:
        return "power";
    case OutputEvent::Kind::WentOff:
        break;
    }
    return "off";
}

std::string describeEvent(const OutputEvent& event) {
    std::string line = event.what;
    if (!event.cause.empty())
        line += " (" + event.cause + ")";
    return line + "; last reading " + readingText(event.last);
}

OutputWatch::OutputWatch(const Envelope& envelope) : m_envelope(envelope) {}

void OutputWatch::outputSwitched(bool on, double monotonicSeconds) {
    if (on) {
        // An on cancels an earlier off, so if the output then goes off unasked it is reported
        // again.
        m_offWritten = false;
        // Only the first on of a spell sets the start; writing it again while the output is on
        // does not restart ONTIME.
        if (!m_onSince && !m_switchedOnAt)
            m_switchedOnAt = monotonicSeconds;
    } else {
        m_offWritten = true;
    }
}

OutputWatch::Verdict OutputWatch::onReading(const Reading& reading) {
    Verdict verdict;
    const double now = reading.monotonicSeconds;
    if (reading.mode == SupplyMode::Off) {
        // Needs an earlier reading with the output on, so a supply that is off when reading begins
        // raises no event.
        if (m_lastOn && !m_offWritten) {
            OutputEvent event;
            event.kind = OutputEvent::Kind::WentOff;
            event.time = reading.wallTime;
            event.last = *m_lastOn;
            event.what = "output went off by itself";
            verdict.event = event;
            verdict.askCause = true;
        }
        m_onSince.reset();
        // An on command followed by a reading that still shows Off loses its time; the spell then
        // counts from the first reading with the output on.
        m_switchedOnAt.reset();
        m_lastOn.reset();
        m_offWritten = false;
        m_tripped = false;
        return verdict;
    }

    // Counts from the command when there was one: written at 100.0 and first seen on at 100.8, the
    // spell starts at 100.0. A command time later than the reading cannot have caused it, so the
    // reading's own time is used.
    if (!m_onSince)
        m_onSince = m_switchedOnAt && *m_switchedOnAt <= now ? *m_switchedOnAt : now;
    m_switchedOnAt.reset();
    m_lastOn = reading;
    if (m_tripped) {
        // Switched off already and still on: the command may have been lost, so it goes again.
        verdict.switchOff = true;
        return verdict;
    }
    const double onFor = now - *m_onSince;
    OutputEvent event;
    event.time = reading.wallTime;
    event.last = reading;
    // With ONTIME 10 and a start at 100.0, the reading at 110.0 trips, as the limit itself counts.
    // POWER trips only above its value. When both are exceeded, the event names ONTIME.
    if (m_envelope.onTimeSeconds > 0.0 && onFor >= m_envelope.onTimeSeconds) {
        event.kind = OutputEvent::Kind::OnTime;
        event.what = "output switched off: on for " + secondsText(onFor) + ", ONTIME is " +
                     secondsText(m_envelope.onTimeSeconds);
    } else if (m_envelope.powerWatts && reading.watts > *m_envelope.powerWatts) {
        event.kind = OutputEvent::Kind::Power;
        event.what = "output switched off: " + fixedText(reading.watts, kPowerDecimals) +
                     " W measured, POWER is " + fixedText(*m_envelope.powerWatts, kPowerDecimals1) +
                     " W";
    } else {
        return verdict;
    }
    // Keeps the event to one per spell; only an Off reading clears it.
    m_tripped = true;
    verdict.switchOff = true;
    verdict.event = event;
    return verdict;
}
