#pragma once

#include "sim/battery_charge.h"
#include "sim/load_profile.h"
#include "sim/reading_noise.h"

#include <array>
#include <cstdint>

// The state of the simulated single-channel supply and what its output does into its
// load: a resistor, one that changes with time, or a battery. Pure: no I/O and no clock;
// every change is a call, time included (advanceTo).
//
// Units are integers so that setpoints never drift: voltages in 10 mV steps, currents
// in 1 mA steps.
class SupplyModel {
public:
    static constexpr int kMaxVoltage10mV = 6100; // 61.00 V
    static constexpr int kMaxCurrentMa = 10000;  // 10.000 A
    static constexpr int kMemoryCount = 5;

    // Bits of the status byte.
    static constexpr std::uint8_t kStatusCv = 0x01; // 1: constant voltage, 0: current limit
    static constexpr std::uint8_t kStatusBeep = 0x02;
    static constexpr std::uint8_t kStatusLock = 0x04;
    static constexpr std::uint8_t kStatusOvpOn = 0x08;
    static constexpr std::uint8_t kStatusOcpOn = 0x10;
    static constexpr std::uint8_t kStatusTripped = 0x20; // OVP or OCP switched the output off
    static constexpr std::uint8_t kStatusOutput = 0x40;
    static constexpr std::uint8_t kStatusExternal = 0x80;

    // Plain switches that need no behaviour beyond being stored and reported.
    enum class Flag {
        Beep,
        Lock,
        External,   // external on/off input enabled
        BootOutput, // output state saved for the next power-up
        Sense,      // remote sense
        Auto,
        List,
        Trigger,
        Exit,
    };

    // loadOhms is the load of the fixed and the noise profiles; seed makes the noise.
    explicit SupplyModel(double loadOhms = 10.0, const LoadProfile& profile = LoadProfile{},
                         std::uint64_t seed = 1);

    // Moves the profile's time forward to `seconds`: readings are from then on those of
    // that moment, a battery has charged with the settings held since the last call, and
    // a protection trips if the new load exceeds its level. An earlier time is ignored.
    void advanceTo(double seconds);
    double seconds() const { return m_seconds; }
    // The load now: its resistance (a battery's internal one) and a battery's EMF.
    double loadOhms() const;
    double loadEmf() const;

    // Setpoints and protection levels. A value outside its range is refused (false) and
    // changes nothing.
    bool setVoltage(int v10mV);
    bool setCurrent(int mA);
    bool setOvpLevel(int v10mV);
    bool setOcpLevel(int mA);
    int voltageSet() const { return m_vset; }
    int currentSet() const { return m_iset; }
    int ovpLevel() const { return m_ovpLevel; }
    int ocpLevel() const { return m_ocpLevel; }

    void setOutput(bool on);
    bool output() const { return m_output; }
    void setOvpEnabled(bool on);
    void setOcpEnabled(bool on);
    bool ovpEnabled() const { return m_ovpEnabled; }
    bool ocpEnabled() const { return m_ocpEnabled; }
    bool ovpTripped() const { return m_ovpTripped; }
    // A fault for tests: the over-current protection trips this many seconds after the output
    // went on, whatever the load (0: never).
    void setOcpTripAfter(double seconds) { m_ocpTripAfter = seconds; }
    bool ocpTripped() const { return m_ocpTripped; }

    void setFlag(Flag flag, bool on);
    bool flag(Flag flag) const;

    void setMilliampRange(bool on) { m_milliampRange = on; }
    bool milliampRange() const { return m_milliampRange; }
    bool setAnalogMode(int mode); // 0..3
    int analogMode() const { return m_analogMode; }

    // Memories 1..5 hold a voltage and a current setpoint.
    bool save(int slot);
    bool recall(int slot);

    // What the output terminals measure, after the load and the current limit.
    int measuredVoltage() const;  // 10 mV
    int measuredCurrent() const;  // mA
    int measuredPower() const;    // 10 mW
    bool constantCurrent() const; // output on and held at the current limit

    std::uint8_t statusByte() const;

private:
    struct Memory {
        int v10mV;
        int mA;
    };
    struct Reading {
        int v10mV;
        int mA;
        bool cc;
    };

    // What the output does into the load now; reading() adds the profile's noise.
    Reading exactReading() const;
    Reading reading() const;
    // Switches the output off when an enabled protection sees its level exceeded.
    void checkProtection();

    double m_loadOhms;
    LoadProfile m_profile;
    BatteryCharge m_battery;
    ReadingNoise m_noise;
    double m_seconds = 0.0;
    int m_vset = 1200;
    int m_iset = 2000;
    int m_ovpLevel = kMaxVoltage10mV;
    int m_ocpLevel = kMaxCurrentMa;
    bool m_output = false;
    bool m_ovpEnabled = false;
    bool m_ocpEnabled = false;
    bool m_ovpTripped = false;
    bool m_ocpTripped = false;
    double m_ocpTripAfter = 0.0;
    double m_onSince = 0.0;
    bool m_milliampRange = false;
    int m_analogMode = 0;
    std::array<bool, 9> m_flags{};
    std::array<Memory, kMemoryCount> m_memory{
        {{500, 1000}, {1200, 2000}, {330, 1000}, {2400, 1000}, {0, 0}}};
};
