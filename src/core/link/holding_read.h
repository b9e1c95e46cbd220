#pragma once

#include "core/protocol/float_order.h"
#include "core/protocol/modbus_frame.h"
#include "core/link/modbus_link.h"

#include <chrono>
#include <cstdint>
#include <optional>

// How long a read waits for its reply before it looks into the receive ring.
inline constexpr std::chrono::milliseconds kHoldingReplyWait{75};

// Logs the frame, and sends it when the port is open. No reply is awaited; whatever comes back
// stays in the ring and is shown by the terminal page.
void sendModbusFrame(ModbusLink& link, const ModbusFrame& frame);

// Reads one float register pair: logs the 03H request (also when the port is closed), empties the
// ring, sends, blocks the calling thread for kHoldingReplyWait, drains up to 32 bytes and returns
// the four data bytes in the order received, or nothing when the port is closed or what arrived
// is not a complete, intact answer from this slave (see CheckHoldingReply). Bytes beyond the
// first 32 stay in the ring until the next read empties it.
std::optional<FloatBytes> queryHolding(ModbusLink& link, std::uint8_t slave, std::uint16_t address);
