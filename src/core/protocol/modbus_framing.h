#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Where a Modbus RTU frame ends: the length its function code gives, its CRC, and the silent
// interval that separates frames on the line.

// The CRC of bytes 0..length-3 stands in the last two bytes, low byte first. False for fewer
// than four bytes (an address, a function code and the CRC at the least).
bool hasValidCrc(const std::uint8_t* frame, std::size_t length);

// The whole length of the request that starts at `frame` (function codes 01H to 06H, 0FH, 10H);
// 0 while it cannot be told yet (fewer bytes than needed to read it, or an unknown function).
std::size_t modbusRequestLength(const std::uint8_t* frame, std::size_t available);

// The whole length of the reply that starts at `frame` to a request with the same function code:
// reads (01H to 04H) carry their byte count, writes (05H, 06H, 0FH, 10H) echo 8 bytes, an
// exception (function code with its high bit set) is 5 bytes. 0 while it cannot be told yet.
std::size_t modbusReplyLength(const std::uint8_t* frame, std::size_t available);

// The silent interval that ends a frame: 3.5 characters of 10 bits (8N1), rounded up, or 1.75 ms
// above 19200 baud, where the Modbus rules fix it.
std::chrono::microseconds modbusSilence(int baud);
