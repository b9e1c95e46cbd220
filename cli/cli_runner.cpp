/*
 * Carries out one command line against the supply. run() judges the limits and the sequence file,
 * opens the port, reads the supply's state, then hands the commands to their handlers until one
 * fails. A handler queues an exchange whose callback fills local variables, and runUntil() turns
 * the link loop until that callback has come. The handlers share m_protocol, where confirmOrder()
 * stores the byte order it confirms, so it must run before a float is encoded. During a monitor or
 * a sequence, onReading() and onMiss() receive the results and pass them on to the printed lines,
 * the CSV file and the output guard.
 */
#include "cli_runner.h"

#include "json_line.h"
#include "port_problem.h"

#include "core/link/operator_exchange.h"
#include "core/link/supply_exchanges.h"
#include "core/monitor/monitor_clock.h"
#include "core/ports/port_discovery.h"
#include "core/protocol/float_plausibility.h"
#include "core/protocol/modbus_framing.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/supply_registers.h"
#include "core/text/code_page.h"
#include "core/text/hex_text.h"
#include "core/text/number_text.h"

#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::string text = ascii(hexOfBytes(bytes));
    // No bytes give an empty text, and pop_back() on an empty string is undefined.
    if (!text.empty())
        text.pop_back(); // the blank after the last byte
    return text;
}

// Whatever is not listed counts as volts, Mode, Identification and Status included. get()
// therefore asks for a unit only after it has dealt with those three itself.
const char* unitOf(SupplyQuantity quantity) {
    switch (quantity) {
    case SupplyQuantity::CurrentOut:
    case SupplyQuantity::CurrentSet:
    case SupplyQuantity::Ocp:
        return "A";
    case SupplyQuantity::Power:
        return "W";
    default:
        return "V";
    }
}

} // namespace

// The options and both streams are held by reference and must outlive the runner; m_monitor later
// points into the options' command list as well. The protocol is a copy, because confirmOrder()
// changes its byte order.
CliRunner::CliRunner(const CliOptions& options, std::ostream& out, std::ostream& err)
    : m_options(options), m_out(out), m_err(err), m_protocol(options.protocol) {}

// A failed command makes run() return early with the link still open, so it is closed here. The
// body runs before any member is destroyed, while the queue and the traffic log tied to the link
// still exist.
CliRunner::~CliRunner() {
    if (m_link)
        m_link->close();
}

ExitCode CliRunner::run() {
    m_port = m_options.port;
    // The whole line is judged before the port opens: a value over the operator's limits sends
    // nothing at all, like one the supply itself would refuse.
    m_envelope = loadCliEnvelope(m_options, m_err);
    if (const auto refusal = envelopeRefusalOf(m_options, m_envelope))
        return fail(kExitRefusedValue, *refusal + "; nothing was sent");
    if (const ExitCode code = loadSequence(); code != kExitOk)
        return code;
    // True for a line with a command that may last: a monitor, serve, run, or a voltage set that
    // ramps. ramps() reads the envelope, so this must come after the envelope is loaded.
    bool monitors = false;
    for (const CliCommand& command : m_options.commands)
        monitors = monitors || command.kind == CliCommand::Kind::Monitor ||
                   command.kind == CliCommand::Kind::Serve || ramps(command) ||
                   command.kind == CliCommand::Kind::Run;
    // Before any thread starts, so that the signals reach only the watch.
    if (monitors)
        m_interrupt.start(m_loop.wake());

    // A line without a command that needs the port skips all of this and leaves m_link null, which
    // is why the link is tested before it is closed.
    if (m_options.needsPort()) {
        if (m_port.empty()) {
            if (const ExitCode code = findPort(); code != kExitOk)
                return code;
        }
        if (const ExitCode code = openPort(); code != kExitOk)
            return code;
        if (const ExitCode code = readStateFirst(); code != kExitOk)
            return code;
    }
    for (const CliCommand& command : m_options.commands) {
        // An interrupt is not an error: the commands left are skipped and the run still ends with
        // kExitOk.
        if (m_interrupt.interrupted())
            break;
        if (const ExitCode code = execute(command); code != kExitOk)
            return code;
    }
    if (m_link)
        m_link->close();
    return kExitOk;
}

