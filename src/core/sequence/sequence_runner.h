#pragma once

#include "core/monitor/energy_meter.h"
#include "core/monitor/monitor_clock.h"
#include "core/monitor/reading.h"
#include "core/protocol/setpoint.h"
#include "core/safety/envelope.h"
#include "core/safety/voltage_ramp.h"
#include "core/sequence/step_file.h"

#include <cstddef>
#include <optional>
#include <string>

// Where the runner's writes go: the program's and tavrin-cli's own paths to the supply (the
// exchange queue). A write is queued, not awaited; false when it could not be (the port closed).
class SequenceSupply {
public:
    virtual bool writeSetpoint(Setpoint setpoint, float value) = 0;
    virtual bool switchOutput(bool on) = 0;
    // Whether the writes queued so far have (nearly) gone out. A step's end waits for it, so a
    // file of steps that take no time cannot pile up writes faster than the line carries them.
    virtual bool ready() const { return true; }

protected:
    ~SequenceSupply() = default;
};

// What the runner records at each step change, for the plot, the recording and the operator.
struct SequenceMarker {
    int step = 0;         // in the file's order, from 1
    int steps = 0;        // of the file
    int line = 0;         // of the file
    int pass = 1;         // of the whole list, from 1
    int passes = 1;       // the whole list's repeat count
    int groupPass = 0;    // within the step's group, from 1; 0 outside a group
    int groupPasses = 0;  // the group's repeat count
    double seconds = 0.0; // since the run began, on the monitor clock
    std::string set;      // "12.00 V, 1.000 A, output on, ramp 10 s, until I<0.050 (3h)"
};

enum class SequenceEnd {
    Completed,
    TimedOut, // a condition did not come within its timeout, on a step that fails
    Stopped,  // by the operator (or an interrupt)
    LinkLost, // the port closed, the supply stopped answering, or a write failed
    Refused,  // a value the limits refuse (they changed since the check)
};

class SequenceListener {
public:
    virtual void onStep(const SequenceMarker& marker) = 0;
    // Every value written, ramp steps included.
    virtual void onSetpoint(Setpoint setpoint, float value) {
        (void)setpoint;
        (void)value;
    }
    virtual void onEnded(SequenceEnd end, const std::string& message) = 0;

protected:
    ~SequenceListener() = default;
};

struct SequenceOptions {
    // The whole list runs this many times.
    int repeat = 1;
    // At the end (also on a stop, a timeout or a refusal): false switches the output off, true
    // leaves it with the last setpoint. A lost link leaves nothing to switch.
    bool keepAtEnd = false;
    // Judges every value before it is written; its RAMP bounds every voltage change.
    Envelope envelope;
    // The monitor's reading interval (seconds), for charge and energy between readings.
    double readingInterval = 1.0;
};

// Runs a checked sequence on the link's owner thread. It owns no timer: the owner calls tick() at
// nextDue() (and may call it any time more), and passes every reading of the monitor's polls to
// onReading(), so a condition is judged on the same readings the Monitor shows. A step's hold ends
// at the first tick after its time, or at the first reading that meets its condition.
//
// Within a step, writes go in this order: output off; current; output on before a voltage ramp
// (so the ramp is what the load sees); the voltage, at once or in the ramp's steps; output on
// after a voltage set at once. The hold begins once the voltage stands.
//
// A lost link ends the run at once and for good: nothing is written, and when the supply comes
// back the run does not go on by itself.
class SequenceRunner {
public:
    enum class State { Idle, Running, Paused, Ended };

    SequenceRunner(StepFile file, SequenceOptions options, const MonitorClock& clock,
                   SequenceSupply& supply, SequenceListener& listener);

    // Begins with the first step; `voltageNow` is the supply's voltage setpoint, where a first ramp
    // starts. False when already started.
    bool start(float voltageNow);
    void tick();
    void onReading(const Reading& reading);
    // Holds the step where it stands (setpoints and output unchanged, the hold's clock stopped).
    void pause();
    void resume();
    // Ends the run, leaving the output as keepAtEnd says.
    void stop();
    // The link is gone: the run ends and writes nothing more.
    void linkLost(const std::string& why);

    State state() const { return m_state; }
    bool running() const { return m_state == State::Running || m_state == State::Paused; }
    // When tick() is next needed (monitor clock seconds); nothing while paused or ended.
    std::optional<double> nextDue() const;
    std::optional<SequenceEnd> end() const { return m_end; }
    const std::string& endMessage() const { return m_endMessage; }

    // Progress: the step (index into the file), the marker of the step change, seconds in the
    // step and, where known, seconds left of it (a condition's: until its timeout, at most).
    std::size_t stepIndex() const { return m_index; }
    const SequenceMarker& marker() const { return m_marker; }
    double secondsInStep() const;
    std::optional<double> secondsLeftInStep() const;
    bool leftIsUpperBound() const;
    // The charge and energy counted in the hold of the step.
    const EnergyMeter& stepMeter() const { return m_meter; }
    const StepFile& file() const { return m_file; }

private:
    enum class Phase { Ramping, Holding };

    void enterStep();
    void beginHold(double now);
    void advance();
    void finish(SequenceEnd end, const std::string& message);
    bool write(Setpoint setpoint, float value);
    bool switchOutput(bool on);
    bool conditionMet(const Reading& reading) const;
    double rampRate(const SequenceStep& step, float from) const;
    std::string describeStep(const SequenceStep& step) const;
    double now() const { return m_clock.monotonicSeconds(); }

    StepFile m_file;
    SequenceOptions m_options;
    const MonitorClock& m_clock;
    SequenceSupply& m_supply;
    SequenceListener& m_listener;

    State m_state = State::Idle;
    Phase m_phase = Phase::Holding;
    std::optional<SequenceEnd> m_end;
    std::string m_endMessage;
    std::size_t m_index = 0;
    int m_pass = 0;
    int m_groupPass = 0;
    double m_runStart = 0.0;
    double m_stepStart = 0.0;
    double m_holdStart = 0.0;
    double m_pausedAt = 0.0;
    float m_voltage = 0.0f;
    std::optional<VoltageRamp> m_ramp;
    bool m_conditionMet = false;
    EnergyMeter m_meter;
    SequenceMarker m_marker;
};

// "completed", "timed out", ...
std::string_view sequenceEndName(SequenceEnd end);
