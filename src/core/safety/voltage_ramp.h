#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// Plans the setpoints that take the supply's voltage from where it stands to a new value no faster
// than the operator's RAMP allows. Pure: the caller passes the time (seconds on a monotonic clock)
// and writes the values it is given.
//
// Values are counted in the setpoint's last digit (10 mV), so that steps never drift and the last
// one is the value asked, exactly. At most one value is due per step interval, and it lies at most
// RAMP x interval from the one before; when that is less than one digit, the allowance builds up
// over several intervals until a digit can be moved. A fraction of a digit left after a move is
// given up, so the ramp may run a little slower than RAMP, never faster. A late call moves no
// further than a punctual one would: a busy machine slows the ramp down and never steepens it.
class VoltageRamp {
public:
    // Five steps a second: a text set command takes about 12 ms at 9600 baud and a Modbus write
    // with its echo about 25 ms, so the line stays mostly free for the monitor's polls and the
    // operator, and the output still rises in steps small enough for a load (0.4 V at 2 V/s).
    static constexpr std::chrono::milliseconds kStepInterval{200};

    // voltsPerSecond 0 (or below): the value asked is the only step.
    explicit VoltageRamp(double voltsPerSecond);

    // Starts from `from` (the supply's present setpoint) towards `target`; the first step is due
    // at once. While a ramp runs, use retarget instead: it goes on from where the ramp stands.
    void start(float from, float target, double now);
    // A new value while the ramp runs: approached from the last value given, without a jump.
    void retarget(float target);
    // Gives up the ramp; the last value given stands.
    void stop() { m_running = false; }

    bool running() const { return m_running; }
    // The value due at `now`, or nothing (not due yet, or no ramp runs). The last value of a ramp
    // is its target; after it, running() is false.
    std::optional<float> next(double now);
    // When the next value is due (seconds on the caller's clock).
    double due() const { return m_due; }
    // The last value given (or the start, before the first).
    float standing() const { return valueOf(m_position); }
    float target() const { return valueOf(m_target); }
    double voltsPerSecond() const { return m_voltsPerSecond; }

private:
    static std::int64_t digitsOf(float volts);
    static float valueOf(std::int64_t digits);

    double m_voltsPerSecond;
    double m_digitsPerStep; // 0: no limit
    bool m_running = false;
    std::int64_t m_position = 0;
    std::int64_t m_target = 0;
    double m_allowance = 0.0; // digits that may be moved at the next due step
    double m_due = 0.0;
};