// Hands back the code it was given, so that a caller can return it in the same statement. With
// kExitOk it only prints a notice and fails nothing, as onMiss() uses it. The port is left out of
// the line while none is known yet.
ExitCode CliRunner::fail(ExitCode code, const std::string& message) {
    m_err << "tavrin-cli: " << (m_port.empty() ? "" : m_port + ": ") << message << std::endl;
    return code;
}

// Flushed line by line, so that a program reading this output through a pipe gets each result when
// it is made and not when a buffer fills.
void CliRunner::print(const std::string& line) {
    m_out << line << '\n';
    m_out.flush();
}

// Takes the port only when exactly one supply is there. With two, on COM3 and COM5 say, the error
// reads "2 supplies found (COM3, COM5)", and the user has to choose; guessing could switch the
// wrong device.
ExitCode CliRunner::findPort() {
    const std::vector<SupplyPort> supplies = createPortDiscovery()->listSupplies();
    if (supplies.size() == 1) {
        m_port = supplies.front().port;
        return kExitOk;
    }
    if (supplies.empty())
        return fail(kExitPort, "no supply found (USB VID 0416, PID 5011); name its port with "
                               "--port");
    std::string ports;
    for (const SupplyPort& supply : supplies)
        ports += (ports.empty() ? "" : ", ") + supply.port;
    return fail(kExitPort, std::to_string(supplies.size()) + " supplies found (" + ports +
                               "); name one with --port");
}

// The order matters: the queue is built on the link, the order check on both, and the loop must
// know link and queue before the first exchange is awaited.
ExitCode CliRunner::openPort() {
    m_link = std::make_unique<SupplyLink>(m_loop.wake());
    if (m_options.verbose) {
        m_traffic = std::make_unique<TrafficLog>(m_err);
        // Set before the port opens, so that the log misses none of the first bytes.
        m_link->setTap(m_traffic.get());
    }
    m_queue = std::make_unique<ExchangeQueue>(*m_link, m_loop);
    m_orderCheck = std::make_unique<FloatOrderCheck>(*m_link, *m_queue);
    m_loop.attach(*m_link, m_queue.get());
    const OpenResult opened = m_link->open(m_port, m_options.baud);
    if (!opened)
        return fail(kExitPort, describePortProblem(m_port, opened));
    return kExitOk;
}

ExitCode CliRunner::execute(const CliCommand& command) {
    switch (command.kind) {
    case CliCommand::Kind::Set:
        return set(command);
    case CliCommand::Kind::Output:
        return output(command);
    case CliCommand::Kind::Get:
        return get(command);
    case CliCommand::Kind::Monitor:
        return monitor(command);
    case CliCommand::Kind::Send:
    case CliCommand::Kind::SendHex:
        return send(command);
    case CliCommand::Kind::ListPorts:
        return listPorts();
    case CliCommand::Kind::Limits:
        printLimits(m_envelope, m_options.json, m_out);
        return kExitOk;
    case CliCommand::Kind::Serve:
        return serve(command);
    case CliCommand::Kind::Run:
        return runSequence(command);
    }
    // Reached by a kind that has no case above. The switch has no default label, so a compiler
    // that warns of unhandled enumerators can point to a kind added later.
    return kExitUsage;
}

