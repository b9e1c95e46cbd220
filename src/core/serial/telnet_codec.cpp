/*
 * Turns telnet negotiation and escaping into plain byte vectors, with no I/O of its own. The
 * offers in opening() put options in WantYes, and the server's answers, coming back through
 * receive(), settle them to Yes or No. Those settled states feed back into the data path: escape()
 * and receive() treat a CR differently once binary is agreed for their direction. receive() is a
 * byte-at-a-time state machine whose position lives in members, so one codec serves one connection
 * and must see its bytes in order.
 */
#include "core/serial/telnet_codec.h"

namespace {

// Longer subnegotiations than this carry nothing this side reads; the rest is skipped.
constexpr std::size_t kSubMax = 64;

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kNul = 0;

void put(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {TelnetCodec::kIac, verb, option});
}

} // namespace

bool TelnetCodec::supportedLocally(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// COM-PORT is missing here because this side is the one that performs it: a server's WILL for it
// is answered DONT.
bool TelnetCodec::supportedRemotely(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

std::vector<std::uint8_t> TelnetCodec::opening() {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
        // WantYes records that the offer is already out, so negotiate() takes the server's DO as
        // the answer and sends no second WILL.
        m_local[option] = State::WantYes;
        put(out, kWill, option);
    }
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        m_remote[option] = State::WantYes;
        put(out, kDo, option);
    }
    return out;
}

std::vector<std::uint8_t> TelnetCodec::portRequest(std::uint8_t command,
                                                   const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> out{kIac, kSb, kComPort, command};
    // A value byte of 255 would otherwise read as the start of a command: baud 65280 has the bytes
    // 0, 0, 255, 0 and goes out as 0, 0, 255, 255, 0.
    for (const std::uint8_t b : value) {
        out.push_back(b);
        if (b == kIac)
            out.push_back(kIac);
    }
    out.insert(out.end(), {kIac, kSe});
    return out;
}

std::vector<std::uint8_t> TelnetCodec::portSettings(std::uint32_t baud) {
    std::vector<std::uint8_t> out;
    auto add = [&out](const std::vector<std::uint8_t>& request) {
        out.insert(out.end(), request.begin(), request.end());
    };
    // Most significant byte first: 9600 goes as 0, 0, 37, 128.
    add(portRequest(kSetBaudRate,
                    {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                     static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)}));
    add(portRequest(kSetDataSize, {8}));
    add(portRequest(kSetParity, {1}));   // none
    add(portRequest(kSetStopSize, {1})); // one stop bit
    add(portRequest(kSetControl, {kNoFlowControl}));
    add(portRequest(kSetControl, {kDtrOn}));
    add(portRequest(kSetControl, {kRtsOn}));
    return out;
}

void TelnetCodec::escape(const std::uint8_t* bytes, std::size_t length,
                         std::vector<std::uint8_t>& wire) const {
    // Until the server's DO for binary has arrived this is false, so 13, 255 goes out as 13, 0,
    // 255, 255; afterwards as 13, 255, 255.
    const bool binary = sendsBinary();
    wire.reserve(wire.size() + length);
    for (std::size_t i = 0; i < length; ++i) {
        wire.push_back(bytes[i]);
        if (bytes[i] == kIac)
            wire.push_back(kIac);
        else if (bytes[i] == kCr && !binary)
            wire.push_back(kNul);
    }
}

void TelnetCodec::receive(const std::uint8_t* bytes, std::size_t length,
                          std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& reply) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_parse) {
        case Parse::Data:
            if (b == kIac) {
                m_parse = Parse::Iac;
                break;
            }
            // Outside binary a CR travels as CR NUL (or CR LF); the NUL is not data.
            if (m_afterCr && b == kNul && !receivesBinary()) {
                m_afterCr = false;
                break;
            }
            // Kept in a member, so a NUL that opens the next call is still matched to its CR.
            m_afterCr = b == kCr;
            data.push_back(b);
            break;
        case Parse::Iac:
            // The default for one-byte commands; the branches below override it when more bytes
            // belong to the sequence.
            m_parse = Parse::Data;
            if (b == kIac) {
                // The 255 is data standing between the CR and whatever follows, so a later NUL is
                // kept.
                m_afterCr = false;
                data.push_back(kIac);
            } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                m_verb = b;
                m_parse = Parse::Option;
            } else if (b == kSb) {
                m_sub.clear();
                m_subOverflow = false;
                m_parse = Parse::Sub;
            }
            // Any other command (NOP, go-ahead, data mark, break...) carries nothing for a port.
            break;
        case Parse::Option:
            m_parse = Parse::Data;
            negotiate(m_verb, b, reply);
            break;
        case Parse::Sub:
            // Past the limit bytes are still consumed up to the closing command, so they never
            // leak into the data; the overflow flag then discards the whole subnegotiation.
            if (b == kIac)
                m_parse = Parse::SubIac;
            else if (m_sub.size() < kSubMax)
                m_sub.push_back(b);
            else
                m_subOverflow = true;
            break;
        case Parse::SubIac:
            if (b == kIac) {
                m_parse = Parse::Sub;
                if (m_sub.size() < kSubMax)
                    m_sub.push_back(kIac);
                else
                    m_subOverflow = true;
            } else {
                // IAC SE ends it; any other command after IAC ends it too, broken.
                m_parse = Parse::Data;
                if (b == kSe && !m_subOverflow)
                    subnegotiation();
            }
            break;
        }
    }
}

void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option,
                            std::vector<std::uint8_t>& reply) {
    // Answers only when a state changes, so two sides never echo each other for ever.
    if (verb == kDo || verb == kDont) {
        State& state = m_local[option];
        if (verb == kDo) {
            if (!supportedLocally(option)) {
                put(reply, kWont, option);
            } else if (state == State::No) {
                state = State::Yes;
                put(reply, kWill, option);
            } else {
                state = State::Yes;
            }
        } else {
            // Only an option in use is confirmed with WONT. From WantYes, a DONT is the refusal of
            // this side's own offer and needs no answer.
            if (state == State::Yes)
                put(reply, kWont, option);
            // Tested before the state is overwritten below: a DONT for an option already at No
            // leaves the port control as it was.
            if (option == kComPort && state != State::No)
                m_portControl = PortControl::Refused;
            state = State::No;
        }
        if (option == kComPort && state == State::Yes)
            m_portControl = PortControl::Accepted;
        return;
    }
    State& state = m_remote[option];
    if (verb == kWill) {
        if (!supportedRemotely(option)) {
            put(reply, kDont, option);
        } else if (state == State::No) {
            state = State::Yes;
            put(reply, kDo, option);
        } else {
            state = State::Yes;
        }
    } else {
        if (state == State::Yes)
            put(reply, kDont, option);
        state = State::No;
    }
}

void TelnetCodec::subnegotiation() {
    // The layout is option, command, value, with doubled IACs already reduced to one by receive().
    if (m_sub.size() < 2 || m_sub[0] != kComPort)
        return;
    const std::uint8_t command = m_sub[1];
    // Six bytes are the option, the command (101) and four of baud: 44, 101, 0, 0, 37, 128 reports
    // 9600. Other answers are ignored.
    if (command == kServerOffset + kSetBaudRate && m_sub.size() >= 6) {
        // Widened before shifting, since a byte promotes to signed int and 128 or more shifted by
        // 24 would not fit.
        m_reportedBaud = static_cast<std::uint32_t>(m_sub[2]) << 24 |
                         static_cast<std::uint32_t>(m_sub[3]) << 16 |
                         static_cast<std::uint32_t>(m_sub[4]) << 8 | m_sub[5];
    }
}
