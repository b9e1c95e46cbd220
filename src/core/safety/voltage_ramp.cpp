#include "core/safety/voltage_ramp.h"

#include "core/protocol/text_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double kDigitsPerVolt = 100.0; // kVoltageDecimals
static_assert(kVoltageDecimals == 2, "the ramp counts in the voltage setpoint's last digit");

// Rounding error of the allowance: a whole digit that is owed must not be lost to it.
constexpr double kAllowanceSlack = 1e-9;
// A call this close before the due moment counts as on time: a timer rounded to whole
// milliseconds must not cost a whole interval.
constexpr double kDueSlackSeconds = 0.001;

} // namespace

VoltageRamp::VoltageRamp(double voltsPerSecond)
    : m_voltsPerSecond(voltsPerSecond > 0.0 ? voltsPerSecond : 0.0),
      m_digitsPerStep(m_voltsPerSecond * kDigitsPerVolt *
                      std::chrono::duration<double>(kStepInterval).count()) {}

std::int64_t VoltageRamp::digitsOf(float volts) {
    return std::llround(static_cast<double>(volts) * kDigitsPerVolt);
}

float VoltageRamp::valueOf(std::int64_t digits) {
    return static_cast<float>(static_cast<double>(digits) / kDigitsPerVolt);
}

void VoltageRamp::start(float from, float target, double now) {
    m_position = digitsOf(from);
    m_target = digitsOf(target);
    m_allowance = 0.0;
    m_due = now;
    m_running = true;
}

void VoltageRamp::retarget(float target) {
    if (!m_running) {
        // Nothing runs: the new value starts from the last one given.
        m_running = true;
        m_allowance = 0.0;
    }
    m_target = digitsOf(target);
}

std::optional<float> VoltageRamp::next(double now) {
    if (!m_running || now + kDueSlackSeconds < m_due)
        return std::nullopt;
    m_due = now + std::chrono::duration<double>(kStepInterval).count();
    const std::int64_t remaining = m_target - m_position;
    const std::int64_t distance = remaining < 0 ? -remaining : remaining;
    std::int64_t move = distance;
    if (m_digitsPerStep > 0.0) {
        m_allowance += m_digitsPerStep;
        const auto allowed = static_cast<std::int64_t>(std::floor(m_allowance + kAllowanceSlack));
        if (allowed < move)
            move = allowed;
    }
    if (move == 0 && distance > 0)
        return std::nullopt; // the allowance builds up
    // What is left of the allowance after a move is given up: two values written are never
    // further apart than RAMP allows over the time between them.
    m_allowance = 0.0;
    m_position += remaining < 0 ? -move : move;
    if (m_position == m_target)
        m_running = false;
    return valueOf(m_position);
}
