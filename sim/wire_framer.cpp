#include "sim/wire_framer.h"

#include "core/protocol/modbus_framing.h"

#include "sim/ascii_protocol.h"
#include "sim/modbus_slave.h"

namespace {

bool isText(std::uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\r' || b == '\n';
}

bool allText(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
        if (!isText(b))
            return false;
    }
    return true;
}

} // namespace

WireFramer::WireFramer(AsciiProtocol& ascii, ModbusSlave& modbus)
    : m_ascii(ascii), m_modbus(modbus) {
    m_chunk.reserve(kMaxFrame);
}

void WireFramer::feed(const std::uint8_t* data, std::size_t length, std::vector<Reply>& replies) {
    for (std::size_t i = 0; i < length; ++i)
        feedByte(data[i], replies);
}

void WireFramer::feedByte(std::uint8_t b, std::vector<Reply>& replies) {
    if (m_mode == Mode::Idle) {
        const std::uint8_t slave = m_modbus.options().slave;
        m_mode = (isText(b) && b != slave) ? Mode::Text : Mode::Candidate;
    }
    switch (m_mode) {
    case Mode::Text:
        m_ascii.feed(&b, 1, replies);
        // A line ends the text; what follows may be a frame even without a silence
        // (a master that asks in text and goes on in Modbus at once).
        if (b == '\n')
            m_mode = Mode::Idle;
        return;
    case Mode::Discard:
        // Noise without a silence: a line feed is the other place to pick up again.
        if (b == '\n')
            m_mode = Mode::Idle;
        return;
    case Mode::Candidate:
        break;
    case Mode::Idle:
        return;
    }
    m_chunk.push_back(b);
    const std::size_t start = completeFrameStart();
    if (start != kNone) {
        // Complete: answer now. Bytes that follow without a silence start a new frame,
        // which keeps two requests apart even when they were read in one go.
        if (start > 0) {
            ++m_dropped;
            m_chunk.erase(m_chunk.begin(), m_chunk.begin() + static_cast<std::ptrdiff_t>(start));
        }
        takeFrame(replies);
        m_mode = Mode::Idle;
        return;
    }
    if (m_chunk.size() >= kMaxFrame) {
        if (allText(m_chunk)) {
            m_ascii.feed(m_chunk.data(), m_chunk.size(), replies);
            m_mode = Mode::Text;
        } else {
            ++m_dropped;
            m_mode = Mode::Discard;
        }
        m_chunk.clear();
    }
}

std::size_t WireFramer::completeFrameStart() const {
    const std::size_t n = m_chunk.size();
    const std::uint8_t slave = m_modbus.options().slave;
    for (std::size_t s = 0; s + 4 <= n; ++s) {
        // Past the first byte only a request for us counts: a broken frame followed at once
        // by a good one (the silence between them was missed) still gets its answer.
        if (s > 0 && m_chunk[s] != slave && m_chunk[s] != 0)
            continue;
        const std::uint8_t* frame = m_chunk.data() + s;
        if (modbusRequestLength(frame, n - s) == n - s && hasValidCrc(frame, n - s))
            return s;
    }
    return kNone;
}

void WireFramer::silence(std::vector<Reply>& replies) {
    if (m_mode == Mode::Candidate)
        endCandidate(replies);
    m_mode = Mode::Idle;
}

void WireFramer::endCandidate(std::vector<Reply>& replies) {
    if (hasValidCrc(m_chunk.data(), m_chunk.size())) {
        takeFrame(replies);
        return;
    }
    if (allText(m_chunk)) {
        m_ascii.feed(m_chunk.data(), m_chunk.size(), replies);
    } else {
        ++m_dropped;
    }
    m_chunk.clear();
}

void WireFramer::takeFrame(std::vector<Reply>& replies) {
    const std::uint8_t address = m_chunk[0];
    if (address == m_modbus.options().slave || address == 0) {
        // The peer speaks Modbus now; a half line of text from before is stale.
        m_ascii.discardPartialLine();
    }
    Reply reply = m_modbus.handle(m_chunk.data(), m_chunk.size());
    if (!reply.empty())
        replies.push_back(std::move(reply));
    m_chunk.clear();
}
