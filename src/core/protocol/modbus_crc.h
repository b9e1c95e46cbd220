#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/MODBUS (reflected polynomial A001H, initial FFFFH), computed bit by bit.
// The frame carries it low byte first.
std::uint16_t modbusCrc16(const std::uint8_t* data, std::size_t length);
