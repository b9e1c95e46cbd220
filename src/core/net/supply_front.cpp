/*
 * Carries out clients' requests on the supply and shapes the results into network answers. serve()
 * picks the path by the client's front and the supply's own protocol: Modbus requests become RTU
 * frames or text commands, and SCPI commands become queries, text commands or RTU writes. All
 * supply traffic goes through the shared exchange queue, so the methods return before the supply
 * has replied and the answer arrives later through `done`. The callbacks capture `this` and read
 * m_settings, so the front must outlive the exchanges it has started.
 */
#include "core/net/supply_front.h"

#include "core/link/supply_exchanges.h"
#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_frame.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/supply_registers.h"
#include "core/protocol/text_commands.h"
#include "core/text/number_text.h"

#include <memory>

namespace {

// Register pairs 0..5 as the text command set asks for them.
constexpr std::array<SupplyQuantity, 6> kPairQuantities = {
    SupplyQuantity::VoltageOut, SupplyQuantity::CurrentOut, SupplyQuantity::VoltageSet,
    SupplyQuantity::CurrentSet, SupplyQuantity::Ovp,        SupplyQuantity::Ocp};

// The setpoints follow the two measured values in the pair table, hence the 2. Setpoint's values
// must count from 0 in the table's order: voltage, current, Ovp, Ocp.
SupplyQuantity quantityOf(Setpoint setpoint) {
    return kPairQuantities[2 + static_cast<std::size_t>(setpoint)];
}

// Modbus sends words high byte first: 0xFF00 goes out as FF, then 00.
void putWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Wraps a PDU for the serial line: slave address in front, CRC behind. A 5-byte read request
// becomes 8 bytes. The PDU plus these 3 bytes must fit into frame.bytes.
ModbusFrame rtuFrame(std::uint8_t slave, const std::vector<std::uint8_t>& pdu) {
    ModbusFrame frame;
    frame.bytes[0] = slave;
    for (std::size_t i = 0; i < pdu.size(); ++i)
        frame.bytes[1 + i] = pdu[i];
    const std::size_t length = 1 + pdu.size();
    const std::uint16_t crc = modbusCrc16(frame.bytes.data(), length);
    // Unlike the words in the PDU, the CRC goes low byte first, as Modbus RTU lays down.
    frame.bytes[length] = static_cast<std::uint8_t>(crc & 0xFF);
    frame.bytes[length + 1] = static_cast<std::uint8_t>(crc >> 8);
    frame.length = static_cast<int>(length + 2);
    return frame;
}

// Separates a silent supply from other failures, so that a Modbus client can tell the two apart by
// the exception code.
std::uint8_t exceptionFor(QueryOutcome outcome) {
    return outcome == QueryOutcome::NoAnswer ? kExceptionNoResponse : kExceptionServerFailure;
}

NetAnswer pduAnswer(std::vector<std::uint8_t> pdu) {
    NetAnswer answer;
    answer.pdu = std::move(pdu);
    return answer;
}

NetAnswer lineAnswer(std::string line) {
    NetAnswer answer;
    answer.line = std::move(line);
    return answer;
}

NetAnswer errorAnswer(const ScpiError& error, std::string detail) {
    NetAnswer answer;
    answer.error = error;
    answer.detail = std::move(detail);
    return answer;
}

// Adds the request that failed in parentheses, if there is one, so the client's error queue shows
// what was being asked.
NetAnswer failedQuery(const QueryResult& result) {
    return errorAnswer(kScpiHardwareError,
                       result.detail + (result.request.empty() ? "" : " (" + result.request + ")"));
}

} // namespace

SupplyFront::SupplyFront(ExchangeQueue& queue, FrontSettings settings)
    : m_queue(queue), m_settings(std::move(settings)) {}

// A refused Modbus plan is answered on the spot and never reaches the queue, so `done` may run
// before this returns.
void SupplyFront::serve(const NetRequest& request, Done done) {
    if (request.front == NetRequest::Front::Scpi)
        return scpi(request.scpi, std::move(done));
    if (request.modbus.kind == ModbusPlan::Kind::Refuse)
        return done(pduAnswer(exceptionPdu(request.modbus.function, request.modbus.exception)));
    if (m_settings.protocol.protocol == SupplyProtocol::Modbus)
        modbusOverModbus(request.modbus, std::move(done));
    else
        modbusOverText(request.modbus, std::move(done));
}

