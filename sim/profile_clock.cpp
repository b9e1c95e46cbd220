/*
 * Multiplies the time elapsed since start by the scale: at 60, two real seconds give 120.
 */
#include "sim/profile_clock.h"

ProfileClock::ProfileClock(Clock::time_point start, double scale)
    : m_start(start), m_scale(scale) {}

double ProfileClock::secondsAt(Clock::time_point now) const {
    if (now <= m_start)
        return 0.0;
    return std::chrono::duration<double>(now - m_start).count() * m_scale;
}
