/*
 * Recovers setpoint writes from the raw bytes sent to the supply, in either command set. Text
 * bytes gather in m_line until a line feed, then the line is matched against the set commands in
 * kSetpointFacts. A Modbus request is judged from one call's bytes alone and must be the whole
 * frame. Only the text path keeps state between calls, which reset() clears.
 */
#include "core/protocol/setpoint_write.h"

#include "core/protocol/float_order.h"
#include "core/protocol/modbus_crc.h"

#include <cmath>
#include <optional>
#include <string_view>

namespace {

constexpr std::uint8_t kWriteRegisters = 0x10;
// slave, function, address (2), count (2), byte count, a float, CRC (2)
constexpr std::size_t kFloatWriteLength = 13;

std::optional<SetpointWrite> textWrite(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    for (const SetpointFacts& facts : kSetpointFacts) {
        const std::u16string_view format = facts.setCommand;
        // The command up to its placeholder: "VSET1:%s" gives "VSET1:".
        const std::u16string_view word = format.substr(0, format.find(u"%s"));
        // The line must be longer than the word, which also keeps std::equal within the line.
        // "VSET1:" without a value matches nothing.
        if (line.size() <= word.size() ||
            !std::equal(word.begin(), word.end(), line.begin(),
                        [](char16_t w, char c) { return w == static_cast<unsigned char>(c); }))
            continue;
        const std::string_view text = line.substr(word.size());
        const CheckedSetpoint checked =
            checkSetpointText(facts, std::u16string(text.begin(), text.end()));
        // The supply rounds a value with more decimals than it shows; it refuses the rest.
        if (checked.check == SetpointCheck::Accepted ||
            checked.check == SetpointCheck::TooManyDecimals)
            return SetpointWrite{facts.setpoint, checked.value};
        // The command word matched but its value is refused, so the remaining rows are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<SetpointWrite> modbusWrite(std::span<const std::uint8_t> frame,
                                         const ProtocolChoice& protocol) {
    // The size is tested first, so every index below stays inside the frame. The rest demands a
    // write of exactly two registers, four data bytes, to the slave in use.
    if (frame.size() != kFloatWriteLength || frame[0] != protocol.slave ||
        frame[1] != kWriteRegisters || frame[4] != 0 || frame[5] != 2 || frame[6] != 4)
        return std::nullopt;
    const std::uint16_t crc = modbusCrc16(frame.data(), kFloatWriteLength - 2);
    if (frame[11] != (crc & 0xFF) || frame[12] != (crc >> 8))
        return std::nullopt;
    const auto address = static_cast<std::uint16_t>(frame[2] << 8 | frame[3]);
    for (const SetpointFacts& facts : kSetpointFacts) {
        if (facts.registerPair != address)
            continue;
        const FloatBytes bytes{frame[7], frame[8], frame[9], frame[10]};
        const float value = bytesToFloat(bytes, protocol.floatOrder);
        // The finite test is needed for NaN, which would pass both comparisons.
        if (!std::isfinite(value) || value < 0.0F || value > facts.limit)
            return std::nullopt;
        return SetpointWrite{facts.setpoint, value};
    }
    return std::nullopt;
}

} // namespace

std::vector<SetpointWrite> SetpointWatch::onSent(std::span<const std::uint8_t> bytes,
                                                 const ProtocolChoice& protocol) {
    std::vector<SetpointWrite> writes;
    if (protocol.protocol == SupplyProtocol::Modbus) {
        // A frame split over two calls is not put together here and yields no write.
        if (const auto write = modbusWrite(bytes, protocol))
            writes.push_back(*write);
        return writes;
    }
    for (const std::uint8_t byte : bytes) {
        if (byte != '\n') {
            // Once 64 characters are held, further ones only set the flag. Without it the kept
            // beginning of a longer line could be read as a command of its own.
            if (m_line.size() < kLongestLine)
                m_line.push_back(static_cast<char>(byte));
            else
                m_overlong = true;
            continue;
        }
        if (!m_overlong)
            if (const auto write = textWrite(m_line))
                writes.push_back(*write);
        // The line feed ends an overlong line too, so the next command starts clean.
        m_line.clear();
        m_overlong = false;
    }
    return writes;
}

void SetpointWatch::reset() {
    m_line.clear();
    m_overlong = false;
}
