#pragma once

#include <cstdint>

// Bounded noise on the measured voltage and current, a function of the seed and the
// profile time only: one value per sample period, the same however often and in which
// order it is asked for, so every reading taken at one moment agrees (VOUT, POWER and the
// Modbus registers) and a test can predict it from the seed.
class ReadingNoise {
public:
    // Amplitudes in the readings' units (10 mV, 1 mA); period in profile seconds.
    ReadingNoise(int volts10mV, int milliamps, double period, std::uint64_t seed);

    // Offsets within +-amplitude, evenly spread.
    int voltageOffset(double seconds) const;
    int currentOffset(double seconds) const;

private:
    int offset(double seconds, std::uint64_t channel, int amplitude) const;

    int m_volts10mV;
    int m_milliamps;
    double m_period;
    std::uint64_t m_seed;
};
