/*
 * Judges a Modbus reply against the request that asked for it, while its bytes are still coming
 * in. The checks run from what two bytes can tell, through length, CRC and slave address, to the
 * contents, and the first failure decides the result. A caller passes everything received so far
 * and asks again while the state is Incomplete. Nothing is kept between calls.
 */
#include "core/protocol/modbus_reply.h"

#include "core/protocol/modbus_framing.h"

#include <cstdio>

namespace {

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::uint16_t wordAt(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

ModbusReplyCheck invalid(std::string problem) {
    ModbusReplyCheck check;
    check.state = ModbusReplyState::Invalid;
    check.problem = std::move(problem);
    return check;
}

} // namespace

ModbusReplyCheck checkModbusReply(const ModbusFrame& request,
                                  std::span<const std::uint8_t> received) {
    const std::uint8_t slave = request.bytes[0];
    const std::uint8_t function = request.bytes[1];
    // A foreign function code is refused before the length is asked for: an unknown code has
    // length 0 and would otherwise look incomplete however many bytes came.
    if (received.size() >= 2 && received[1] != function && received[1] != (function | 0x80))
        return invalid("function code " + hexByte(received[1]) + "H, asked " + hexByte(function) +
                       "H");
    const std::size_t length = modbusReplyLength(received.data(), received.size());
    // A default ModbusReplyCheck is Incomplete.
    if (length == 0 || received.size() < length)
        return {};
    const std::uint8_t* reply = received.data();
    // The CRC comes before the address, so a damaged address byte is reported as a CRC error and
    // not as another slave.
    if (!hasValidCrc(reply, length))
        return invalid("CRC error");
    if (reply[0] != slave)
        return invalid("from slave " + std::to_string(reply[0]) + ", asked " +
                       std::to_string(slave));
    if (reply[1] == (function | 0x80)) {
        ModbusReplyCheck check;
        check.state = ModbusReplyState::Exception;
        check.exceptionCode = reply[2];
        return check;
    }
    const std::uint16_t quantity = wordAt(request.bytes.data() + 4);
    switch (function) {
    case kFnReadCoils:
        // Coils are packed eight to a byte, the last one filled up: 10 coils need (10 + 7) / 8 = 2
        // bytes.
        if (reply[2] != (quantity + 7) / 8)
            return invalid("byte count " + std::to_string(reply[2]));
        break;
    case kFnReadHolding:
        // Each register is two bytes.
        if (reply[2] != quantity * 2)
            return invalid("byte count " + std::to_string(reply[2]));
        break;
    case kFnWriteCoil:
        for (std::size_t i = 2; i < 6; ++i) {
            if (reply[i] != request.bytes[i])
                return invalid("echo does not match the request");
        }
        return {ModbusReplyState::Valid, {}, 0, {}};
    default:
        for (std::size_t i = 2; i < 6; ++i) {
            if (reply[i] != request.bytes[i])
                return invalid("address or quantity does not match the request");
        }
        return {ModbusReplyState::Valid, {}, 0, {}};
    }
    ModbusReplyCheck check;
    check.state = ModbusReplyState::Valid;
    // The length is 5 plus the byte count, so this takes exactly the counted bytes and leaves out
    // the CRC and whatever follows it.
    check.data.assign(reply + 3, reply + length - 2);
    return check;
}

std::string modbusExceptionText(std::uint8_t code) {
    switch (code) {
    case 0x01:
        return "illegal function";
    case 0x02:
        return "illegal data address";
    case 0x03:
        return "illegal data value";
    case 0x04:
        return "slave device failure";
    case 0x06:
        return "slave device busy";
    default:
        return "exception " + hexByte(code) + "H";
    }
}

std::string describeModbusException(std::uint8_t code) {
    return "exception " + hexByte(code) + "H (" + modbusExceptionText(code) + ")";
}
