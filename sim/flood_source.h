#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// An endless stream of numbered text lines at a steady byte rate, to flood the peer:
// "FLOOD 0000000001 0123456789ABCDEFGHIJKLMNOPQRST\n", 48 bytes a line, the number
// counting up from 1. Pure: the caller passes the time since the flood began.
class FloodSource {
public:
    static constexpr std::size_t kLineLength = 48;

    explicit FloodSource(long bytesPerSecond);

    // How many bytes are due by `elapsed` and not yet taken or skipped.
    std::size_t due(std::chrono::nanoseconds elapsed) const;
    // Appends the next n bytes of the stream.
    void take(std::size_t n, std::vector<std::uint8_t>& out);
    // Counts n due bytes as gone without producing them (the peer is not reading).
    void skip(std::size_t n) { m_accounted += n; }
    // How long to wait between two emissions.
    std::chrono::milliseconds tick() const;

private:
    long m_rate;
    std::uint64_t m_accounted = 0; // bytes taken or skipped
    std::uint64_t m_position = 0;  // bytes of the stream produced
};
