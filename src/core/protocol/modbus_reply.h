#pragma once

#include "core/protocol/modbus_frame.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The reply to one of our requests (01H, 03H, 05H or 10H) as its bytes come in: whether it is
// complete, and whether it is the answer asked for. Its length follows from the request and, for
// the reads, from the reply's byte count; an exception reply (function code with 80H set) has
// five bytes. Only the reply's own bytes are judged; anything after them is ignored.
enum class ModbusReplyState {
    Incomplete, // more bytes are needed
    Valid,      // the answer, intact and from the slave asked
    Exception,  // the slave refused the request
    Invalid,    // complete but not our answer: damaged, from another slave, not matching
};

struct ModbusReplyCheck {
    ModbusReplyState state = ModbusReplyState::Incomplete;
    // Valid: 01H the coil status bytes, 03H the register data bytes, in the order received;
    // empty for 05H and 10H.
    std::vector<std::uint8_t> data;
    std::uint8_t exceptionCode = 0; // Exception
    std::string problem;            // Invalid: what is wrong, in a few words
};

ModbusReplyCheck checkModbusReply(const ModbusFrame& request,
                                  std::span<const std::uint8_t> received);

// A few words for an exception code: "illegal function", "illegal data address", ...
std::string modbusExceptionText(std::uint8_t code);
// How messages name an exception reply: "exception 02H (illegal data address)".
std::string describeModbusException(std::uint8_t code);