// Sends one PDU to the supply and reports in one of two ways. With a check, the supply replied in
// proper form, possibly with an exception, so callers must still look at its state. With a null
// check, the exception code and the reason say what went wrong. The check belongs to the answer
// being handled, so `done` must copy what it needs later.
void SupplyFront::rtuExchange(
    const std::vector<std::uint8_t>& pdu,
    std::function<void(const ModbusReplyCheck*, std::uint8_t, const std::string&)> done) {
    const ModbusFrame frame = rtuFrame(m_settings.protocol.slave, pdu);
    const auto timeout = m_settings.timing.replyTimeout;
    const bool submitted =
        m_queue.submit(modbusExchange(frame, timeout, [this, done](const ModbusAnswer& answer) {
            // An exception reply counts as an answer here: the line worked and the supply said no,
            // so there is nothing to settle.
            if (answer.end == ModbusAnswer::End::Replied &&
                (answer.check.state == ModbusReplyState::Valid ||
                 answer.check.state == ModbusReplyState::Exception))
                return done(&answer.check, 0, {});
            // These values stand for the ends the switch does not name; the invalid reply keeps
            // the code and changes the reason alone.
            std::uint8_t failure = kExceptionServerFailure;
            std::string why = "the port closed";
            switch (answer.end) {
            case ModbusAnswer::End::NoAnswer:
                failure = kExceptionNoResponse;
                why = "no answer within " + std::to_string(m_settings.timing.replyTimeout.count()) +
                      " ms";
                break;
            case ModbusAnswer::End::Partial:
                failure = kExceptionNoResponse;
                why = "incomplete reply";
                break;
            case ModbusAnswer::End::Replied:
                why = "invalid reply: " + answer.check.problem;
                break;
            default:
                // The remaining ends report at once, while the cases above first let the line
                // settle and report afterwards.
                return done(nullptr, failure, why);
            }
            // A late or damaged reply must not pass for the answer to the next request.
            settleLine(m_queue, m_settings.timing.settle,
                       [done, failure, why] { done(nullptr, failure, why); });
        }));
    // A refused exchange is reported here, so the client still gets an answer.
    if (!submitted)
        done(nullptr, kExceptionServerFailure, "the port is closed");
}

// Builds the supply's PDU from the plan, sends it, and turns the reply into the client's PDU.
// Coils and addresses pass through as they are; floats are decoded and encoded again, because
// supply and clients may use different byte orders.
void SupplyFront::modbusOverModbus(const ModbusPlan& plan, Done done) {
    const int supplyOrder = m_settings.protocol.floatOrder;
    const int tcpOrder = m_settings.tcpOrder;
    std::vector<std::uint8_t> pdu{plan.function};
    PairSpan pairs;
    switch (plan.kind) {
    case ModbusPlan::Kind::ReadCoils:
        putWord(pdu, plan.start);
        putWord(pdu, plan.count);
        break;
    case ModbusPlan::Kind::ReadRegisters:
        // Whole floats are read, so that they can be turned into the clients' order.
        pairs = pairsCovering(plan.start, plan.count);
        // A pair is two registers. A client asking for registers 1 and 2 touches pairs 0 and 1, so
        // start 0 and count 4 are sent.
        putWord(pdu, static_cast<std::uint16_t>(pairs.first * 2));
        putWord(pdu, static_cast<std::uint16_t>(pairs.count * 2));
        break;
    case ModbusPlan::Kind::WriteCoil:
        putWord(pdu, plan.start);
        // Modbus writes a coil with these two values: 0xFF00 for on, 0x0000 for off.
        putWord(pdu, plan.on ? 0xFF00 : 0x0000);
        break;
    case ModbusPlan::Kind::WriteRegisters:
        putWord(pdu, plan.start);
        putWord(pdu, plan.count);
        // The byte count must agree with the floats that follow: one setpoint is 2 registers, 4
        // bytes. So plan.count has to be twice the number of values.
        pdu.push_back(static_cast<std::uint8_t>(plan.count * 2));
        for (const float value : plan.values) {
            const FloatBytes bytes = floatToBytes(value, supplyOrder);
            pdu.insert(pdu.end(), bytes.begin(), bytes.end());
        }
        break;
    case ModbusPlan::Kind::Refuse:
        return done(pduAnswer(exceptionPdu(plan.function, plan.exception)));
    }
    // The plan is captured by value, since the reference passed in may be gone when the reply
    // comes. `pairs` goes along because the reply is laid out by what was read, not by what the
    // client asked for.
    rtuExchange(pdu, [plan, pairs, supplyOrder, tcpOrder, done](
                         const ModbusReplyCheck* check, std::uint8_t failure, const std::string&) {
        if (check == nullptr)
            return done(pduAnswer(exceptionPdu(plan.function, failure)));
        if (check->state == ModbusReplyState::Exception)
            return done(pduAnswer(exceptionPdu(plan.function, check->exceptionCode)));
        if (plan.kind == ModbusPlan::Kind::ReadCoils) {
            // The coil bytes are already packed as Modbus wants them and need only the function
            // code and byte count in front.
            std::vector<std::uint8_t> reply{plan.function,
                                            static_cast<std::uint8_t>(check->data.size())};
            reply.insert(reply.end(), check->data.begin(), check->data.end());
            return done(pduAnswer(std::move(reply)));
        }
        if (plan.kind == ModbusPlan::Kind::ReadRegisters) {
            std::vector<float> values;
            for (int i = 0; i < pairs.count; ++i) {
                // Four bytes for each pair: pair 1 starts at byte 4. The data must hold
                // pairs.count * 4 bytes.
                const std::size_t at = static_cast<std::size_t>(i) * 4;
                const FloatBytes bytes{check->data[at], check->data[at + 1], check->data[at + 2],
                                       check->data[at + 3]};
                values.push_back(bytesToFloat(bytes, supplyOrder));
            }
            // The client's own start and count are passed here, so the extra registers read to
            // complete a float are not part of its answer.
            return done(pduAnswer(registerReadPdu(plan.start, plan.count, values, tcpOrder)));
        }
        done(pduAnswer(writeEchoPdu(plan)));
    });
}

