/*
 * Cuts one request off the front of a byte buffer and builds the frame for a reply.
 * takeMbapRequest keeps no state between calls: the caller offers the bytes again once more have
 * come, and drops `used` bytes after a request.
 */
#include "core/net/mbap.h"

#include <algorithm>

namespace {

// High byte first: 0x01 0x02 is 258. The caller must have checked that at + 1 is inside the span.
std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

} // namespace

MbapTake takeMbapRequest(std::span<const std::uint8_t> received) {
    MbapTake take;
    if (received.size() < kMbapHeaderSize) {
        // A protocol other than Modbus can be refused before the header is complete.
        if (received.size() >= 4 && wordAt(received, 2) != 0)
            take.state = MbapTake::State::Broken;
        return take;
    }
    const std::uint16_t protocol = wordAt(received, 2);
    const std::uint16_t length = wordAt(received, 4);
    if (protocol != 0 || length < 2 || length > kMaxPduSize + 1) {
        take.state = MbapTake::State::Broken;
        return take;
    }
    // The length counts the unit byte, which is also the header's last byte, hence the - 1: a
    // five-byte PDU has length 6 and a whole frame of 12 bytes.
    const std::size_t whole = kMbapHeaderSize - 1 + length;
    if (received.size() < whole)
        return take;
    take.state = MbapTake::State::Request;
    take.used = whole;
    take.request.transaction = wordAt(received, 0);
    take.request.unit = received[6];
    take.request.pdu.assign(received.begin() + kMbapHeaderSize, received.begin() + whole);
    return take;
}

std::vector<std::uint8_t> mbapFrame(std::uint16_t transaction, std::uint8_t unit,
                                    std::span<const std::uint8_t> pdu) {
    const std::size_t length = pdu.size() + 1;
    // The vector starts zeroed, which leaves bytes 2 and 3 as protocol 0.
    std::vector<std::uint8_t> frame(kMbapHeaderSize + pdu.size());
    frame[0] = static_cast<std::uint8_t>(transaction >> 8);
    frame[1] = static_cast<std::uint8_t>(transaction & 0xFF);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
    frame[6] = unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + kMbapHeaderSize);
    return frame;
}
