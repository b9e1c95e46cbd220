#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class AsciiProtocol;
class ModbusSlave;

// Tells Modbus RTU frames from text on one line and hands each to its protocol.
//
// A frame is what arrives between two silences of 3.5 characters; the I/O layer reports
// those silences with silence(). Bytes that begin with a printable character (other
// than our own address) are text up to the line feed and go straight to the text
// protocol, which answers at the line feed. Anything else is held as a frame candidate: a Modbus
// frame with a correct CRC is answered as soon as it is complete (its length is known from the
// function code, also when it follows broken bytes without a silence) or at the
// silence; a candidate that is no frame is handed to the text
// protocol if it is all text, and dropped otherwise. Memory stays bounded: a candidate
// never grows past the longest RTU frame.
class WireFramer {
public:
    using Reply = std::vector<std::uint8_t>;

    static constexpr std::size_t kMaxFrame = 256;

    WireFramer(AsciiProtocol& ascii, ModbusSlave& modbus);

    // Received bytes, with no silence among them; answers are appended to replies in the
    // order they are due.
    void feed(const std::uint8_t* data, std::size_t length, std::vector<Reply>& replies);
    // The line has been silent for 3.5 characters since the last byte.
    void silence(std::vector<Reply>& replies);
    // Whether a silence would change anything: bytes have come since the last one.
    bool awaitingSilence() const { return m_mode != Mode::Idle; }

    std::uint64_t framesDropped() const { return m_dropped; }

private:
    enum class Mode { Idle, Text, Candidate, Discard };

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void feedByte(std::uint8_t b, std::vector<Reply>& replies);
    // Where a complete request with a correct CRC ends the candidate, or kNone.
    std::size_t completeFrameStart() const;
    void endCandidate(std::vector<Reply>& replies);
    void takeFrame(std::vector<Reply>& replies);

    AsciiProtocol& m_ascii;
    ModbusSlave& m_modbus;
    Mode m_mode = Mode::Idle;
    std::vector<std::uint8_t> m_chunk;
    std::uint64_t m_dropped = 0;
};