// For "output on" followed by a voltage set, first is the output command and firstSet the voltage.
// An order that cannot be confirmed ends the run before anything is set; a state that cannot be
// read is only reported.
ExitCode CliRunner::readStateFirst() {
    const CliCommand* first = nullptr;    // the first command that sets something
    const CliCommand* firstSet = nullptr; // the first setpoint, a register write over Modbus
    for (const CliCommand& command : m_options.commands) {
        const bool set = command.kind == CliCommand::Kind::Set;
        if (first == nullptr && (set || command.kind == CliCommand::Kind::Output))
            first = &command;
        if (firstSet == nullptr && set)
            firstSet = &command;
    }
    // A line that only reads or lists has no use for the state and is spared the extra queries.
    if (first == nullptr)
        return kExitOk;
    // The byte order a register write would confirm is confirmed first (under --order auto,
    // found), so that the state is read in an order that holds and a wrong one reads nothing.
    if (m_protocol.protocol == SupplyProtocol::Modbus && (m_options.detectOrder || firstSet)) {
        // The command passed serves the error message alone. A set is preferred, because for it
        // the message also says that nothing was written.
        if (const ExitCode confirmed = confirmOrder(firstSet ? *firstSet : *first);
            confirmed != kExitOk)
            return confirmed;
    }
    bool ended = false;
    // The reply timeout comes from the command line, while the settle time keeps the default that
    // a fresh QueryTiming holds.
    const QueryTiming timing{m_options.timeout, QueryTiming{}.settle};
    readSupplyState(*m_queue, m_protocol, timing, [&](const SupplyState& state) {
        m_stateAtStart = state;
        ended = true;
    });
    // After an interrupt kExitOk changes nothing on the supply: run() tests for the interrupt
    // before its first command and leaves its loop.
    if (!runUntil([&] { return ended; }))
        return m_interrupt.interrupted() ? kExitOk : fail(kExitPort, "the port closed");
    if (m_options.verbose || !m_stateAtStart.read)
        m_err << "tavrin-cli: " << m_port << ": " << describeSupplyState(m_stateAtStart)
              << std::endl;
    return kExitOk;
}

// The loop also stops on an interrupt, so done() is asked once more: an interrupt alone gives
// false, a result that arrived along with it still gives true.
bool CliRunner::runUntil(const std::function<bool()>& done) {
    // Every exchange ends by its own deadline; this bound only guards against a wait that never
    // could.
    const auto limit = m_options.timeout * 20 + std::chrono::seconds(5);
    // With the default timeout of 500 ms the limit is 20 x 500 ms + 5 s = 15 s.
    return m_loop.runUntil([&] { return done() || m_interrupt.interrupted(); }, limit) && done();
}

// A list that cannot be read is a failure; a list that is merely empty prints nothing and
// succeeds.
ExitCode CliRunner::listPorts() {
    const auto ports = createPortDiscovery()->listPortDetails();
    if (!ports)
        return fail(kExitPort, "the system's list of serial ports cannot be read");
    for (const PortDetails& port : *ports) {
        const std::string vidPid = usbVidPidOf(port.instanceId);
        const bool supply = isSupplyInstanceId(port.instanceId);
        if (m_options.json) {
            print(JsonLine()
                      .text("port", port.port)
                      .text("usb", vidPid)
                      .boolean("supply", supply)
                      .str());
        } else {
            // A port without USB ids gets a dash in their place, so the second word of the line is
            // there for every port.
            print(port.port + " " + (vidPid.empty() ? "-" : vidPid) + (supply ? " supply" : ""));
        }
    }
    return kExitOk;
}

// Takes one of three ways: a voltage under a ramp limit goes up or down in steps, Text sends the
// value as the text of the command, and Modbus writes its number as a float to a register pair.
ExitCode CliRunner::set(const CliCommand& command) {
    ExitCode code = kExitOk;
    const SetpointFacts& facts = setpointFacts(command.setpoint);
    if (const Envelope limits = envelope();
        command.setpoint == Setpoint::Voltage && limits.rampVoltsPerSecond > 0.0) {
        code = rampVoltage(command, limits);
    } else if (m_protocol.protocol == SupplyProtocol::Text) {
        code = sendText(composeTextCommand(facts.setCommand, command.value));
    } else {
        // Must come before floatToBytes(): under --order auto the order is known only after this
        // call has stored it in m_protocol.
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
        const FloatBytes data = floatToBytes(command.number, m_protocol.floatOrder);
        code =
            writeModbus(command, buildWriteRegisters(m_protocol.slave, facts.registerPair, data));
    }
    // The value printed is the one from the command line, not one read back from the supply.
    if (code == kExitOk && m_options.json)
        print(JsonLine()
                  .text("set", command.quantityName)
                  .number("value", ascii(command.value))
                  .text("unit", facts.unit)
                  .str());
    return code;
}

