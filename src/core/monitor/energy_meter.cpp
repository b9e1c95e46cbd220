/*
 * Integrates power and current over the time between readings and keeps the minimum, maximum, mean
 * and last value of each quantity. add() joins a reading to the one before, or counts a gap when
 * they lie too far apart; statsOf() divides the integrals by the joined time alone.
 */
#include "core/monitor/energy_meter.h"

#include <algorithm>
#include <cmath>

void EnergyMeter::setInterval(double seconds) {
    // Written as a negation so that NaN is refused too.
    if (!(seconds > 0.0) || !std::isfinite(seconds))
        return;
    m_interval = seconds;
    if (m_readings == 0)
        m_intervalBefore = seconds;
}

bool EnergyMeter::add(const Reading& reading) {
    const double t = reading.monotonicSeconds;
    if (!std::isfinite(t) || !std::isfinite(reading.volts) || !std::isfinite(reading.amps) ||
        !std::isfinite(reading.watts))
        return false;
    // An equal time is accepted: it adds no energy but still updates the extremes and last values.
    if (m_readings > 0 && t < m_lastSeconds)
        return false;
    if (m_readings == 0) {
        m_volts = {reading.volts, reading.volts, 0.0, reading.volts};
        m_amps = {reading.amps, reading.amps, 0.0, reading.amps};
        m_watts = {reading.watts, reading.watts, 0.0, reading.watts};
    } else {
        const double dt = t - m_lastSeconds;
        // The longer of the interval now and the one at the previous reading, so that shortening
        // the interval does not make the step already under way a gap.
        const double limit = kGapIntervals * std::max(m_interval, m_intervalBefore);
        const bool joined = dt <= limit;
        if (joined) {
            // The trapezoid rule: 10 W and then 14 W, 0.5 s apart, add 6 Ws. This must run before
            // accumulate(), which overwrites the last value.
            m_wattSeconds += (m_watts.last + reading.watts) / 2.0 * dt;
            m_ampSeconds += (m_amps.last + reading.amps) / 2.0 * dt;
            m_knownSeconds += dt;
        } else {
            m_unknownSeconds += dt;
            ++m_gaps;
        }
        // Across a gap the weight is 0: the extremes and last value move on, the integral does
        // not.
        const double weighted = joined ? dt : 0.0;
        accumulate(m_volts, reading.volts, weighted);
        accumulate(m_amps, reading.amps, weighted);
        accumulate(m_watts, reading.watts, weighted);
    }
    m_lastSeconds = t;
    m_intervalBefore = m_interval;
    ++m_readings;
    return true;
}

void EnergyMeter::accumulate(Accumulated& into, double value, double dt) const {
    into.min = std::min(into.min, value);
    into.max = std::max(into.max, value);
    into.integral += (into.last + value) / 2.0 * dt;
    into.last = value;
}

QuantityStats EnergyMeter::statsOf(const Accumulated& quantity) const {
    QuantityStats stats{quantity.min, quantity.max, quantity.last};
    // A single reading has no joined time, and dividing by it would be a division by zero.
    if (m_knownSeconds > 0.0)
        stats.mean = quantity.integral / m_knownSeconds;
    return stats;
}

void EnergyMeter::reset(WallTime wall, double seconds) {
    const double interval = m_interval;
    *this = EnergyMeter{};
    m_interval = interval;
    m_intervalBefore = interval;
    m_wasReset = true;
    m_resetWall = wall;
    m_resetSeconds = seconds;
}
