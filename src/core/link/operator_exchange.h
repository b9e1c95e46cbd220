#pragma once

#include "core/link/exchange_queue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// How long an operator's text query holds the polls back for its answer at most.
inline constexpr std::chrono::milliseconds kOperatorTextReplyWait{300};

// What the operator sends by hand (a command button, the send box, a Modbus panel button) as an
// exchange for ExchangeQueue::submitOperator, which writes it at once. Bytes that ask for an
// answer wait for it, so that the answer cannot arrive while a later request (a monitor poll)
// waits for its own and pass for that one:
// - a Modbus RTU request (a whole frame with an intact CRC to a slave 1..247) waits until its
//   reply is complete, at most kHoldingReplyWait;
// - text whose last line is a query (ends in '?') waits until the answer has the shape of that
//   query's (VOUT1? "12.00", MOUT1? "CV", ...), at most kOperatorTextReplyWait; the answer to a
//   query of no known shape (OUT?, CURRENT?) is waited for that whole time;
// - anything else (set commands, a broadcast, free bytes) awaits nothing.
// Every byte of the answer still reaches the link's observers, the terminal page among them.
Exchange operatorExchange(std::span<const std::uint8_t> bytes);

// The one rule for when the answer to raw bytes is a complete Modbus reply, for every sender of
// bytes typed by hand (the operator's exchanges above, tavrin-cli's send-hex): a Modbus RTU
// request (whole, intact CRC, slave 1..247) is answered once a reply of its function's length is
// in, an exception reply included. None for bytes that are no such request. The program's own
// requests, whose replies are also checked for what they carry, use modbusExchange.
using ReplyComplete = std::function<bool(std::span<const std::uint8_t>)>;
std::optional<ReplyComplete> modbusReplyRule(std::span<const std::uint8_t> request);