// Over Modbus the output is a coil, a single bit without a byte order, so confirmOrder() is not
// needed here.
ExitCode CliRunner::output(const CliCommand& command) {
    ExitCode code = kExitOk;
    if (m_protocol.protocol == SupplyProtocol::Text)
        code = sendText(composeTextCommand(command.on ? kCommandOutputOn : kCommandOutputOff));
    else
        code = writeModbus(command, buildWriteCoil(m_protocol.slave, kCoilOutput, command.on));
    if (code == kExitOk && m_options.json)
        print(JsonLine().text("output", command.on ? "on" : "off").str());
    return code;
}

// Waits for the order check and turns its verdict into an exit code. On success the order goes
// into m_protocol, where later reads and writes take it from; on failure m_protocol stays as it
// was and the caller must not write.
ExitCode CliRunner::confirmOrder(const CliCommand& command) {
    bool ended = false;
    OrderVerdict verdict;
    // No value asks the check to find the order; a value asks it to confirm that one.
    const std::optional<int> order =
        m_options.detectOrder ? std::nullopt : std::optional<int>(m_protocol.floatOrder);
    const QueryTiming timing{m_options.timeout, QueryTiming{}.settle};
    m_orderCheck->check(m_protocol.slave, order, timing, [&](const OrderVerdict& v) {
        verdict = v;
        ended = true;
    });
    if (!runUntil([&] { return ended; }))
        return fail(kExitPort, command.word + ": the port closed");
    const bool writes = command.kind == CliCommand::Kind::Set;
    switch (verdict.outcome) {
    case OrderVerdict::Outcome::Confirmed:
        // Later commands come through here again, so m_orderFound keeps this notice to one per
        // call.
        if (m_options.verbose && m_options.detectOrder && !m_orderFound)
            m_err << "tavrin-cli: byte order " << orderName(verdict.order) << " found" << std::endl;
        m_orderFound = true;
        m_protocol.floatOrder = verdict.order;
        return kExitOk;
    case OrderVerdict::Outcome::Refused:
    case OrderVerdict::Outcome::InvalidReply:
        // Both leave the switch for the common ending below, which reports an invalid reply.
        break;
    case OrderVerdict::Outcome::NoAnswer:
        return fail(kExitNoAnswer, command.word + (writes ? ": nothing written: " : ": ") +
                                       describeVerdict(verdict));
    case OrderVerdict::Outcome::PortClosed:
        return fail(kExitPort, command.word + ": the port closed");
    }
    return fail(kExitInvalidReply,
                command.word + (writes ? ": nothing written: " : ": ") + describeVerdict(verdict));
}

// No reply is asked for, so the exchange has done its work once its bytes are sent. kExitOk says
// that the command went out, not that the supply obeyed it.
ExitCode CliRunner::sendText(const std::u16string& command) {
    Exchange exchange;
    exchange.request = textToAnsi(command);
    bool sent = false;
    exchange.done = [&sent](ExchangeEnd end) { sent = end == ExchangeEnd::Sent; };
    if (!m_queue->submit(std::move(exchange)) || !runUntil([&] { return sent; }))
        return fail(kExitPort, "the port closed");
    return kExitOk;
}

// Judges in two stages: first how the exchange ended, then what the reply says. Only a valid reply
// to the write gives kExitOk.
ExitCode CliRunner::writeModbus(const CliCommand& command, const ModbusFrame& frame) {
    bool ended = false;
    ModbusAnswer answer;
    const bool submitted =
        m_queue->submit(modbusExchange(frame, m_options.timeout, [&](const ModbusAnswer& a) {
            answer = a;
            ended = true;
        }));
    if (!submitted || !runUntil([&] { return ended; }))
        return fail(kExitPort, command.word + ": the port closed");
    switch (answer.end) {
    case ModbusAnswer::End::Dropped:
    // Only an operator's query interrupts, and the tool has no operator of that kind.
    case ModbusAnswer::End::Interrupted:
        return fail(kExitPort, command.word + ": the port closed");
    case ModbusAnswer::End::NoAnswer:
        return fail(kExitNoAnswer, command.word + ": no answer within " +
                                       std::to_string(m_options.timeout.count()) + " ms");
    case ModbusAnswer::End::Partial:
        return fail(kExitInvalidReply, command.word + ": incomplete reply (" +
                                           std::to_string(answer.bytes.size()) + " bytes)");
    case ModbusAnswer::End::Replied:
        // Only a reply that came whole goes on to the check of its contents.
        break;
    }
    switch (answer.check.state) {
    case ModbusReplyState::Valid:
        return kExitOk;
    case ModbusReplyState::Exception:
        return fail(kExitInvalidReply, command.word + ": the supply refused it: " +
                                           describeModbusException(answer.check.exceptionCode));
    default:
        return fail(kExitInvalidReply, command.word + ": invalid reply: " + answer.check.problem);
    }
}

