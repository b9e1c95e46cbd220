#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Modbus TCP framing: every request and reply is a PDU behind a seven-byte MBAP header
// (transaction, protocol 0, the length of what follows it, the unit). Nothing here touches a
// socket, so the framing is tested and fuzzed on bytes alone.

inline constexpr std::size_t kMbapHeaderSize = 7;
// A Modbus PDU is at most 253 bytes, so the length field counts at most 254 (unit + PDU).
inline constexpr std::size_t kMaxPduSize = 253;
inline constexpr std::size_t kMaxAduSize = kMbapHeaderSize + kMaxPduSize;

struct MbapRequest {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::vector<std::uint8_t> pdu; // function code first
};

struct MbapTake {
    enum class State {
        NeedMore, // the request is not complete yet
        Request,  // `request` holds it; `used` bytes of the input were taken
        Broken,   // not Modbus TCP (a protocol other than 0, a length no PDU has): close
    };
    State state = State::NeedMore;
    std::size_t used = 0;
    MbapRequest request;
};

// The first request at the front of `received`. A client that lies about the length is told
// apart from a slow one as far as bytes allow: a length below 2 (no function code) or above 254
// is broken at once; one that promises more than is sent waits, within the idle timeout.
MbapTake takeMbapRequest(std::span<const std::uint8_t> received);

// The reply to a request: the same transaction and unit in front of the PDU.
std::vector<std::uint8_t> mbapFrame(std::uint16_t transaction, std::uint8_t unit,
                                    std::span<const std::uint8_t> pdu);
