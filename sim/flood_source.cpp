/*
 * Paces a generated text stream by elapsed time: due compares the bytes owed so far with those
 * accounted for, and the caller then takes or skips them. Skipping leaves the stream position
 * alone, so the line numbers continue without a gap.
 */
#include "sim/flood_source.h"

#include <cstdio>

FloodSource::FloodSource(long bytesPerSecond) : m_rate(bytesPerSecond > 0 ? bytesPerSecond : 1) {}

std::size_t FloodSource::due(std::chrono::nanoseconds elapsed) const {
    // Floating point keeps nanoseconds times rate from overflowing an integer.
    const long double total = static_cast<long double>(elapsed.count()) * m_rate / 1'000'000'000.0L;
    const auto target = static_cast<std::uint64_t>(total);
    return target > m_accounted ? static_cast<std::size_t>(target - m_accounted) : 0;
}

void FloodSource::take(std::size_t n, std::vector<std::uint8_t>& out) {
    static constexpr char kTail[] = " 0123456789ABCDEFGHIJKLMNOPQRST\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t line = m_position / kLineLength + 1;
        const std::size_t column = m_position % kLineLength;
        char c = 0;
        if (column < 6) {
            c = "FLOOD "[column];
        } else if (column < 16) {
            char digits[16];
            // The modulo keeps the number at ten digits, so the columns stay fixed.
            std::snprintf(digits, sizeof digits, "%010llu",
                          static_cast<unsigned long long>(line % 10'000'000'000ULL));
            c = digits[column - 6];
        } else {
            c = kTail[column - 16];
        }
        out.push_back(static_cast<std::uint8_t>(c));
        ++m_position;
    }
    m_accounted += n;
}

std::chrono::milliseconds FloodSource::tick() const {
    // Every 10 ms at ordinary rates; slower rates wake once per byte.
    const long perByte = 1000 / m_rate;
    // At 48 bytes per second this gives 20 ms; at 5000 the division yields 0 and the 10 ms floor
    // applies.
    return std::chrono::milliseconds(perByte > 10 ? perByte : 10);
}
