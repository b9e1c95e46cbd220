/*
 * Asks the supply for one quantity in the chosen command set and turns the reply, or the lack of
 * one, into a single QueryResult. A run puts one exchange at a time on the queue; its answer comes
 * back into the run, which asks again, asks for the next part, or ends with a value or a failure.
 * The result is filled in along the way, while a step counter and the volts already read carry a
 * two-part Modbus query from one answer to the next. Every ending goes through one place that
 * calls the caller's callback, some of them only after the line has settled.
 */
#include "core/link/supply_query.h"

#include "core/link/supply_exchanges.h"
#include "core/protocol/float_plausibility.h"
#include "core/protocol/supply_registers.h"
#include "core/protocol/text_commands.h"
#include "core/text/code_page.h"
#include "core/text/number_text.h"

#include <cstdio>
#include <memory>
#include <string_view>

namespace {

std::u16string_view textQueryOf(SupplyQuantity quantity) {
    switch (quantity) {
    case SupplyQuantity::VoltageOut:
        return kQueryVoltageOut;
    case SupplyQuantity::CurrentOut:
        return kQueryCurrentOut;
    case SupplyQuantity::Power:
        return kQueryPower;
    case SupplyQuantity::VoltageSet:
        return kQueryVoltageSet;
    case SupplyQuantity::CurrentSet:
        return kQueryCurrentSet;
    case SupplyQuantity::Ovp:
        return kQueryOvp;
    case SupplyQuantity::Ocp:
        return kQueryOcp;
    case SupplyQuantity::Mode:
        return kQueryMode;
    case SupplyQuantity::Identification:
        return kQueryIdentification;
    case SupplyQuantity::Status:
        return kQueryStatus;
    }
    // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
    // warn when a quantity is added without its query word.
    return kQueryVoltageOut;
}

// Whatever is not a current is judged as a voltage, Power included. onModbus therefore names the
// value each power read really fetched before it asks here.
ReadingFacts readingFactsOf(SupplyQuantity quantity) {
    switch (quantity) {
    case SupplyQuantity::CurrentOut:
    case SupplyQuantity::CurrentSet:
    case SupplyQuantity::Ocp:
        return kCurrentReading;
    default:
        return kVoltageReading;
    }
}

// Power falls to the default, the output voltage register, which is just what the first of its two
// reads needs; submitModbus picks the current register for the second. Mode reads coils and does
// not come here.
std::uint16_t registerOf(SupplyQuantity quantity) {
    switch (quantity) {
    case SupplyQuantity::CurrentOut:
        return kRegisterCurrentOut;
    case SupplyQuantity::VoltageSet:
        return kRegisterVoltageSet;
    case SupplyQuantity::CurrentSet:
        return kRegisterCurrentSet;
    case SupplyQuantity::Ovp:
        return kRegisterOvp;
    case SupplyQuantity::Ocp:
        return kRegisterOcp;
    default:
        return kRegisterVoltageOut;
    }
}

// The reply as it can be shown on one line: printable ASCII as it is, the rest as \xNN.
std::string quoted(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        // Where char is signed, the byte B0H would be negative and %02X would print FFFFFFB0; as
        // unsigned char it prints B0.
        const auto byte = static_cast<unsigned char>(c);
        // The quote and the backslash are escaped as well, so a shown quote ends the reply and a
        // shown backslash starts an escape. The letter A followed by CR and LF becomes
        // "A\x0D\x0A".
        if (byte >= 0x20 && byte <= 0x7E && c != '"' && c != '\\') {
            text.push_back(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

// One query from its first request to done: the requests it needs, one after the other, and the
// settling after a failure. It keeps itself alive through the exchanges it has on the queue.
class QueryRun : public std::enable_shared_from_this<QueryRun> {
public:
    QueryRun(ExchangeQueue& queue, const ProtocolChoice& protocol, SupplyQuantity quantity,
             const QueryTiming& timing, std::function<void(const QueryResult&)> done)
        : m_queue(queue), m_protocol(protocol), m_quantity(quantity), m_timing(timing),
          m_done(std::move(done)) {}

    // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
    // run. An unavailable query ends here, before anything is put on the queue, so done is called
    // before runQuery returns.
    void start() {
        if (!queryAvailable(m_protocol.protocol, m_quantity)) {
            m_result.outcome = QueryOutcome::Unavailable;
            m_result.detail = "not available over Modbus";
            finish();
            return;
        }
        if (m_protocol.protocol == SupplyProtocol::Text)
            submitText();
        else
            submitModbus();
    }

private:
    void submitText() {
        const std::u16string_view word = textQueryOf(m_quantity);
        m_result.request = ascii(word);
        auto self = shared_from_this();
        // Every query the poller and the tool ask has a known answer shape.
        submit(textQueryExchange(word, *replyShapeOf(word), m_timing.replyTimeout,
                                 [self](const TextAnswer& answer) { self->onText(answer); }));
    }

    void onText(const TextAnswer& answer) {
        // Only a missing answer settles the line from this switch: after a drop there is no
        // session left to quiet, and an interrupted question is simply asked again.
        switch (answer.end) {
        case TextAnswer::End::Dropped:
            return fail(QueryOutcome::PortClosed, "the port closed", false);
        case TextAnswer::End::Interrupted:
            // The queue holds the question until the operator's answer is in.
            return submitText();
        case TextAnswer::End::NoAnswer:
            return fail(QueryOutcome::NoAnswer, noAnswerText(), true);
        case TextAnswer::End::Shaped:
        case TextAnswer::End::Unshaped:
            break;
        }
        // A reply that never took its shape may still be cut short or run on; settle after it.
        const bool settleAfter = answer.end == TextAnswer::End::Unshaped;
        // A case whose parser accepts the reply returns; one whose parser refuses it breaks out to
        // the shared failure below the switch.
        switch (m_quantity) {
        case SupplyQuantity::Mode:
            if (const auto mode = parseModeReply(answer.bytes)) {
                m_result.mode = *mode;
                return succeed(settleAfter);
            }
            break;
        case SupplyQuantity::Status:
            if (const auto status = parseStatusReply(answer.bytes)) {
                m_result.status = *status;
                return succeed(settleAfter);
            }
            break;
        case SupplyQuantity::Identification:
            if (auto text = parseIdentificationReply(answer.bytes)) {
                m_result.text = std::move(*text);
                // Free text has no shape: it ends when the line has been quiet, no settling.
                return succeed(false);
            }
            break;
        // The voltages, the currents and the power, all of which come as one number. A number that
        // parses but lies outside the bound gets its own message, so it can be told from a reply
        // that is no number.
        default:
            if (const auto number = parseNumberReply(answer.bytes)) {
                if (!withinBound(*number))
                    return fail(QueryOutcome::InvalidReply,
                                "reply " + quoted(answer.bytes) + " is out of range", true);
                m_result.number = *number;
                return succeed(settleAfter);
            }
            break;
        }
        fail(QueryOutcome::InvalidReply, "unexpected reply " + quoted(answer.bytes), true);
    }

    // Modbus: one 03H read for a value, two for the power (volts, then amperes), two 01H reads
    // for the mode (output, then CC).
    void submitModbus() {
        ModbusFrame frame;
        if (m_quantity == SupplyQuantity::Mode) {
            frame = buildReadCoils(m_protocol.slave, m_step == 0 ? kCoilOutput : kCoilMode);
        } else {
            // The second read of the power is the only one that leaves registerOf aside, since
            // that function knows nothing of steps.
            const bool amperes = m_quantity == SupplyQuantity::Power && m_step == 1;
            frame = buildReadHolding(m_protocol.slave,
                                     amperes ? kRegisterCurrentOut : registerOf(m_quantity));
        }
        m_result.request = requestName(frame);
        auto self = shared_from_this();
        submit(modbusExchange(frame, m_timing.replyTimeout,
                              [self](const ModbusAnswer& answer) { self->onModbus(answer); }));
    }

    void onModbus(const ModbusAnswer& answer) {
        switch (answer.end) {
        case ModbusAnswer::End::Dropped:
            return fail(QueryOutcome::PortClosed, "the port closed", false);
        case ModbusAnswer::End::Interrupted:
            // m_step and m_volts are left as they are, so only the interrupted read is repeated: a
            // power query broken off at its amperes keeps the volts it has.
            return submitModbus();
        case ModbusAnswer::End::NoAnswer:
            return fail(QueryOutcome::NoAnswer, noAnswerText(), true);
        case ModbusAnswer::End::Partial:
            return fail(QueryOutcome::InvalidReply,
                        "incomplete reply (" + std::to_string(answer.bytes.size()) + " bytes)",
                        true);
        case ModbusAnswer::End::Replied:
            break;
        }
        const ModbusReplyCheck& check = answer.check;
        // Tested before the general check for Valid, so that an exception is reported by its code
        // rather than by check.problem.
        if (check.state == ModbusReplyState::Exception) {
            return fail(QueryOutcome::InvalidReply, describeModbusException(check.exceptionCode),
                        true);
        }
        if (check.state != ModbusReplyState::Valid)
            return fail(QueryOutcome::InvalidReply, check.problem, true);

        if (m_quantity == SupplyQuantity::Mode) {
            // The coil asked for is in the lowest bit of the first data byte. at() would throw on
            // empty data, so this must stay behind the check for a valid reply.
            const bool on = (check.data.at(0) & 0x01) != 0;
            // With the output off, the second coil says nothing of use and is not read. First coil
            // 0 gives Off after one request; 1 then 0 gives constant voltage, 1 then 1 constant
            // current.
            if (m_step == 0 && !on) {
                m_result.mode = SupplyMode::Off;
                return succeed(false);
            }
            if (m_step == 0)
                return next();
            m_result.mode = on ? SupplyMode::ConstantCurrent : SupplyMode::ConstantVoltage;
            return succeed(false);
        }

        FloatBytes bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = check.data.at(i);
        const float single = bytesToFloat(bytes, m_protocol.floatOrder);
        const double value = single;
        // Each half of the power is judged as the volts or the amperes it is, before the two are
        // multiplied.
        const SupplyQuantity read =
            m_quantity == SupplyQuantity::Power
                ? (m_step == 0 ? SupplyQuantity::VoltageOut : SupplyQuantity::CurrentOut)
                : m_quantity;
        // A value the supply cannot hold (a subnormal, out of range, more decimals than it keeps)
        // is most often its value read in another byte order: never shown as a reading.
        if (!plausibleReading(single, readingFactsOf(read)))
            return fail(QueryOutcome::InvalidReply,
                        "value " + generalText(value) +
                            " is no reading of the supply in byte order " +
                            orderName(m_protocol.floatOrder),
                        false);
        if (m_quantity == SupplyQuantity::Power && m_step == 0) {
            m_volts = value;
            return next();
        }
        // For the power, value is now the amperes: 12 V kept from the first read and 2 A from this
        // one give 24 W. The two come from separate requests, so they are not measured at the same
        // instant.
        m_result.number = m_quantity == SupplyQuantity::Power ? m_volts * value : value;
        succeed(false);
    }

    void next() {
        ++m_step;
        submitModbus();
    }

    // Zero is accepted and the bound itself is not. NaN fails both comparisons and is refused too.
    // Only numbers from text replies are tested here; Modbus values go through plausibleReading.
    bool withinBound(double value) const {
        return value >= 0.0 && value < readingBound(m_quantity);
    }

    std::string noAnswerText() const {
        return "no answer within " + std::to_string(m_timing.replyTimeout.count()) + " ms";
    }

    // A refused exchange will bring no answer, so the run must be ended here or done would never
    // be called. This can also happen at a later step, when the port closed between two reads.
    void submit(Exchange exchange) {
        if (!m_queue.submit(std::move(exchange)))
            fail(QueryOutcome::PortClosed, "the port is not open", false);
    }

    void succeed(bool settleAfter) {
        m_result.outcome = QueryOutcome::Value;
        if (settleAfter)
            settle();
        else
            finish();
    }

    // settleAfter is true where part of a reply may still be on its way, as after a timeout or a
    // damaged reply. It is false where the port is gone or the reply came whole and only its value
    // was refused.
    void fail(QueryOutcome outcome, std::string detail, bool settleAfter) {
        m_result.outcome = outcome;
        m_result.detail = std::move(detail);
        if (settleAfter)
            settle();
        else
            finish();
    }

    // The result is complete by now; only its delivery waits. The callback holds the run, which
    // would otherwise be destroyed before the line is quiet.
    void settle() {
        auto self = shared_from_this();
        settleLine(m_queue, m_timing.settle, [self] { self->finish(); });
    }

    void finish() {
        if (!m_done)
            return;
        // Taken out and cleared before the call, because a moved-from std::function may still hold
        // something. A second finish then returns early, and whatever the callback captured is
        // released when this function ends.
        auto done = std::move(m_done);
        m_done = nullptr;
        done(m_result);
    }

    // A reference, so the queue must outlive the run; the protocol and timing are copies, so a
    // caller may change its own while a query is under way.
    ExchangeQueue& m_queue;
    ProtocolChoice m_protocol;
    SupplyQuantity m_quantity;
    QueryTiming m_timing;
    std::function<void(const QueryResult&)> m_done;
    QueryResult m_result;
    // 0 for the first Modbus read, 1 for the second of a power or mode query; text queries leave
    // it at 0.
    int m_step = 0;
    double m_volts = 0.0;
};

} // namespace

int quantityDecimals(SupplyQuantity quantity) {
    switch (quantity) {
    case SupplyQuantity::CurrentOut:
    case SupplyQuantity::CurrentSet:
    case SupplyQuantity::Ocp:
        return kCurrentDecimals;
    case SupplyQuantity::Power:
        return kPowerDecimals;
    default:
        return kVoltageDecimals;
    }
}

bool queryAvailable(SupplyProtocol protocol, SupplyQuantity quantity) {
    return protocol == SupplyProtocol::Text ||
           (quantity != SupplyQuantity::Identification && quantity != SupplyQuantity::Status);
}

// Quantities that are not numbers get 0.0, a bound that no value can be below while being at least
// zero. The power bound is the product of the other two, 62 V times 11 A or 682 W, multiplied as
// double.
double readingBound(SupplyQuantity quantity) {
    switch (quantity) {
    case SupplyQuantity::VoltageOut:
    case SupplyQuantity::VoltageSet:
    case SupplyQuantity::Ovp:
        return kVoltageReadBound;
    case SupplyQuantity::CurrentOut:
    case SupplyQuantity::CurrentSet:
    case SupplyQuantity::Ocp:
        return kCurrentReadBound;
    case SupplyQuantity::Power:
        return static_cast<double>(kVoltageReadBound) * kCurrentReadBound;
    default:
        return 0.0;
    }
}

// The pointer made here lasts only until start returns; from then on the callbacks on the queue
// own the run.
void runQuery(ExchangeQueue& queue, const ProtocolChoice& protocol, SupplyQuantity quantity,
              const QueryTiming& timing, std::function<void(const QueryResult&)> done) {
    std::make_shared<QueryRun>(queue, protocol, quantity, timing, std::move(done))->start();
}
