#pragma once

#include "core/monitor/reading.h"

#include <cstdint>

// The extremes and the time-weighted mean of one quantity.
struct QuantityStats {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
};

// Energy (Wh) and charge (Ah) delivered, and the statistics of V, I and P, over the readings of a
// monitor run since it began or since the last reset.
//
// Integration is by the trapezoid rule between consecutive readings: the readings are samples of
// a quantity that changes smoothly between them (a battery's taper, a ramp), for which the
// trapezoid is exact where the change is linear, while a left or right sum is off by half of the
// change in every interval. A step between two readings is split evenly between them, which is
// the best estimate the readings allow.
//
// Readings further apart than kGapIntervals poll intervals are not joined: what happened between
// them is unknown, so that time is counted as unknown time (unknownSeconds(), gaps()), never
// estimated. A slow poll that makes the timer skip a tick still joins.
//
// The mean is time-weighted (the integral over the known time divided by that time), so a stretch
// polled at a slower interval counts for its duration and not for its number of readings. Min and
// max are over every reading.
//
// A plain object read by whoever needs the totals: the Monitor tab, the CSV recorder, tavrin-cli,
// a sequence's stop condition.
class EnergyMeter {
public:
    static constexpr double kGapIntervals = 3.5;

    // The poll interval in seconds; readings further apart than kGapIntervals of it (of the
    // larger of the old and the new one, across a change) are not joined.
    void setInterval(double seconds);
    double interval() const { return m_interval; }

    // Adds a reading; one whose time lies before the last one's, or whose values are not finite,
    // is ignored and false is returned.
    bool add(const Reading& reading);
    // Forgets everything: the totals count again from the next reading. `wall` and `seconds` (on
    // the monitor clock) are when the reset was asked, shown to the operator.
    void reset(WallTime wall, double seconds);

    double energyWh() const { return m_wattSeconds / 3600.0; }
    double chargeAh() const { return m_ampSeconds / 3600.0; }
    // Seconds integrated, and seconds between readings too far apart to join.
    double knownSeconds() const { return m_knownSeconds; }
    double unknownSeconds() const { return m_unknownSeconds; }
    std::uint64_t gaps() const { return m_gaps; }
    std::uint64_t readings() const { return m_readings; }

    // Meaningful once readings() > 0. With one reading only, the mean is its value.
    QuantityStats volts() const { return statsOf(m_volts); }
    QuantityStats amps() const { return statsOf(m_amps); }
    QuantityStats watts() const { return statsOf(m_watts); }

    bool wasReset() const { return m_wasReset; }
    WallTime resetWallTime() const { return m_resetWall; }
    double resetSeconds() const { return m_resetSeconds; }

private:
    struct Accumulated {
        double min = 0.0;
        double max = 0.0;
        double integral = 0.0; // value times seconds, over the known time
        double last = 0.0;
    };

    void accumulate(Accumulated& into, double value, double dt) const;
    QuantityStats statsOf(const Accumulated& quantity) const;

    double m_interval = 1.0;
    double m_intervalBefore = 1.0; // in effect when the last reading came
    Accumulated m_volts;
    Accumulated m_amps;
    Accumulated m_watts;
    double m_wattSeconds = 0.0;
    double m_ampSeconds = 0.0;
    double m_knownSeconds = 0.0;
    double m_unknownSeconds = 0.0;
    std::uint64_t m_gaps = 0;
    std::uint64_t m_readings = 0;
    double m_lastSeconds = 0.0;
    bool m_wasReset = false;
    WallTime m_resetWall{};
    double m_resetSeconds = 0.0;
};
