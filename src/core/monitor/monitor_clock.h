#pragma once

#include "core/text/local_time.h"

#include <chrono>

// Where the monitor takes its time from: the wall clock for the moment a reading is stamped with,
// a monotonic clock for the seconds between readings (which must not jump when the wall clock is
// set). Tests give their own.
class MonitorClock {
public:
    virtual WallTime wallNow() const = 0;
    // Seconds from an origin of the clock's choosing; never decreases.
    virtual double monotonicSeconds() const = 0;

protected:
    ~MonitorClock() = default;
};

// The system's clocks.
class SystemMonitorClock final : public MonitorClock {
public:
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    double monotonicSeconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