// Asks for the quantities one after another, each query starting when the one before has answered.
// On success `done` gets the values in the order asked; the first failure ends the run with a null
// pointer and the failed result, and the values read so far are dropped.
void SupplyFront::queryEach(
    std::vector<SupplyQuantity> quantities,
    std::function<void(const std::vector<double>*, const QueryResult&)> done) {
    struct State {
        std::vector<SupplyQuantity> quantities;
        std::vector<double> values;
        std::function<void(const std::vector<double>*, const QueryResult&)> done;
    };
    auto state = std::make_shared<State>();
    state->quantities = std::move(quantities);
    state->done = std::move(done);
    // The function holds a pointer to itself, and so does the pending query's callback. That keeps
    // it alive between queries, after queryEach() has returned.
    auto next = std::make_shared<std::function<void()>>();
    *next = [this, state, next] {
        if (state->values.size() == state->quantities.size()) {
            state->done(&state->values, QueryResult{});
            *next = nullptr; // ends the cycle of the shared function
            return;
        }
        // The number of values gathered is also the index of the next quantity: with 2 values in
        // hand, quantities[2] is asked for.
        const SupplyQuantity quantity = state->quantities[state->values.size()];
        runQuery(m_queue, m_settings.protocol, quantity, m_settings.timing,
                 [state, next](const QueryResult& result) {
                     if (result.outcome != QueryOutcome::Value) {
                         state->done(nullptr, result);
                         *next = nullptr;
                         return;
                     }
                     state->values.push_back(result.number);
                     (*next)();
                 });
    };
    (*next)();
}

// Queues all the commands at once and calls `done` once, when the last has ended. True means that
// each was sent. The list must not be empty, as the report comes from a command's end.
void SupplyFront::sendTexts(std::vector<std::u16string> commands, std::function<void(bool)> done) {
    // Shared between the callbacks, which run after this function has returned.
    auto left = std::make_shared<std::size_t>(commands.size());
    auto failed = std::make_shared<bool>(false);
    for (const std::u16string& command : commands) {
        Exchange exchange = textCommandExchange(command);
        exchange.done = [left, failed, done](ExchangeEnd end) {
            *failed = *failed || end != ExchangeEnd::Sent;
            // One failure does not stop the others: if the second of three fails, the third still
            // goes out, and `done` gets false once the count reaches 0.
            if (--*left == 0)
                done(!*failed);
        };
        // A command the queue refuses is counted off here, or the count would never reach 0 and
        // the client would wait for its answer.
        if (!m_queue.submit(std::move(exchange))) {
            *failed = true;
            if (--*left == 0)
                done(false);
        }
    }
}

