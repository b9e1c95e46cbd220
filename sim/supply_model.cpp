/*
 * Computes what the supply's terminals show from the setpoints, the load and the profile's time.
 * Nothing measured is stored: exactReading() works it out on each call, and reading() adds meter
 * noise on top. A change of setpoint, protection level or time ends in checkProtection(), which
 * may switch the output off, so a setter that succeeds can still leave the output tripped. Callers
 * advance the time first, then change or read.
 */
#include "sim/supply_model.h"

#include <algorithm>
#include <cmath>

namespace {

ReadingNoise makeNoise(const LoadProfile& p, std::uint64_t seed) {
    // Other shapes get a noise of zero size.
    if (p.shape != LoadProfile::Shape::Noise)
        return ReadingNoise(0, 0, 1.0, seed);
    // Converted to the model's steps: 0.05 V becomes 5 and 0.02 A becomes 20.
    return ReadingNoise(static_cast<int>(std::lround(p.noiseVolts * 100.0)),
                        static_cast<int>(std::lround(p.noiseAmps * 1000.0)), p.seconds, seed);
}

} // namespace

// A negative, infinite or NaN load falls back to 10 ohms; 0 is kept and acts as a short circuit.
SupplyModel::SupplyModel(double loadOhms, const LoadProfile& profile, std::uint64_t seed)
    : m_loadOhms(std::isfinite(loadOhms) && loadOhms >= 0.0 ? loadOhms : 10.0), m_profile(profile),
      m_battery(profile.battery), m_noise(makeNoise(profile, seed)) {}

void SupplyModel::advanceTo(double seconds) {
    // Written as a negation so that NaN is turned away along with equal and earlier times.
    if (!(seconds > m_seconds))
        return;
    // Must run before m_seconds moves, as it needs the elapsed span: going from 3 to 5 charges for
    // 2 s at the present setpoints.
    if (m_output && m_profile.shape == LoadProfile::Shape::Battery)
        m_battery.charge(seconds - m_seconds, m_vset / 100.0, m_iset / 1000.0);
    m_seconds = seconds;
    checkProtection();
    // Ignores m_ocpEnabled and the current. Switched on at 2 with a trip time of 5, the output
    // goes off at the first call that reaches 7.
    if (m_output && m_ocpTripAfter > 0.0 && m_seconds - m_onSince >= m_ocpTripAfter) {
        m_ocpTripped = true;
        m_output = false;
    }
}

double SupplyModel::loadOhms() const {
    return m_profile.ohmsAt(m_seconds, m_loadOhms);
}

double SupplyModel::loadEmf() const {
    return m_profile.shape == LoadProfile::Shape::Battery ? m_battery.emf() : 0.0;
}

// True means only that the value was accepted. With OVP enabled at 1300, setting 1400 into a light
// load returns true and trips.
bool SupplyModel::setVoltage(int v10mV) {
    if (v10mV < 0 || v10mV > kMaxVoltage10mV)
        return false;
    m_vset = v10mV;
    checkProtection();
    return true;
}

bool SupplyModel::setCurrent(int mA) {
    if (mA < 0 || mA > kMaxCurrentMa)
        return false;
    m_iset = mA;
    checkProtection();
    return true;
}

bool SupplyModel::setOvpLevel(int v10mV) {
    if (v10mV < 0 || v10mV > kMaxVoltage10mV)
        return false;
    m_ovpLevel = v10mV;
    checkProtection();
    return true;
}

bool SupplyModel::setOcpLevel(int mA) {
    if (mA < 0 || mA > kMaxCurrentMa)
        return false;
    m_ocpLevel = mA;
    checkProtection();
    return true;
}

void SupplyModel::setOutput(bool on) {
    if (on) {
        // Switching on again is how an operator clears a trip; if the cause is still
        // there the protection trips at once.
        m_ovpTripped = false;
        m_ocpTripped = false;
        // Repeating "on" while already on does not restart the forced trip's timer.
        if (!m_output)
            m_onSince = m_seconds;
    }
    // Set before the check, which does nothing while the output is off. Switching off leaves the
    // trip flags as they were, so the status byte keeps reporting them.
    m_output = on;
    checkProtection();
}

// Enabling trips at once if the level is already exceeded; disabling neither clears a trip nor
// restores the output.
void SupplyModel::setOvpEnabled(bool on) {
    m_ovpEnabled = on;
    checkProtection();
}

void SupplyModel::setOcpEnabled(bool on) {
    m_ocpEnabled = on;
    checkProtection();
}

void SupplyModel::setFlag(Flag f, bool on) {
    // The enumerators index m_flags directly, so a new Flag needs a larger array.
    m_flags[static_cast<std::size_t>(f)] = on;
}

bool SupplyModel::flag(Flag f) const {
    return m_flags[static_cast<std::size_t>(f)];
}

