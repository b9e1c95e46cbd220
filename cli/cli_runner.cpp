// The session of one tavrin-cli call: the port found and opened, the line's commands run in turn
// through the dispatch table, and the exchanges they share (a text command, a Modbus write, the
// byte order confirmed).
#include "cli_runner.h"

#include "port_problem.h"

#include "core/link/supply_exchanges.h"
#include "core/ports/port_discovery.h"
#include "core/protocol/modbus_framing.h"
#include "core/text/code_page.h"

#include <array>
#include <memory>

CliRunner::CliRunner(const CliOptions& options, std::ostream& out, std::ostream& err)
    : m_options(options), m_out(out), m_err(err), m_protocol(options.protocol) {}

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
    bool monitors = false;
    for (const CliCommand& command : m_options.commands)
        monitors = monitors || command.kind == CliCommand::Kind::Monitor ||
                   command.kind == CliCommand::Kind::Serve || ramps(command) ||
                   command.kind == CliCommand::Kind::Run;
    // Before any thread starts, so that the signals reach only the watch.
    if (monitors)
        m_interrupt.start(m_loop.wake());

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
        if (m_interrupt.interrupted())
            break;
        if (const ExitCode code = execute(command); code != kExitOk)
            return code;
    }
    if (m_link)
        m_link->close();
    return kExitOk;
}

ExitCode CliRunner::fail(ExitCode code, const std::string& message) {
    m_err << "tavrin-cli: " << (m_port.empty() ? "" : m_port + ": ") << message << std::endl;
    return code;
}

void CliRunner::print(const std::string& line) {
    m_out << line << '\n';
    m_out.flush();
}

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

ExitCode CliRunner::openPort() {
    m_link = std::make_unique<SupplyLink>(m_loop.wake());
    if (m_options.verbose) {
        m_traffic = std::make_unique<TrafficLog>(m_err);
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
    using Handler = ExitCode (CliRunner::*)(const CliCommand&);
    struct CommandHandler {
        CliCommand::Kind kind;
        Handler handler;
    };
    // Each command's own file holds its handler.
    static constexpr std::array<CommandHandler, 10> kHandlers = {{
        {CliCommand::Kind::Set, &CliRunner::set},
        {CliCommand::Kind::Output, &CliRunner::output},
        {CliCommand::Kind::Get, &CliRunner::get},
        {CliCommand::Kind::Monitor, &CliRunner::monitor},
        {CliCommand::Kind::Send, &CliRunner::send},
        {CliCommand::Kind::SendHex, &CliRunner::send},
        {CliCommand::Kind::ListPorts, &CliRunner::listPorts},
        {CliCommand::Kind::Limits, &CliRunner::limits},
        {CliCommand::Kind::Serve, &CliRunner::serve},
        {CliCommand::Kind::Run, &CliRunner::runSequence},
    }};
    for (const CommandHandler& entry : kHandlers) {
        if (entry.kind == command.kind)
            return (this->*entry.handler)(command);
    }
    return kExitUsage;
}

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
    if (first == nullptr)
        return kExitOk;
    // The byte order a register write would confirm is confirmed first (under --order auto,
    // found), so that the state is read in an order that holds and a wrong one reads nothing.
    if (m_protocol.protocol == SupplyProtocol::Modbus && (m_options.detectOrder || firstSet)) {
        if (const ExitCode confirmed = confirmOrder(firstSet ? *firstSet : *first);
            confirmed != kExitOk)
            return confirmed;
    }
    bool ended = false;
    const QueryTiming timing{m_options.timeout, QueryTiming{}.settle};
    readSupplyState(*m_queue, m_protocol, timing, [&](const SupplyState& state) {
        m_stateAtStart = state;
        ended = true;
    });
    if (!runUntil([&] { return ended; }))
        return m_interrupt.interrupted() ? kExitOk : fail(kExitPort, "the port closed");
    if (m_options.verbose || !m_stateAtStart.read)
        m_err << "tavrin-cli: " << m_port << ": " << describeSupplyState(m_stateAtStart)
              << std::endl;
    return kExitOk;
}

bool CliRunner::runUntil(const std::function<bool()>& done) {
    // Every exchange ends by its own deadline; this bound only guards against a wait that never
    // could.
    const auto limit = m_options.timeout * 20 + std::chrono::seconds(5);
    return m_loop.runUntil([&] { return done() || m_interrupt.interrupted(); }, limit) && done();
}

ExitCode CliRunner::confirmOrder(const CliCommand& command) {
    bool ended = false;
    OrderVerdict verdict;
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
        if (m_options.verbose && m_options.detectOrder && !m_orderFound)
            m_err << "tavrin-cli: byte order " << orderName(verdict.order) << " found" << std::endl;
        m_orderFound = true;
        m_protocol.floatOrder = verdict.order;
        return kExitOk;
    case OrderVerdict::Outcome::Refused:
    case OrderVerdict::Outcome::InvalidReply:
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

ExitCode CliRunner::sendText(const std::u16string& command) {
    Exchange exchange;
    exchange.request = textToAnsi(command);
    bool sent = false;
    exchange.done = [&sent](ExchangeEnd end) { sent = end == ExchangeEnd::Sent; };
    if (!m_queue->submit(std::move(exchange)) || !runUntil([&] { return sent; }))
        return fail(kExitPort, "the port closed");
    return kExitOk;
}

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
