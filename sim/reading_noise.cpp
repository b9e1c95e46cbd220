/*
 * Derives each offset by hashing the seed, the number of the sample period and a channel number,
 * which gives voltage and current separate values without any stored state.
 */
#include "sim/reading_noise.h"

#include <cmath>

namespace {

// A 64-bit finaliser with full avalanche: neighbouring slots give unrelated values.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

ReadingNoise::ReadingNoise(int volts10mV, int milliamps, double period, std::uint64_t seed)
    : m_volts10mV(volts10mV), m_milliamps(milliamps), m_period(period), m_seed(seed) {}

int ReadingNoise::voltageOffset(double seconds) const {
    return offset(seconds, 1, m_volts10mV);
}

int ReadingNoise::currentOffset(double seconds) const {
    return offset(seconds, 2, m_milliamps);
}

int ReadingNoise::offset(double seconds, std::uint64_t channel, int amplitude) const {
    // The negated comparisons also catch NaN, which must not reach the conversion to an integer.
    if (amplitude <= 0 || !(m_period > 0.0) || !(seconds >= 0.0))
        return 0;
    const auto slot = static_cast<std::uint64_t>(std::floor(seconds / m_period));
    const std::uint64_t h = mix(mix(m_seed ^ mix(slot)) + channel);
    // An amplitude of 5 gives 11 possible values: the remainder 0..10 less 5 is -5..5.
    const auto span = static_cast<std::uint64_t>(2 * amplitude + 1);
    return static_cast<int>(h % span) - amplitude;
}