// Runs one query and prints its value, as plain text or as one JSON object. The float order is
// confirmed first only under --order auto; a fixed order is used as given.
ExitCode CliRunner::get(const CliCommand& command) {
    // Under --order auto a float is read only in the order found; the mode is made of coils.
    if (m_protocol.protocol == SupplyProtocol::Modbus && m_options.detectOrder &&
        command.quantity != SupplyQuantity::Mode) {
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
    }
    bool ended = false;
    QueryResult result;
    const QueryTiming timing{m_options.timeout, QueryTiming{}.settle};
    runQuery(*m_queue, m_protocol, command.quantity, timing, [&](const QueryResult& r) {
        result = r;
        ended = true;
    });
    if (!runUntil([&] { return ended; }))
        return fail(kExitPort, command.word + ": the port closed");
    if (result.outcome != QueryOutcome::Value)
        return queryFailed(command, result);

    std::string value;
    // The value and the JSON object are filled side by side, and the last step prints one of them.
    // Numbers go in with number(), words with text(), so that a JSON reader sees the right type.
    JsonLine json;
    json.text("get", command.quantityName);
    switch (command.quantity) {
    case SupplyQuantity::Mode:
        value = std::string(modeName(result.mode));
        json.text("value", value);
        break;
    case SupplyQuantity::Identification:
        value = result.text;
        json.text("value", value);
        break;
    case SupplyQuantity::Status: {
        // Plain output shows the status byte in hex, JSON shows it in decimal with its bits named:
        // a raw value of 81 prints as 0x51 or as 81.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", result.status.raw);
        value = hex;
        const SupplyStatus& s = result.status;
        json.number("value", std::to_string(s.raw))
            .object("bits", JsonLine()
                                .boolean("cv", s.constantVoltage)
                                .boolean("beep", s.beep)
                                .boolean("lock", s.lock)
                                .boolean("ovp", s.ovpOn)
                                .boolean("ocp", s.ocpOn)
                                .boolean("tripped", s.tripped)
                                .boolean("output", s.output)
                                .boolean("external", s.external));
        break;
    }
    default:
        value = fixedText(result.number, quantityDecimals(command.quantity));
        json.number("value", value).text("unit", unitOf(command.quantity));
        break;
    }
    print(m_options.json ? json.str() : value);
    return kExitOk;
}

// Maps a failed query to an exit code. A quantity that is unavailable counts as a usage error, and
// an outcome without a case of its own counts as a port failure. The request is added in brackets
// when there is one.
ExitCode CliRunner::queryFailed(const CliCommand& command, const QueryResult& result) {
    const std::string what = command.word + ": " + result.detail +
                             (result.request.empty() ? "" : " (" + result.request + ")");
    switch (result.outcome) {
    case QueryOutcome::NoAnswer:
        return fail(kExitNoAnswer, what);
    case QueryOutcome::InvalidReply:
        return fail(kExitInvalidReply, what);
    case QueryOutcome::Unavailable:
        return fail(kExitUsage, what);
    default:
        return fail(kExitPort, what);
    }
}

