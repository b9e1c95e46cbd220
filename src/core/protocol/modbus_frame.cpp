/*
 * Builds the Modbus requests and checks the reply that carries a float. Each builder starts from
 * head, which fills the six common bytes, and ends with appendCrc, which covers whatever length
 * counts at that moment; a register write adds its byte count and data in between. Replies are
 * matched on length, header and CRC, in that order, before their data bytes are handed out.
 */
#include "core/protocol/modbus_frame.h"

#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_framing.h"

#include <cstdio>

namespace {

constexpr int kHoldingReply = 9;
constexpr std::uint8_t kFloatByteCount = 4;
constexpr std::uint16_t kFloatRegisters = 2;

// Slave, function, then two 16-bit fields high byte first: the first six bytes of every request.
ModbusFrame head(std::uint8_t slave, std::uint8_t function, std::uint16_t first,
                 std::uint16_t second) {
    ModbusFrame frame;
    frame.bytes[0] = slave;
    frame.bytes[1] = function;
    frame.bytes[2] = static_cast<std::uint8_t>(first >> 8);
    frame.bytes[3] = static_cast<std::uint8_t>(first & 0xFFu);
    frame.bytes[4] = static_cast<std::uint8_t>(second >> 8);
    frame.bytes[5] = static_cast<std::uint8_t>(second & 0xFFu);
    frame.length = 6;
    return frame;
}

// Must come last: a byte written after it would not be covered. It needs two free bytes after
// length.
void appendCrc(ModbusFrame& frame) {
    const std::uint16_t crc =
        modbusCrc16(frame.bytes.data(), static_cast<std::size_t>(frame.length));
    frame.bytes[static_cast<std::size_t>(frame.length)] = static_cast<std::uint8_t>(crc & 0xFFu);
    frame.bytes[static_cast<std::size_t>(frame.length) + 1] = static_cast<std::uint8_t>(crc >> 8);
    frame.length += 2;
}

ModbusFrame shortFrame(std::uint8_t slave, std::uint8_t function, std::uint16_t first,
                       std::uint16_t second) {
    ModbusFrame frame = head(slave, function, first, second);
    appendCrc(frame);
    return frame;
}

} // namespace

std::uint8_t slaveAddressOf(int rs485Id) {
    // Higher bits are dropped, so 257 gives 01H and -1 gives FFH.
    return static_cast<std::uint8_t>(rs485Id & 0xFF);
}

ModbusFrame buildWriteCoil(std::uint8_t slave, std::uint16_t address, bool on) {
    return shortFrame(slave, kFnWriteCoil, address, on ? 0xFF00 : 0x0000);
}

ModbusFrame buildReadCoils(std::uint8_t slave, std::uint16_t address) {
    return shortFrame(slave, kFnReadCoils, address, 1);
}

ModbusFrame buildReadHolding(std::uint8_t slave, std::uint16_t address) {
    return shortFrame(slave, kFnReadHolding, address, kFloatRegisters);
}

ModbusFrame buildWriteRegisters(std::uint8_t slave, std::uint16_t address, const FloatBytes& data) {
    ModbusFrame frame = head(slave, kFnWriteRegisters, address, kFloatRegisters);
    frame.bytes[6] = kFloatByteCount;
    for (std::size_t i = 0; i < data.size(); ++i)
        frame.bytes[7 + i] = data[i];
    // head left the length at 6; it has to include the byte count and the four data bytes (6 + 1 +
    // 4) before the CRC is computed, which brings the frame to 13.
    frame.length = 11;
    appendCrc(frame);
    return frame;
}

std::optional<FloatBytes> checkHoldingReply(const std::uint8_t* reply, int count,
                                            std::uint8_t slave) {
    // This test comes first because the ones below read up to the ninth byte.
    if (reply == nullptr || count < kHoldingReply)
        return std::nullopt;
    if (reply[0] != slave || reply[1] != kFnReadHolding || reply[2] != kFloatByteCount)
        return std::nullopt;
    // The fixed length is passed, not count, so that trailing bytes do not enter the check.
    if (!hasValidCrc(reply, kHoldingReply))
        return std::nullopt;
    return FloatBytes{reply[3], reply[4], reply[5], reply[6]};
}

std::string requestName(const ModbusFrame& frame) {
    // The text takes nine characters and a terminator, since each %02X prints exactly two digits
    // for a byte.
    char text[16];
    std::snprintf(text, sizeof text, "%02XH %02X%02XH", frame.bytes[1], frame.bytes[2],
                  frame.bytes[3]);
    return text;
}
