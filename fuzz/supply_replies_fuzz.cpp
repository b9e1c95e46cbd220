// Any bytes as the supply's answer, in both command sets, and as a value typed on tavrin-cli's
// command line. The first input byte picks the Modbus request the bytes answer. A Modbus verdict
// never looks past the reply's own bytes and, once given, stays the same however many bytes
// follow; a valid reply is exactly as long as its header says. A text answer that has its shape
// always parses; a setpoint text that is accepted goes out as a value within the limit whose own
// text is accepted again with the same value.
#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_reply.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/text_commands.h"
#include "core/protocol/text_replies.h"
#include "core/text/code_page.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

ModbusFrame requestFor(std::uint8_t pick) {
    const std::uint8_t slave = static_cast<std::uint8_t>(pick >> 2);
    switch (pick & 0x03) {
    case 0:
        return buildReadHolding(slave, 0x0000);
    case 1:
        return buildReadCoils(slave, 0x0001);
    case 2:
        return buildWriteCoil(slave, 0x0001, true);
    default:
        return buildWriteRegisters(slave, 0x0004, {0x00, 0x00, 0x48, 0x41});
    }
}

void checkModbus(const ModbusFrame& request, const std::vector<std::uint8_t>& bytes) {
    // The verdict on every prefix: Incomplete until it is given, then the same one.
    ModbusReplyCheck first;
    std::size_t decidedAt = 0;
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        // An exact-size copy, so that a read past the bytes is caught.
        const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + n);
        const ModbusReplyCheck check = checkModbusReply(request, prefix);
        if (decidedAt == 0 && check.state != ModbusReplyState::Incomplete) {
            first = check;
            decidedAt = n;
        } else if (decidedAt != 0) {
            require(check.state == first.state && check.data == first.data &&
                    check.exceptionCode == first.exceptionCode && check.problem == first.problem);
        }
        if (decidedAt != 0 && n > decidedAt + 8)
            break;
    }
    if (first.state == ModbusReplyState::Valid) {
        require(decidedAt >= 5 && bytes[0] == request.bytes[0] && bytes[1] == request.bytes[1]);
        require(modbusCrc16(bytes.data(), decidedAt) == 0);
        if (request.bytes[1] == kFnReadHolding || request.bytes[1] == kFnReadCoils)
            require(first.data.size() == bytes[2] && decidedAt == first.data.size() + 5);
        else
            require(first.data.empty() && decidedAt == 8);
    }
    if (first.state == ModbusReplyState::Exception)
        require(decidedAt == 5 && bytes[1] == (request.bytes[1] | 0x80));
}

void checkText(std::string_view text) {
    for (const TextReplyShape shape :
         {TextReplyShape::Volts, TextReplyShape::Amps, TextReplyShape::Watts}) {
        const bool complete = textReplyComplete(shape, text);
        if (complete && !text.empty() && text.back() != '\n')
            require(parseNumberReply(text).has_value());
    }
    if (const auto number = parseNumberReply(text))
        require(*number >= 0.0);
    if (textReplyComplete(TextReplyShape::Mode, text) && !text.empty() && text.back() != '\n')
        require(parseModeReply(text).has_value());
    if (const auto status = parseStatusReply(text))
        require(status->raw == static_cast<std::uint8_t>(text.front()));
    if (const auto identification = parseIdentificationReply(text))
        require(!identification->empty() && identification->size() <= text.size());

    const std::u16string typed = ansiToText(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            std::min<std::size_t>(text.size(), 64));
    for (const Setpoint kind : kAllSetpoints) {
        const SetpointFacts& facts = setpointFacts(kind);
        const CheckedSetpoint checked = checkSetpointText(facts, typed);
        if (checked.check != SetpointCheck::Accepted)
            continue;
        require(checked.value >= 0.0f && checked.value <= facts.limit);
        const CheckedSetpoint again = checkSetpointText(facts, checked.wire);
        require(again.check == SetpointCheck::Accepted && again.value == checked.value &&
                again.wire == checked.wire);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0)
        return 0;
    const std::vector<std::uint8_t> bytes(input + 1, input + std::min<std::size_t>(size, 300));
    checkModbus(requestFor(input[0]), bytes);
    checkText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return 0;
}
