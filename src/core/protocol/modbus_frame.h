#pragma once

#include "core/protocol/float_order.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// One Modbus RTU request as it goes on the wire. It is assembled in a zero-filled 32-byte buffer,
// of which only the first length bytes (8, or 13 for a register write) are logged and sent.
// Addresses and quantities go high byte first, the CRC low byte first.
struct ModbusFrame {
    static constexpr int kBufferSize = 32;

    std::array<std::uint8_t, kBufferSize> bytes{};
    int length = 0;

    const std::uint8_t* data() const { return bytes.data(); }
};

inline constexpr std::uint8_t kFnReadCoils = 0x01;
inline constexpr std::uint8_t kFnReadHolding = 0x03;
inline constexpr std::uint8_t kFnWriteCoil = 0x05;
inline constexpr std::uint8_t kFnWriteRegisters = 0x10;

// The slave address of every frame: the low 8 bits of the terminal page's RS485 ID, unchecked
// (0 goes out as 00H).
std::uint8_t slaveAddressOf(int rs485Id);

// 05H: output value FF00H for on, 0000H for off.
ModbusFrame buildWriteCoil(std::uint8_t slave, std::uint16_t address, bool on);
// 01H for one coil.
ModbusFrame buildReadCoils(std::uint8_t slave, std::uint16_t address);
// 03H for the two registers of one float.
ModbusFrame buildReadHolding(std::uint8_t slave, std::uint16_t address);
// 10H for the two registers of one float; data already stand in frame order.
ModbusFrame buildWriteRegisters(std::uint8_t slave, std::uint16_t address, const FloatBytes& data);

// A request as messages name it: its function code and first address, "03H 0000H".
std::string requestName(const ModbusFrame& frame);

// The four data bytes, in the order received, of a reply to a 03H request for one float from the
// given slave; nothing when the bytes are not such a reply. Only a complete answer counts (at
// least 9 bytes: the slave's address, 03H, byte count 04H, four data bytes and a CRC over the
// seven bytes before it, which must match); bytes after the ninth are ignored. A truncated reply,
// one from another slave, an exception reply or a damaged one is treated like silence, so that it
// is never shown as a value.
std::optional<FloatBytes> checkHoldingReply(const std::uint8_t* reply, int count,
                                            std::uint8_t slave);
