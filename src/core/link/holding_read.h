#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/protocol/float_order.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// How long a read waits for its reply at most.
inline constexpr std::chrono::milliseconds kHoldingReplyWait{75};

// The Modbus panel's read of one float register pair (03H) from the slave, through the receive
// ring rather than the exchange's own reply (the ring's semantics are the panel's: what it holds
// is what the read answers). It is not the program's other Modbus exchange (modbusExchange),
// which checks the reply it is handed block by block. The receive ring is
// emptied right before the request is written, so an earlier late reply cannot pass for this
// one. The read ends as soon as the ring holds a complete, intact answer from this slave (however
// its bytes were split over deliveries), or after kHoldingReplyWait; then up to 32 bytes are
// drained from the ring and `done` gets the four data bytes in the order received, or nothing when
// what arrived is no such answer (see checkHoldingReply) or the port closed. Bytes beyond the
// first 32 stay in the ring until the next read empties it.
Exchange ringHoldingReadExchange(SupplyLink& link, std::uint8_t slave, std::uint16_t address,
                                 std::function<void(std::optional<FloatBytes>)> done);