// Serves register and coil requests from a supply that has neither: reads become queries whose
// results are laid out as registers or coils, writes become text commands. The plan must stay
// within the 6 pairs of the table and the coils listed below, since both are used as indexes.
void SupplyFront::modbusOverText(const ModbusPlan& plan, Done done) {
    switch (plan.kind) {
    case ModbusPlan::Kind::ReadRegisters: {
        const PairSpan pairs = pairsCovering(plan.start, plan.count);
        std::vector<SupplyQuantity> quantities;
        for (int i = 0; i < pairs.count; ++i)
            quantities.push_back(kPairQuantities[static_cast<std::size_t>(pairs.first + i)]);
        // The clients' float order is copied into the callback. There is no supply order to
        // convert from, as the text protocol gives numbers.
        queryEach(quantities, [plan, done, order = m_settings.tcpOrder](
                                  const std::vector<double>* values, const QueryResult& failed) {
            if (values == nullptr)
                return done(pduAnswer(exceptionPdu(plan.function, exceptionFor(failed.outcome))));
            std::vector<float> floats(values->begin(), values->end());
            done(pduAnswer(registerReadPdu(plan.start, plan.count, floats, order)));
        });
        return;
    }
    case ModbusPlan::Kind::ReadCoils:
        // One status query covers any number of coils, so a client reading several sees them from
        // the same moment.
        runQuery(m_queue, m_settings.protocol, SupplyQuantity::Status, m_settings.timing,
                 [plan, done](const QueryResult& result) {
                     if (result.outcome != QueryOutcome::Value)
                         return done(
                             pduAnswer(exceptionPdu(plan.function, exceptionFor(result.outcome))));
                     const SupplyStatus& s = result.status;
                     // The position in this list is the coil's number. Coil 0 is on only when the
                     // output is on and not in constant voltage; coils 2 and 3 read as off
                     // whatever the supply does.
                     const std::array<bool, kTextServedCoils> all = {s.output && !s.constantVoltage,
                                                                     s.output,
                                                                     false,
                                                                     false,
                                                                     s.beep,
                                                                     s.lock,
                                                                     s.ovpOn,
                                                                     s.ocpOn};
                     // Start 4 and count 2 pick the beep and lock states. Start plus count must
                     // not go past kTextServedCoils.
                     std::vector<bool> coils(all.begin() + plan.start,
                                             all.begin() + plan.start + plan.count);
                     done(pduAnswer(coilReadPdu(coils)));
                 });
        return;
    case ModbusPlan::Kind::WriteCoil:
        // The echo is sent once the command has gone out; it does not show that the supply carried
        // it out.
        sendTexts({composeTextCommand(plan.on ? kCommandOutputOn : kCommandOutputOff)},
                  [plan, done](bool sent) {
                      done(pduAnswer(sent ? writeEchoPdu(plan)
                                          : exceptionPdu(plan.function, kExceptionServerFailure)));
                  });
        return;
    case ModbusPlan::Kind::WriteRegisters: {
        std::vector<std::u16string> commands;
        for (std::size_t i = 0; i < plan.values.size(); ++i) {
            // Turns a register address into a setpoint: registers 4 and 5 are pair 2, less 2 is
            // setpoint 0. For start 6, the second value gives 3 - 2 + 1 = 2. The start must be
            // even and at least 4, or the cast gives a wrong setpoint.
            const SetpointFacts& facts =
                setpointFacts(static_cast<Setpoint>((plan.start / 2) - 2 + static_cast<int>(i)));
            commands.push_back(composeTextCommand(
                facts.setCommand, formatSetpointValue(plan.values[i], facts.decimals)));
        }
        // Several setpoints are separate commands to the supply, so after an exception some of
        // them may already have been sent.
        sendTexts(std::move(commands), [plan, done](bool sent) {
            done(pduAnswer(sent ? writeEchoPdu(plan)
                                : exceptionPdu(plan.function, kExceptionServerFailure)));
        });
        return;
    }
    case ModbusPlan::Kind::Refuse:
        break;
    }
    // Only a refused plan gets here; the other cases return after starting their exchange.
    done(pduAnswer(exceptionPdu(plan.function, plan.exception)));
}

