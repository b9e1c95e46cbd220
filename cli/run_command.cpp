// tavrin-cli run: a sequence file judged whole before the port opens, then played by the core's
// runner on the link's queue while the supply is polled for its conditions.
#include "cli_runner.h"

#include "json_line.h"

#include "core/link/supply_state.h"
#include "core/monitor/monitor_clock.h"
#include "core/sequence/queue_sequence_supply.h"
#include "core/sequence/sequence_check.h"
#include "core/sequence/sequence_runner.h"
#include "core/text/local_time.h"
#include "core/text/number_text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Far larger than any step list a person writes; a bound on what is read into memory.
constexpr std::streamoff kLargestSequenceFile = 16 * 1024 * 1024;

} // namespace

// Parses and checks the sequence file and leaves it in m_sequence, which runSequence() uses
// without a test of its own. A command line without a run command passes with kExitOk and loads
// nothing.
ExitCode CliRunner::loadSequence() {
    const CliCommand* run = nullptr;
    // The loop does not stop at a match, so of several run commands the last one would be taken.
    for (const CliCommand& command : m_options.commands) {
        if (command.kind == CliCommand::Kind::Run)
            run = &command;
    }
    if (run == nullptr)
        return kExitOk;
    const std::string& path = run->sequencePath;
    // Binary mode hands the bytes to the parser as they are in the file, line ends included.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(kExitFile, path + ": cannot be read");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size > kLargestSequenceFile)
        return fail(kExitFile, path + ": larger than a sequence file can be (16 MiB)");
    in.seekg(0);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StepFileParse parse = parseStepFile(text);
    if (!parse.file)
        return fail(kExitRefusedValue,
                    path + ": " + describeError(parse.error) + "; nothing was sent");
    // A file can parse well and still break the envelope. Both refusals return the same code, and
    // the message tells them apart.
    if (const std::optional<StepFileError> refusal = checkSequence(*parse.file, m_envelope))
        return fail(kExitRefusedValue,
                    path + ": " + describeError(*refusal) + "; nothing was sent");
    m_sequence = std::move(parse.file);
    return kExitOk;
}