ExitCode CliRunner::send(const CliCommand& command) {
    std::optional<ReplyComplete> complete;
    if (command.kind == CliCommand::Kind::SendHex)
        complete = modbusReplyRule(command.bytes);
    // Shared with the callback, which holds its own copy of the pointer, so the buffer lives as
    // long as the exchange does.
    auto reply = std::make_shared<std::vector<std::uint8_t>>();
    Exchange exchange;
    exchange.request = command.bytes;
    exchange.timeout = m_options.timeout;
    // Text's reply cannot be told complete (it may answer several queries), so everything until
    // the timeout counts; a Modbus request typed whole ends as soon as its reply is complete.
    exchange.replyComplete = [reply, complete](std::span<const std::uint8_t> block) {
        reply->insert(reply->end(), block.begin(), block.end());
        return complete && (*complete)(block);
    };
    bool ended = false;
    exchange.done = [&ended](ExchangeEnd) { ended = true; };
    // How the exchange ended is not looked at. Silence is no failure here: plain output then
    // prints nothing, JSON an empty reply, and the code is kExitOk.
    if (!m_queue->submit(std::move(exchange)) || !runUntil([&] { return ended; }))
        return fail(kExitPort, command.word + ": the port closed");

    const std::string sent(command.bytes.begin(), command.bytes.end());
    const std::string received(reply->begin(), reply->end());
    if (command.kind == CliCommand::Kind::SendHex) {
        if (m_options.json)
            print(JsonLine()
                      .text("send_hex", hexText(command.bytes))
                      .text("reply_hex", hexText(*reply))
                      .str());
        else if (!reply->empty())
            print(hexText(*reply));
    } else if (m_options.json) {
        print(JsonLine().text("send", sent).text("reply", received).str());
    } else if (!received.empty()) {
        // The reply goes out as received; a line end is added only where it lacks one.
        m_out << received;
        if (received.back() != '\n')
            m_out << '\n';
        m_out.flush();
    }
    return kExitOk;
}

ExitCode CliRunner::monitor(const CliCommand& command) {
    // Done before m_protocol is copied into the settings below, which would otherwise carry an
    // order not yet found.
    if (m_protocol.protocol == SupplyProtocol::Modbus && m_options.detectOrder) {
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
    }
    SystemMonitorClock clock;
    PollSettings settings;
    settings.protocol = m_protocol;
    settings.timing.replyTimeout = m_options.timeout;
    settings.missLimit = command.missLimit;
    // From here on onReading() and onMiss() take this command's limits and kind; without it they
    // ignore or merely record what arrives.
    m_monitor = &command;
    m_monitorStart = clock.monotonicSeconds();
    m_monitorReadings = 0;
    m_csvFailed = false;
    const double intervalSeconds = std::chrono::duration<double>(command.interval).count();
    // Meter, printed seconds and CSV file all count from the same monotonic start, so their times
    // agree.
    m_meter.reset(clock.wallNow(), m_monitorStart);
    m_meter.setInterval(intervalSeconds);
    m_csv.setInterval(intervalSeconds);
    // Opened before the poller exists, so a path that cannot be written ends the command before
    // the first query.
    if (!command.csvPath.empty() && !m_csv.open(command.csvPath, m_monitorStart)) {
        m_err << "tavrin-cli: " << m_csv.error() << std::endl;
        return kExitFile;
    }

    Poller poller(*m_queue, settings, clock, *this);
    OutputGuard guard(*m_link, *m_queue, clock, envelope(),
                      [this](const OutputEvent& event) { printEvent(event); });
    guard.setProtocol(m_protocol);
    guard.setTiming(settings.timing);
    // The guard is a local object, and onReading() reaches it through this pointer, which has to
    // be cleared before the function returns.
    m_guard = &guard;
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    // The duration is measured on the planned times, not on the clock. With an interval of 1 s and
    // a duration of 3 s, polls start at 0, 1 and 2 s; then next stands at 3 s and the loop ends
    // without waiting for it.
    const auto finished = [&] {
        return m_interrupt.interrupted() || m_csvFailed || poller.stopped() ||
               (command.count && m_monitorReadings >= *command.count) ||
               (command.duration && next - start >= *command.duration);
    };
    while (!finished()) {
        // On the first round next is not in the future, so the first poll starts without a wait. A
        // remainder under one millisecond is cut to zero and also polls at once.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // A port that goes meanwhile is found by the next poll at once, not an interval later.
        if (wait.count() > 0 &&
            m_loop.runUntil([&] { return m_interrupt.interrupted() || !m_link->isOpen(); }, wait) &&
            m_interrupt.interrupted())
            break;
        // The result of the wait is not needed: finished() looks at the interrupt, the CSV file
        // and the poller again before another round.
        if (poller.poll())
            runUntil([&] { return !poller.busy(); });
        // A poll that took longer than the interval moves the next one, never crowds it.
        const Clock::time_point now = Clock::now();
        // Steps in whole intervals, so the polls stay on the grid laid at the start. With 1 s and
        // a poll planned for 0 that ends at 2.3 s, next moves over 1 and 2 to 3 s.
        do {
            next += command.interval;
        } while (next <= now);
    }
    m_monitor = nullptr;
    m_guard = nullptr;
    // Ended by an interrupt, a failure or a lost link, not by its count or duration.
    if (m_interrupt.interrupted() || m_csvFailed || poller.stopped())
        switchOffOnExit();

    const bool csvOpen = m_csv.isOpen();
    // Closing can fail too, when the last data cannot be written, and then counts like a failed
    // row.
    if (csvOpen && !m_csv.close())
        m_csvFailed = true;
    if (m_csvFailed) {
        m_err << "tavrin-cli: " << m_csv.error() << std::endl;
        return kExitFile;
    }
    // A CSV failure has been reported before this, and an interrupt wins over a stopped poller.
    // The last miss decides the code, so that a silent supply, a garbled reply and a lost port can
    // be told apart.
    if (poller.stopped() && !m_interrupt.interrupted()) {
        const PollMiss& last = m_lastMiss;
        const ExitCode code = last.outcome == QueryOutcome::NoAnswer       ? kExitNoAnswer
                              : last.outcome == QueryOutcome::InvalidReply ? kExitInvalidReply
                                                                           : kExitPort;
        return fail(code, "monitor stopped: " + poller.stopReason());
    }
    return kExitOk;
}

