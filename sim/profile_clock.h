#pragma once

#include <chrono>

// The load profile's time: real time since start-up, scaled (--time-scale), so that a
// benchmark can run an hour of a profile in a minute. Only the profile sees it; the
// serial timing of frames and replies stays real.
class ProfileClock {
public:
    using Clock = std::chrono::steady_clock;

    ProfileClock(Clock::time_point start, double scale);

    // Profile seconds at a real moment; 0 before the start.
    double secondsAt(Clock::time_point now) const;
    double scale() const { return m_scale; }

private:
    Clock::time_point m_start;
    double m_scale;
};