// Carries out the commands that need the supply. Reads work the same over both protocols through
// runQuery(); writes differ and are built separately for text and Modbus.
void SupplyFront::scpi(const ScpiCommand& command, Done done) {
    const bool modbus = m_settings.protocol.protocol == SupplyProtocol::Modbus;
    // Runs a single query and lets `shape` turn its result into the reply line; `shape` is called
    // only with a value, so it need not look at the outcome.
    const auto queryOne = [this, done](SupplyQuantity quantity,
                                       std::function<std::string(const QueryResult&)> shape) {
        runQuery(m_queue, m_settings.protocol, quantity, m_settings.timing,
                 [done, shape](const QueryResult& result) {
                     if (result.outcome != QueryOutcome::Value)
                         return done(failedQuery(result));
                     done(lineAnswer(shape(result)));
                 });
    };
    // Makes the shaping function for a numeric reply, with as many decimals as the quantity has.
    const auto number = [](SupplyQuantity quantity) {
        return [quantity](const QueryResult& r) {
            return fixedText(r.number, quantityDecimals(quantity));
        };
    };
    switch (command.action) {
    case ScpiCommand::Action::Identify:
        // Over Modbus the name comes from the settings and is answered without an exchange.
        if (modbus)
            return done(lineAnswer(m_settings.identity));
        return queryOne(SupplyQuantity::Identification,
                        [](const QueryResult& r) { return r.text; });
    case ScpiCommand::Action::Measure:
        return queryOne(command.quantity, number(command.quantity));
    case ScpiCommand::Action::ReadSetpoint:
        return queryOne(quantityOf(command.setpoint), number(quantityOf(command.setpoint)));
    case ScpiCommand::Action::ReadOutput:
        // Any mode other than Off counts as the output being on.
        return queryOne(SupplyQuantity::Mode, [](const QueryResult& r) {
            return std::string(r.mode == SupplyMode::Off ? "0" : "1");
        });
    case ScpiCommand::Action::WriteSetpoint:
    case ScpiCommand::Action::SwitchOutput: {
        const bool output = command.action == ScpiCommand::Action::SwitchOutput;
        if (!modbus) {
            // Looked up for an output switch too, where it goes unused; command.setpoint then
            // still has its default, so the lookup has a valid setpoint.
            const SetpointFacts& facts = setpointFacts(command.setpoint);
            const std::u16string text =
                output ? composeTextCommand(command.on ? kCommandOutputOn : kCommandOutputOff)
                       : composeTextCommand(facts.setCommand,
                                            formatSetpointValue(command.value, facts.decimals));
            return sendTexts({text}, [done](bool sent) {
                // An empty answer means success: a SCPI write has no reply line, and a failure
                // shows up as an error entry.
                done(sent ? NetAnswer{} : errorAnswer(kScpiHardwareError, "the port closed"));
            });
        }
        std::vector<std::uint8_t> pdu;
        if (output) {
            pdu = {kFnWriteCoil};
            putWord(pdu, kCoilOutput);
            putWord(pdu, command.on ? 0xFF00 : 0x0000);
        } else {
            pdu = {kFnWriteRegisters};
            putWord(pdu, setpointFacts(command.setpoint).registerPair);
            // One float takes 2 registers and 4 bytes. Together with the function code, address,
            // count and byte count, the PDU is 10 bytes long.
            putWord(pdu, 2);
            pdu.push_back(4);
            const FloatBytes bytes = floatToBytes(command.value, m_settings.protocol.floatOrder);
            pdu.insert(pdu.end(), bytes.begin(), bytes.end());
        }
        return rtuExchange(
            pdu, [done](const ModbusReplyCheck* check, std::uint8_t, const std::string& why) {
                if (check == nullptr)
                    return done(errorAnswer(kScpiHardwareError, why));
                // The supply's refusal is passed on in words, so the client can tell it from a
                // line failure, which brings the reason from rtuExchange().
                if (check->state == ModbusReplyState::Exception)
                    return done(errorAnswer(kScpiHardwareError,
                                            "the supply refused it: " +
                                                describeModbusException(check->exceptionCode)));
                done(NetAnswer{});
            });
    }
    default:
        // Everything else is answered by the network side without the supply.
        done(NetAnswer{});
    }
}

// Switches the output off without a client's request behind it. What true means depends on the
// protocol: over text the command was sent, over Modbus the supply confirmed it.
void SupplyFront::switchOutputOff(std::function<void(bool)> done) {
    if (m_settings.protocol.protocol == SupplyProtocol::Text)
        return sendTexts({composeTextCommand(kCommandOutputOff)}, std::move(done));
    std::vector<std::uint8_t> pdu{kFnWriteCoil};
    putWord(pdu, kCoilOutput);
    putWord(pdu, 0x0000);
    rtuExchange(pdu, [done](const ModbusReplyCheck* check, std::uint8_t, const std::string&) {
        // An exception reply also arrives with a check, so the state must be tested too, or a
        // refusal would pass for an output that is off.
        done(check != nullptr && check->state == ModbusReplyState::Valid);
    });
}
