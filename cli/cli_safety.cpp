// tavrin-cli's part of the operator's envelope: ramps of the voltage set, the output switched off
// when a long run ends badly, and the watch over the output while the monitor reads it.
#include "cli_runner.h"

#include "json_line.h"
#include "terminal.h"

#include "core/link/supply_exchanges.h"
#include "core/monitor/monitor_clock.h"
#include "core/protocol/float_order.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/text_commands.h"
#include "core/safety/envelope.h"
#include "core/safety/output_off.h"
#include "core/safety/ramp_runner.h"
#include "core/text/code_page.h"
#include "core/text/number_text.h"

#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// The ramp's timer is a moment the runner's loop waits for.
class DueTime final : public RampTimer {
public:
    // Only notes the moment; nothing fires by itself. rampVoltage() watches due() and calls the
    // runner when the time has come. A new start replaces the earlier moment.
    void startRampTimer(std::chrono::milliseconds after) override { m_due = Clock::now() + after; }
    void stopRampTimer() override { m_due.reset(); }
    const std::optional<Clock::time_point>& due() const { return m_due; }
    void clear() { m_due.reset(); }

private:
    std::optional<Clock::time_point> m_due;
};

std::string voltsText(float volts) {
    return ascii(formatSetpointValue(volts, kVoltageDecimals)) + " V";
}

} // namespace

Envelope CliRunner::envelope() const {
    return m_envelope;
}

// The same condition by which set() chooses the ramp. run() uses it to start the interrupt watch,
// so a ramp can be stopped midway; the two must stay in step.
bool CliRunner::ramps(const CliCommand& command) const {
    return command.kind == CliCommand::Kind::Set && command.setpoint == Setpoint::Voltage &&
           envelope().rampVoltsPerSecond > 0.0;
}

// Drives a RampRunner from the loop: the runner decides value and time of each step, the write
// callback sends it, and the loop below waits for the moments in between. It ends when the runner
// is done, a write fails or an interrupt comes.
ExitCode CliRunner::rampVoltage(const CliCommand& command, const Envelope& envelope) {
    if (m_protocol.protocol == SupplyProtocol::Modbus) {
        // Needed before the request copies m_protocol and before a step is encoded with its float
        // order.
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
    }
    SystemMonitorClock clock;
    DueTime timer;
    RampRunner runner(*m_link, *m_queue, timer, clock);
    const bool progress = standardErrorIsTerminal();
    const std::string target = voltsText(command.number);
    ExitCode code = kExitOk;
    std::optional<std::string> problem;

    RampRunner::Request request;
    request.protocol = m_protocol;
    request.envelope = envelope;
    request.target = command.number;
    request.timing = QueryTiming{m_options.timeout, QueryTiming{}.settle};
    // Sends one step and waits until it is done, so steps never overlap. On failure the code is
    // kept outside the callback, which ends the loop below, and false tells the runner that the
    // step was not written.
    request.write = [&](float value, const std::u16string& text) {
        const SetpointFacts& facts = setpointFacts(Setpoint::Voltage);
        const ExitCode written =
            m_protocol.protocol == SupplyProtocol::Text
                ? sendText(composeTextCommand(facts.setCommand, text))
                : writeModbus(command,
                              buildWriteRegisters(m_protocol.slave, facts.registerPair,
                                                  floatToBytes(value, m_protocol.floatOrder)));
        if (written != kExitOk) {
            code = written;
            return false;
        }
        // The carriage return rewrites the same line of the terminal; the blanks at the end cover
        // what a longer value left behind. The line feed follows after the ramp.
        if (progress)
            m_err << "\rtavrin-cli: voltage set " << voltsText(value) << ", ramping to " << target
                  << "   " << std::flush;
        return true;
    };
    request.problem = [&](const std::string& message) { problem = message; };
    if (!runner.request(std::move(request)))
        return fail(kExitRefusedValue, command.word + ": " + problem.value_or("refused"));

    const auto limit = m_options.timeout * 20 + std::chrono::seconds(5);
    while (runner.active() && code == kExitOk && !m_interrupt.interrupted()) {
        if (!timer.due()) {
            // The start is being read: the runner asks for its first step when it is in.
            if (!m_loop.runUntil(
                    [&] { return timer.due() || !runner.active() || m_interrupt.interrupted(); },
                    limit))
                return fail(kExitPort, command.word + ": the port closed");
            continue;
        }
        // Cut to whole milliseconds, so less than one millisecond left counts as due.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(*timer.due() - Clock::now());
        if (wait.count() > 0) {
            // Wakes early only for an interrupt; the loop's condition then ends the ramp.
            m_loop.runUntil([&] { return m_interrupt.interrupted(); }, wait);
            continue;
        }
        // Cleared before the call, because onTimer() may set the next moment, which clearing
        // afterwards would erase.
        timer.clear();
        runner.onTimer();
    }
    runner.stop();
    if (progress)
        m_err << '\n' << std::flush;
    if (code != kExitOk)
        return code; // the step's own failure is told already
    const std::string reached =
        runner.lastWritten() ? voltsText(*runner.lastWritten()) : "nothing written";
    // An interrupted ramp is no error, but the user must learn where the voltage was left, since
    // it may lie short of the target.
    if (m_interrupt.interrupted()) {
        fail(kExitOk, command.word + ": interrupted; the voltage set stands at " + reached);
        return kExitOk;
    }
    if (problem) {
        // A step the envelope refused, or a start that could not be read.
        const bool started = runner.lastWritten().has_value();
        // Having written a step tells the two cases apart: with one, the envelope refused a later
        // step and the voltage stands where it got to; without one, the start could not be read.
        return fail(started ? kExitRefusedValue : kExitNoAnswer,
                    command.word + ": " + *problem + (started ? "; it stands at " + reached : ""));
    }
    return kExitOk;
}

