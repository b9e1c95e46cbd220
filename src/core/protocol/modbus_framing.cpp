/*
 * Works out from the first bytes of a Modbus RTU frame how long the whole frame must be, checks
 * its CRC and gives the pause between frames. The length functions read no byte beyond
 * `available`, so they can be asked again as bytes arrive. The CRC check needs the whole frame.
 */
#include "core/protocol/modbus_framing.h"

#include "core/protocol/modbus_crc.h"

bool hasValidCrc(const std::uint8_t* frame, std::size_t length) {
    if (length < 4)
        return false;
    const std::uint16_t crc = modbusCrc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

std::size_t modbusRequestLength(const std::uint8_t* frame, std::size_t available) {
    if (available < 2)
        return 0;
    switch (frame[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
        return 8;
    // The byte count is the seventh byte. Two registers carry 4 data bytes, so the request has 9 +
    // 4 = 13.
    case 0x0F:
    case 0x10:
        // Address, function, start, quantity, byte count, the data, CRC.
        return available < 7 ? 0 : 9u + frame[6];
    default:
        return 0;
    }
}

std::size_t modbusReplyLength(const std::uint8_t* frame, std::size_t available) {
    if (available < 2)
        return 0;
    if (frame[1] & 0x80)
        return 5; // address, function | 80H, exception code, CRC
    switch (frame[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
        // Address, function, byte count, the data, CRC.
        return available < 3 ? 0 : 5u + frame[2];
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
        return 8;
    default:
        return 0;
    }
}

std::chrono::microseconds modbusSilence(int baud) {
    if (baud <= 0 || baud > 19200)
        return std::chrono::microseconds(1750);
    // Rounded up so the pause is not cut short: 9600 baud gives 3645.8, returned as 3646.
    return std::chrono::microseconds((35'000'000LL + baud - 1) / baud);
}
