/*
 * Walks the steps in file order and returns the first value that may not be sent, placed at its
 * line and column. Within a step the current is judged before the voltage, and the voltage before
 * the steepness of its ramp. The voltage last asked for is carried from step to step as the start
 * of the next ramp.
 */
#include "core/sequence/sequence_check.h"

#include "core/protocol/setpoint.h"
#include "core/text/number_text.h"

#include <cmath>

namespace {

// The supply's own limit is judged first, so a value that breaks both limits is reported against
// the supply. Nothing is returned when both accept it.
std::optional<std::string> refusalOf(const Envelope& envelope, Setpoint setpoint, float value) {
    const SetpointFacts& facts = setpointFacts(setpoint);
    if (value > facts.limit)
        return limitText(setpoint, value) + " is above the supply's limit of " +
               limitText(setpoint, facts.limit);
    return envelopeRefusal(envelope, setpoint, value);
}

} // namespace

std::optional<StepFileError> checkSequence(const StepFile& file, const Envelope& envelope) {
    std::optional<float> voltage;
    for (const SequenceStep& step : file.steps) {
        if (step.current) {
            if (const auto refusal = refusalOf(envelope, Setpoint::Current, *step.current))
                return StepFileError{step.line, step.currentColumn, *refusal};
        }
        // A step that sets no voltage leaves the carried one alone, so a later ramp is still
        // measured from the last voltage set.
        if (!step.voltage)
            continue;
        if (const auto refusal = refusalOf(envelope, Setpoint::Voltage, *step.voltage))
            return StepFileError{step.line, step.voltageColumn, *refusal};
        // The first voltage in the file has no known start, so its ramp is not judged here. With
        // RAMP at 2 V/s, going from 5 V to 30 V in 10 s is refused: 25 V is more than the 20 V
        // allowed.
        if (voltage && step.rampSeconds && envelope.rampVoltsPerSecond > 0.0) {
            const double change = std::fabs(static_cast<double>(*step.voltage - *voltage));
            // A hundredth of a volt of slack: the ramp moves in whole digits.
            if (change > envelope.rampVoltsPerSecond * *step.rampSeconds + 0.005)
                return StepFileError{step.line, step.voltageColumn,
                                     "a ramp of " + fixedText(change, 2) + " V in " +
                                         generalText(*step.rampSeconds) +
                                         " s is steeper than the RAMP limit of " +
                                         fixedText(envelope.rampVoltsPerSecond, 2) + " V/s"};
        }
        voltage = step.voltage;
    }
    return std::nullopt;
}