// Does nothing unless the envelope asks for it. The caller decides whether the run ended badly;
// this neither checks that nor changes the exit code. A coil has no byte order, so confirmOrder()
// is not called.
void CliRunner::switchOffOnExit() {
    if (!m_link || !m_queue || !envelope().outputOffOnExit)
        return;
    bool ended = false;
    bool written = false;
    bool submitted = false;
    if (m_protocol.protocol == SupplyProtocol::Text) {
        Exchange exchange;
        exchange.request = outputOffBytes(m_protocol);
        exchange.done = [&](ExchangeEnd end) {
            written = end == ExchangeEnd::Sent;
            ended = true;
        };
        submitted = m_queue->submit(std::move(exchange));
    } else {
        const ModbusFrame frame = buildWriteCoil(m_protocol.slave, kCoilOutput, false);
        submitted = m_queue->submit(
            modbusExchange(frame, m_options.timeout, [&](const ModbusAnswer& answer) {
                written = answer.end != ModbusAnswer::End::Dropped;
                ended = true;
            }));
    }
    // Not cut short by the interrupt that may have ended the run: this is what it asked for.
    const auto limit = m_options.timeout * 4 + std::chrono::seconds(2);
    // Waits for the callback at most 4 x 500 ms + 2 s = 4 s with the default timeout. If the
    // exchange was not accepted, no callback would come and the wait is skipped.
    if (submitted)
        m_loop.runUntil([&] { return ended; }, limit);
    // Passed as a notice with kExitOk, so the reason the run ended keeps its own exit code.
    fail(kExitOk, written ? "output switched off (OFFONEXIT)"
                          : "the output could not be switched off (OFFONEXIT): the port closed");
}

void CliRunner::printEvent(const OutputEvent& event) {
    const std::string time = isoTimestamp(localTimeOf(event.time));
    if (m_options.json) {
        // JSON adds the last reading known to the event, so that a program sees voltage and
        // current without searching the lines before.
        const Reading& last = event.last;
        print(JsonLine()
                  .text("time", time)
                  .text("event", eventName(event.kind))
                  .text("text", event.what)
                  .text("cause", event.cause)
                  .number("voltage", fixedText(last.volts, kVoltageDecimals))
                  .number("current", fixedText(last.amps, kCurrentDecimals))
                  .number("power", fixedText(last.watts, kPowerDecimals))
                  .text("mode", std::string(modeName(last.mode)))
                  .str());
    } else {
        print(time + " event " + std::string(eventName(event.kind)) + ": " + describeEvent(event));
    }
}