// Plays the loaded sequence in stages: read the supply's state, set up the runner, the poller and
// the guard, turn the loop until the runner has ended, let the queue empty, then translate the end
// into an exit code. The poller feeds readings to the runner through onReading() and
// m_sequenceReadings, while the runner reports its steps and its end to the Session below.
ExitCode CliRunner::runSequence(const CliCommand& command) {
    const StepFile& file = *m_sequence;
    // The steps were already judged in loadSequence(), so reaching this point is the result, and
    // nothing is asked of the supply.
    if (command.checkOnly) {
        if (m_options.json)
            print(JsonLine()
                      .text("check", command.sequencePath)
                      .number("steps", std::to_string(file.steps.size()))
                      .text("result", "ok")
                      .str());
        else
            print(command.sequencePath + ": " + std::to_string(file.steps.size()) +
                  " steps, within the limits");
        return kExitOk;
    }
    if (m_protocol.protocol == SupplyProtocol::Modbus) {
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
    }
    // Where the supply stands: a first ramp starts from its voltage setpoint.
    SupplyState state;
    bool read = false;
    const QueryTiming timing{m_options.timeout, QueryTiming{}.settle};
    readSupplyState(*m_queue, m_protocol, timing, [&](const SupplyState& s) {
        state = s;
        read = true;
    });
    if (!runUntil([&] { return read; }))
        return m_interrupt.interrupted() ? kExitInterrupted
                                         : fail(kExitLinkLost, "the port closed");
    // Without a full reading of the state the voltage setpoint for a first ramp is not known, so
    // the run ends before its first step.
    if (!state.read)
        return fail(kExitLinkLost, describeSupplyState(state) + "; nothing was sent");
    if (m_options.verbose)
        m_err << "tavrin-cli: " << m_port << ": " << describeSupplyState(state) << std::endl;

    SystemMonitorClock clock;
    const double intervalSeconds = std::chrono::duration<double>(command.interval).count();
    // As in monitor(), the file is opened before anything is set, so a bad path cannot stop a
    // sequence halfway.
    if (!command.csvPath.empty()) {
        m_csv.setInterval(intervalSeconds);
        if (!m_csv.open(command.csvPath, clock.monotonicSeconds())) {
            m_err << "tavrin-cli: " << m_csv.error() << std::endl;
            return kExitFile;
        }
    }

    // Turns the runner's events into output lines and CSV markers. The end and its message are
    // only stored here; they are reported after the loop, when the queue has emptied and the CSV
    // file is closed.
    struct Session final : SequenceListener {
        CliRunner& cli;
        const CliCommand& command;
        std::optional<SequenceEnd> end;
        std::string message;

        Session(CliRunner& c, const CliCommand& k) : cli(c), command(k) {}
        void onStep(const SequenceMarker& m) override {
            const std::string step = std::to_string(m.step) + "/" + std::to_string(m.steps);
            const std::string pass = std::to_string(m.pass) + "/" + std::to_string(m.passes);
            const std::string group = m.groupPasses > 0 ? std::to_string(m.groupPass) + "/" +
                                                              std::to_string(m.groupPasses)
                                                        : "";
            if (cli.m_options.json) {
                JsonLine json;
                json.text("time", isoTimestamp(localTimeOf(std::chrono::system_clock::now())))
                    .number("seconds", fixedText(m.seconds, 3))
                    .number("step", std::to_string(m.step))
                    .number("steps", std::to_string(m.steps))
                    .number("line", std::to_string(m.line))
                    .number("pass", std::to_string(m.pass));
                if (m.groupPasses > 0)
                    json.number("group_pass", std::to_string(m.groupPass));
                cli.print(json.text("set", m.set).str());
            } else {
                cli.print(isoTimestamp(localTimeOf(std::chrono::system_clock::now())) + " " +
                          fixedText(m.seconds, 3) + " step " + step + " line " +
                          std::to_string(m.line) + " pass " + pass +
                          (group.empty() ? "" : " group " + group) + ": " + m.set);
            }
            if (cli.m_csv.isOpen())
                cli.m_csv.addMarker("step " + step + " line " + std::to_string(m.line) + ": " +
                                    m.set);
        }
        void onEnded(SequenceEnd e, const std::string& why) override {
            end = e;
            message = why;
        }
    } session(*this, command);

    // The supply's callback only notes the failure, and the loop hands it to the runner at its
    // next turn. The runner cannot be called from here, as it is built after the supply it works
    // on.
    bool linkFailed = false;
    std::string linkProblem;
    QueueSequenceSupply supply(*m_queue, m_protocol, m_options.timeout,
                               [&](const std::string& why) {
                                   linkFailed = true;
                                   linkProblem = why;
                               });
    SequenceOptions options;
    options.repeat = command.repeat;
    options.keepAtEnd = command.keepAtEnd;
    options.envelope = m_envelope;
    options.readingInterval = intervalSeconds;
    SequenceRunner runner(file, options, clock, supply, session);

    PollSettings settings;
    settings.protocol = m_protocol;
    settings.timing.replyTimeout = m_options.timeout;
    settings.missLimit = command.missLimit;
    Poller poller(*m_queue, settings, clock, *this);
    // The event is printed at once, but the runner is stopped by the loop. The kept text also
    // tells a stop by the guard from an interrupt when the exit code is chosen.
    std::optional<std::string> guardStop;
    OutputGuard guard(*m_link, *m_queue, clock, m_envelope, [&](const OutputEvent& event) {
        printEvent(event);
        guardStop = describeEvent(event);
    });
    guard.setProtocol(m_protocol);
    guard.setTiming(settings.timing);

    // Setting m_monitor is what makes onReading() and onMiss() act, so it comes before the first
    // poll. Start time, count and meter begin afresh for this run.
    m_monitor = &command;
    m_guard = &guard;
    m_monitorStart = clock.monotonicSeconds();
    m_monitorReadings = 0;
    m_meter.reset(clock.wallNow(), m_monitorStart);
    m_meter.setInterval(intervalSeconds);
    m_csvFailed = false;
    m_sequenceReadings = [&runner](const Reading& reading) { runner.onReading(reading); };

    using Clock = std::chrono::steady_clock;
    Clock::time_point nextPoll = Clock::now();
    // Steps may be sent from here on, so everything that the callbacks touch has to be in place by
    // now.
    runner.start(state.setpoint(Setpoint::Voltage));
    bool stopAsked = false;
    // Each turn looks first for a reason to stop, then starts a poll if one is due, lets the
    // runner act and sleeps until something is due. The first reason found ends the loop. A lost
    // link goes to linkLost() rather than stop(), which gives the run a different end and exit
    // code.
    while (runner.running()) {
        if (m_interrupt.interrupted() && !stopAsked) {
            stopAsked = true;
            runner.stop();
            break;
        }
        if (linkFailed) {
            runner.linkLost(linkProblem);
            break;
        }
        if (poller.stopped()) {
            runner.linkLost(poller.stopReason());
            break;
        }
        if (guardStop) {
            runner.stop();
            break;
        }
        if (m_csvFailed) {
            runner.stop();
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= nextPoll) {
            poller.poll(); // refused while the last poll runs: it is taken up at the next turn
            // Slots that have already passed are skipped, so a slow turn is not followed by a
            // burst of polls.
            do {
                nextPoll += command.interval;
            } while (nextPoll <= now);
        }
        runner.tick();
        // The tick may have played the last step; leaving here avoids a pointless sleep.
        if (!runner.running())
            break;
        // The sleep lasts until the next poll or the runner's next due time, whichever is earlier:
        // a poll due in 800 ms and a step due in 250 ms give 250 ms. A due time already past
        // counts as now.
        Clock::time_point wake = nextPoll;
        if (const std::optional<double> due = runner.nextDue()) {
            const double in = std::max(0.0, *due - clock.monotonicSeconds());
            wake = std::min(wake, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(in)));
        }
        // The cast cuts off fractions, so 999 microseconds are added first to round up: 250.3 ms
        // becomes 251, not 250. Waking too early would only make the loop turn again with nothing
        // due.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            wake - Clock::now() + std::chrono::microseconds(999));
        m_loop.runUntil(
            [&] {
                return m_interrupt.interrupted() || !runner.running() || linkFailed ||
                       poller.stopped() || guardStop.has_value();
            },
            // A step that waits for its writes to go out is looked at again a moment later.
            std::max(wait, std::chrono::milliseconds(1)));
    }
    // The function stored in m_sequenceReadings refers to the local runner, and the two pointers
    // to the command and the local guard, so all three are cleared before they can outlive them.
    m_sequenceReadings = nullptr;
    m_monitor = nullptr;
    m_guard = nullptr;

    // What the end wrote (the output switched off) goes out before the port closes; a lost link
    // has nothing to wait for.
    const auto limit = m_options.timeout * 4 + std::chrono::seconds(2);
    // Waits until nothing is queued, no reply is awaited and no poll is running. The limit keeps a
    // silent supply from holding the program: with a timeout of 500 ms it is 4 s.
    if (session.end != SequenceEnd::LinkLost)
        m_loop.runUntil(
            [&] { return m_queue->queued() == 0 && !m_queue->waiting() && !poller.busy(); }, limit);

    if (m_csv.isOpen() && !m_csv.close())
        m_csvFailed = true;
    // A CSV failure outranks the sequence's own end: even a completed run returns kExitFile, and
    // no end line is printed.
    if (m_csvFailed) {
        m_err << "tavrin-cli: " << m_csv.error() << std::endl;
        return kExitFile;
    }
    // This follows the command's option, not a reading of the output. The message for a lost link
    // leaves it out.
    const std::string atEnd =
        command.keepAtEnd ? "; the last setpoint stands" : "; output switched off";
    // JSON gets an end line for every outcome, so a script can rely on it. Plain output has one
    // only for a completed run, because the other ends are told by fail().
    const auto ended = [&](const char* what) {
        if (m_options.json)
            print(JsonLine()
                      .text("end", what)
                      .text("message", session.message)
                      .text("at_end", command.keepAtEnd ? "keep" : "off")
                      .str());
        else if (std::string(what) == "completed")
            print("completed" + atEnd);
    };
    // If the runner reported no end, the run is treated as stopped.
    switch (session.end.value_or(SequenceEnd::Stopped)) {
    case SequenceEnd::Completed:
        ended("completed");
        return kExitOk;
    case SequenceEnd::TimedOut:
        ended("timed out");
        return fail(kExitTimedOut, "run stopped: " + session.message + atEnd);
    case SequenceEnd::Refused:
        ended("refused");
        return fail(kExitRefusedValue, "run stopped: " + session.message + atEnd);
    case SequenceEnd::LinkLost:
        ended("link lost");
        return fail(kExitLinkLost, "run stopped, link lost: " + session.message);
    case SequenceEnd::Stopped:
        break;
    }
    // A stop has two causes left here, as a CSV failure has already returned above. The guard is
    // asked first, so if it acted and the operator interrupted as well, the guard's reason and
    // kExitRefusedValue are reported.
    if (guardStop) {
        ended("stopped");
        return fail(kExitRefusedValue, "run stopped: " + *guardStop + atEnd);
    }
    ended("interrupted");
    return fail(kExitInterrupted, "run interrupted: " + session.message + atEnd);
}