// Prints the reading, then hands it to the CSV file, the guard and a running sequence, in that
// order. A line the guard prints because of it thus follows the reading itself.
void CliRunner::onReading(const Reading& reading) {
    if (m_monitor == nullptr)
        return;
    ++m_monitorReadings;
    const std::string time = isoTimestamp(localTimeOf(reading.wallTime));
    // Taken from the monotonic clock, so a change of the system time shifts the time stamp but not
    // the seconds.
    const double seconds = reading.monotonicSeconds - m_monitorStart;
    const std::string volts = fixedText(reading.volts, kVoltageDecimals);
    const std::string amps = fixedText(reading.amps, kCurrentDecimals);
    const std::string watts = fixedText(reading.watts, kPowerDecimals);
    const std::string mode(modeName(reading.mode));
    // Added before the totals are read, so the energy and charge printed include this reading.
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
    // Only a flag is set, since this runs inside a callback; the loop in monitor() sees it in
    // finished() and ends.
    if (m_csv.isOpen() && !m_csv.write(reading))
        m_csvFailed = true;
    if (m_guard != nullptr)
        m_guard->onReading(reading);
    if (m_sequenceReadings)
        m_sequenceReadings(reading);
}

void CliRunner::onMiss(const PollMiss& miss, int inARow) {
    // Recorded before any return below, because monitor() derives its exit code from the last miss
    // even when no line is printed for it.
    m_lastMiss = miss;
    // The miss that reaches the limit stays silent here, as the monitor's closing error tells it.
    // With a limit of 3, misses 1 and 2 print a line and the third does not.
    if (m_monitor == nullptr || m_interrupt.interrupted() || inARow >= m_monitor->missLimit ||
        miss.outcome == QueryOutcome::PortClosed)
        return;
    fail(kExitOk, std::string(m_monitor->kind == CliCommand::Kind::Run ? "run" : "monitor") +
                      ": missed a reading: " + describeMiss(miss));
}
