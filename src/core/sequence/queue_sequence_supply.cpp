/*
 * Turns a sequence's setpoint and output writes into exchanges on the link's queue, as text
 * commands or Modbus frames according to the protocol choice copied at construction. A returned
 * true means only that the queue took the exchange, not that the supply obeyed. Text commands go
 * out with no check of the outcome here. Modbus writes carry a callback that sorts the answer and
 * hands a failure to m_failed later, after the call has returned.
 */
#include "core/sequence/queue_sequence_supply.h"

#include "core/link/supply_exchanges.h"
#include "core/protocol/float_order.h"
#include "core/protocol/modbus_reply.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/supply_registers.h"
#include "core/protocol/text_commands.h"
#include "core/text/code_page.h"

QueueSequenceSupply::QueueSequenceSupply(ExchangeQueue& queue, const ProtocolChoice& protocol,
                                         std::chrono::milliseconds replyTimeout, Failed failed)
    : m_queue(queue), m_protocol(protocol), m_replyTimeout(replyTimeout),
      m_failed(std::move(failed)), m_self(std::make_shared<QueueSequenceSupply*>(this)) {}

// Clears the pointer that reply callbacks look through, so one that runs after this object is gone
// returns before it touches a member.
QueueSequenceSupply::~QueueSequenceSupply() {
    *m_self = nullptr;
}

bool QueueSequenceSupply::writeSetpoint(Setpoint setpoint, float value) {
    const SetpointFacts& facts = setpointFacts(setpoint);
    if (m_protocol.protocol == SupplyProtocol::Text)
        return submitText(
            composeTextCommand(facts.setCommand, formatSetpointValue(value, facts.decimals)));
    return submitModbus(buildWriteRegisters(m_protocol.slave, facts.registerPair,
                                            floatToBytes(value, m_protocol.floatOrder)),
                        limitText(setpoint, value));
}

bool QueueSequenceSupply::switchOutput(bool on) {
    if (m_protocol.protocol == SupplyProtocol::Text)
        return submitText(composeTextCommand(on ? kCommandOutputOn : kCommandOutputOff));
    return submitModbus(buildWriteCoil(m_protocol.slave, kCoilOutput, on),
                        on ? "output on" : "output off");
}

// No callback is set on the exchange, so once it is queued nothing about a text command reaches
// m_failed.
bool QueueSequenceSupply::submitText(const std::u16string& command) {
    Exchange exchange;
    exchange.request = textToAnsi(command);
    return m_queue.submit(std::move(exchange));
}

bool QueueSequenceSupply::submitModbus(const ModbusFrame& frame, const std::string& what) {
    // The callback may outlive this object, so it captures a weak handle instead of this. Both
    // tests below are needed: the handle may have expired, or still exist but hold null.
    std::weak_ptr<QueueSequenceSupply*> self = m_self;
    return m_queue.submit(
        modbusExchange(frame, m_replyTimeout, [self, what](const ModbusAnswer& a) {
            const auto alive = self.lock();
            if (!alive || *alive == nullptr)
                return;
            QueueSequenceSupply& supply = **alive;
            std::string why;
            // Interrupted: the write went out and an operator's query took the line before its
            // echo.
            if ((a.end == ModbusAnswer::End::Replied && a.check.state == ModbusReplyState::Valid) ||
                a.end == ModbusAnswer::End::Interrupted)
                return;
            // From here on the write counts as failed. The exception case must be tested before
            // the general Replied case, or a refusal by the supply would be reported as an invalid
            // reply.
            if (a.end == ModbusAnswer::End::NoAnswer)
                why = "no answer within " + std::to_string(supply.m_replyTimeout.count()) + " ms";
            else if (a.end == ModbusAnswer::End::Replied &&
                     a.check.state == ModbusReplyState::Exception)
                why = "the supply refused it: " + describeModbusException(a.check.exceptionCode);
            else if (a.end == ModbusAnswer::End::Replied || a.end == ModbusAnswer::End::Partial)
                why = "invalid reply";
            else
                why = "the port closed";
            // An empty std::function throws when called, so a supply built without a handler drops
            // the message.
            if (supply.m_failed)
                supply.m_failed(what + ": " + why);
        }));
}
