// tavrin-cli monitor: the supply polled at an interval, each reading printed (and recorded with
// --csv) with the energy and charge since the start, while the output guard watches it.
#include "cli_runner.h"

#include "json_line.h"

#include "core/monitor/monitor_clock.h"
#include "core/text/local_time.h"
#include "core/text/number_text.h"

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Polls until the count, the duration, an interrupt, a CSV failure or the poller itself ends it,
// then picks the exit code. The results do not come back through poll(): the poller reports them
// to onReading() and onMiss() of this object, which rely on the m_monitor fields set up here.
ExitCode CliRunner::monitor(const CliCommand& command) {
    if (m_protocol.protocol == SupplyProtocol::Modbus && m_options.detectOrder) {
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
    }
    SystemMonitorClock clock;
    PollSettings settings;
    settings.protocol = m_protocol;
    settings.timing.replyTimeout = m_options.timeout;
    settings.missLimit = command.missLimit;
    m_monitor = &command;
    m_monitorStart = clock.monotonicSeconds();
    m_monitorReadings = 0;
    m_csvFailed = false;
    const double intervalSeconds = std::chrono::duration<double>(command.interval).count();
    m_meter.reset(clock.wallNow(), m_monitorStart);
    m_meter.setInterval(intervalSeconds);
    m_csv.setInterval(intervalSeconds);
    // The file is opened before the first poll, so a path that cannot be written ends the command
    // before any reading is taken.
    if (!command.csvPath.empty() && !m_csv.open(command.csvPath, m_monitorStart)) {
        m_err << "tavrin-cli: " << m_csv.error() << std::endl;
        return kExitFile;
    }

    Poller poller(*m_queue, settings, clock, *this);
    OutputGuard guard(*m_link, *m_queue, clock, envelope(),
                      [this](const OutputEvent& event) { printEvent(event); });
    guard.setProtocol(m_protocol);
    guard.setTiming(settings.timing);
    m_guard = &guard;
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    // The count goes by readings received, so a missed poll does not use it up. The duration is
    // judged by the planned time of the next poll: with an interval of 1 s and a duration of 3 s,
    // polls are due at 0, 1 and 2 s, and the loop ends without waiting for the third second.
    const auto finished = [&] {
        return m_interrupt.interrupted() || m_csvFailed || poller.stopped() ||
               (command.count && m_monitorReadings >= *command.count) ||
               (command.duration && next - start >= *command.duration);
    };
    while (!finished()) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // A port that goes meanwhile is found by the next poll at once, not an interval later.
        if (wait.count() > 0 &&
            m_loop.runUntil([&] { return m_interrupt.interrupted() || !m_link->isOpen(); }, wait) &&
            m_interrupt.interrupted())
            break;
        // Waiting until the poller is idle keeps two polls from overlapping and lets finished()
        // see the outcome of this one.
        if (poller.poll())
            runUntil([&] { return !poller.busy(); });
        // A poll that took longer than the interval moves the next one, never crowds it.
        const Clock::time_point now = Clock::now();
        // Stepping by whole intervals keeps the polls on the grid laid from start. With an
        // interval of 1 s, a first poll that took 2.5 s puts the next at 3 s and skips 1 s and 2
        // s. The interval must be above zero, or this loop would not end.
        do {
            next += command.interval;
        } while (next <= now);
    }
    // From here a late reading is dropped at the top of onReading(), and nothing points at the
    // local guard any more.
    m_monitor = nullptr;
    m_guard = nullptr;
    // Ended by an interrupt, a failure or a lost link, not by its count or duration.
    if (m_interrupt.interrupted() || m_csvFailed || poller.stopped())
        switchOffOnExit();

    // A failed close counts like a failed write, so even a monitor that ran to its end returns
    // kExitFile then.
    const bool csvOpen = m_csv.isOpen();
    if (csvOpen && !m_csv.close())
        m_csvFailed = true;
    if (m_csvFailed) {
        m_err << "tavrin-cli: " << m_csv.error() << std::endl;
        return kExitFile;
    }
    // An interrupt outranks a stopped poller and leaves the exit code at kExitOk. Otherwise the
    // last miss, kept by onMiss(), tells why the poller gave up and chooses the code.
    if (poller.stopped() && !m_interrupt.interrupted()) {
        const PollMiss& last = m_lastMiss;
        const ExitCode code = last.outcome == QueryOutcome::NoAnswer       ? kExitNoAnswer
                              : last.outcome == QueryOutcome::InvalidReply ? kExitInvalidReply
                                                                           : kExitPort;
        return fail(code, "monitor stopped: " + poller.stopReason());
    }
    return kExitOk;
}

void CliRunner::onReading(const Reading& reading) {
    if (m_monitor == nullptr)
        return;
    ++m_monitorReadings;
    const std::string time = isoTimestamp(localTimeOf(reading.wallTime));
    const double seconds = reading.monotonicSeconds - m_monitorStart;
    const std::string volts = fixedText(reading.volts, kVoltageDecimals);
    const std::string amps = fixedText(reading.amps, kCurrentDecimals);
    const std::string watts = fixedText(reading.watts, kPowerDecimals);
    const std::string mode(modeName(reading.mode));
    // The reading is added before the totals are read, so the energy and charge printed on a line
    // include that line's own reading.
    m_meter.add(reading);
    const std::string energy = fixedText(m_meter.energyWh(), CsvRecorder::kTotalDecimals);
    const std::string charge = fixedText(m_meter.chargeAh(), CsvRecorder::kTotalDecimals);
    // A sequence shows its readings only when asked; its steps are its lines.
    const bool shown =
        m_monitor->kind != CliCommand::Kind::Run || m_options.verbose || m_options.json;
    if (!shown)
        ;
    else if (m_options.json)
        print(JsonLine()
                  .text("time", time)
                  .number("seconds", fixedText(seconds, 3))
                  .number("voltage", volts)
                  .number("current", amps)
                  .number("power", watts)
                  .text("mode", mode)
                  .number("energy", energy)
                  .number("charge", charge)
                  .str());
    else
        print(time + " " + fixedText(seconds, 3) + " " + volts + " " + amps + " " + watts + " " +
              mode + " " + energy + " " + charge);
    // This runs inside a poll, so a failed write only raises the flag; the loop in monitor() or
    // runSequence() sees it and ends the run.
    if (m_csv.isOpen() && !m_csv.write(reading))
        m_csvFailed = true;
    // The guard comes after the printing, so an event it reports from this call follows the line
    // of the reading that caused it.
    if (m_guard != nullptr)
        m_guard->onReading(reading);
    if (m_sequenceReadings)
        m_sequenceReadings(reading);
}

void CliRunner::onMiss(const PollMiss& miss, int inARow) {
    // The miss is stored before any early return, because monitor() needs the last one for its
    // exit code even when it is not printed. The miss that reaches the limit is left to the
    // closing message: with a limit of 3, the first and second in a row are printed here and the
    // third is not.
    m_lastMiss = miss;
    if (m_monitor == nullptr || m_interrupt.interrupted() || inARow >= m_monitor->missLimit ||
        miss.outcome == QueryOutcome::PortClosed)
        return;
    // Only the message is wanted; the returned code is dropped and the polling goes on.
    fail(kExitOk, std::string(m_monitor->kind == CliCommand::Kind::Run ? "run" : "monitor") +
                      ": missed a reading: " + describeMiss(miss));
}