bool SupplyModel::setAnalogMode(int mode) {
    if (mode < 0 || mode > 3)
        return false;
    m_analogMode = mode;
    return true;
}

bool SupplyModel::save(int slot) {
    if (slot < 1 || slot > kMemoryCount)
        return false;
    // Slots count from 1, so slot 5 is element 4. Protection levels are not saved.
    m_memory[static_cast<std::size_t>(slot - 1)] = {m_vset, m_iset};
    return true;
}

bool SupplyModel::recall(int slot) {
    if (slot < 1 || slot > kMemoryCount)
        return false;
    const Memory& m = m_memory[static_cast<std::size_t>(slot - 1)];
    m_vset = m.v10mV;
    m_iset = m.mA;
    // Checked once, after both setpoints are in place, so a mix of new voltage and old current
    // cannot cause a trip.
    checkProtection();
    return true;
}

SupplyModel::Reading SupplyModel::exactReading() const {
    if (!m_output)
        return {0, 0, false};
    // The load is an EMF E (0 for a resistor) behind a resistance R and would draw
    // (V - E) / R; below the current limit the supply holds the voltage (CV), otherwise
    // it holds the current and the voltage falls to E + I*R (CC).
    const double ohms = loadOhms();
    const double emf = loadEmf();
    const double vVolts = m_vset / 100.0;
    const double iLimit = m_iset / 1000.0;
    // Set to 12.00 V and 2 A, a 10 ohm load draws 1.2 A and stays in CV; 5 ohms would draw 2.4 A,
    // so the supply holds 2 A at 10.00 V. A draw equal to the limit still counts as CV. Zero ohms
    // skips the division and goes to the current limit.
    if (ohms > 0.0 && (vVolts - emf) / ohms <= iLimit) {
        // A battery above the set voltage: the supply cannot sink its current, the
        // terminals show the battery.
        if (emf >= vVolts)
            return {static_cast<int>(std::lround(emf * 100.0)), 0, false};
        const long mA = std::lround((vVolts - emf) / ohms * 1000.0);
        return {m_vset, static_cast<int>(mA), false};
    }
    long v10mV = std::lround((emf + iLimit * ohms) * 100.0);
    // Matters for a zero resistance whose EMF lies above the set voltage.
    if (v10mV > m_vset)
        v10mV = m_vset;
    return {static_cast<int>(v10mV), m_iset, true};
}

SupplyModel::Reading SupplyModel::reading() const {
    Reading r = exactReading();
    if (m_output && m_profile.shape == LoadProfile::Shape::Noise) {
        // Noise on the meters only: the mode and the protections see the true output.
        r.v10mV = std::max(0, r.v10mV + m_noise.voltageOffset(m_seconds));
        r.mA = std::max(0, r.mA + m_noise.currentOffset(m_seconds));
    }
    return r;
}

int SupplyModel::measuredVoltage() const {
    return reading().v10mV;
}

int SupplyModel::measuredCurrent() const {
    return reading().mA;
}

int SupplyModel::measuredPower() const {
    // Both factors come from one reading, and 500 rounds to the nearest step: 1200 * 1200 gives
    // 1440, or 14.40 W.
    const Reading r = reading();
    // 10 mV * 1 mA = 10 uW; a thousand of them are 10 mW.
    return static_cast<int>((static_cast<long long>(r.v10mV) * r.mA + 500) / 1000);
}

bool SupplyModel::constantCurrent() const {
    return reading().cc;
}

std::uint8_t SupplyModel::statusByte() const {
    std::uint8_t s = 0;
    // Also set while the output is off, since an idle reading is never current-limited.
    if (!constantCurrent())
        s |= kStatusCv;
    if (flag(Flag::Beep))
        s |= kStatusBeep;
    if (flag(Flag::Lock))
        s |= kStatusLock;
    if (m_ovpEnabled)
        s |= kStatusOvpOn;
    if (m_ocpEnabled)
        s |= kStatusOcpOn;
    // Both trips share this bit; ovpTripped() and ocpTripped() tell them apart.
    if (m_ovpTripped || m_ocpTripped)
        s |= kStatusTripped;
    if (m_output)
        s |= kStatusOutput;
    if (flag(Flag::External))
        s |= kStatusExternal;
    return s;
}

void SupplyModel::checkProtection() {
    if (!m_output)
        return;
    const Reading r = exactReading();
    // A reading equal to the level does not trip. Voltage is tested first, so when both are
    // exceeded only the OVP flag is set.
    if (m_ovpEnabled && r.v10mV > m_ovpLevel) {
        m_ovpTripped = true;
        m_output = false;
    } else if (m_ocpEnabled && r.mA > m_ocpLevel) {
        m_ocpTripped = true;
        m_output = false;
    }
}
