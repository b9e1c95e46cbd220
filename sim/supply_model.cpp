#include "sim/supply_model.h"

#include <cmath>

SupplyModel::SupplyModel(double loadOhms)
    : m_loadOhms(std::isfinite(loadOhms) && loadOhms >= 0.0 ? loadOhms : 10.0) {}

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
    }
    m_output = on;
    checkProtection();
}

void SupplyModel::setOvpEnabled(bool on) {
    m_ovpEnabled = on;
    checkProtection();
}

void SupplyModel::setOcpEnabled(bool on) {
    m_ocpEnabled = on;
    checkProtection();
}

void SupplyModel::setFlag(Flag f, bool on) {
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
    m_memory[static_cast<std::size_t>(slot - 1)] = {m_vset, m_iset};
    return true;
}

bool SupplyModel::recall(int slot) {
    if (slot < 1 || slot > kMemoryCount)
        return false;
    const Memory& m = m_memory[static_cast<std::size_t>(slot - 1)];
    m_vset = m.v10mV;
    m_iset = m.mA;
    checkProtection();
    return true;
}

SupplyModel::Reading SupplyModel::reading() const {
    if (!m_output)
        return {0, 0, false};
    // The load would draw V/R; below the current limit the supply holds the voltage
    // (CV), otherwise it holds the current and the voltage falls to I*R (CC).
    const double vVolts = m_vset / 100.0;
    const double iLimit = m_iset / 1000.0;
    if (m_loadOhms > 0.0 && vVolts / m_loadOhms <= iLimit) {
        const long mA = std::lround(vVolts / m_loadOhms * 1000.0);
        return {m_vset, static_cast<int>(mA), false};
    }
    long v10mV = std::lround(iLimit * m_loadOhms * 100.0);
    if (v10mV > m_vset)
        v10mV = m_vset;
    return {static_cast<int>(v10mV), m_iset, true};
}

int SupplyModel::measuredVoltage() const {
    return reading().v10mV;
}

int SupplyModel::measuredCurrent() const {
    return reading().mA;
}

int SupplyModel::measuredPower() const {
    const Reading r = reading();
    // 10 mV * 1 mA = 10 uW; a thousand of them are 10 mW.
    return static_cast<int>((static_cast<long long>(r.v10mV) * r.mA + 500) / 1000);
}

bool SupplyModel::constantCurrent() const {
    return reading().cc;
}

std::uint8_t SupplyModel::statusByte() const {
    std::uint8_t s = 0;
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
    const Reading r = reading();
    if (m_ovpEnabled && r.v10mV > m_ovpLevel) {
        m_ovpTripped = true;
        m_output = false;
    } else if (m_ocpEnabled && r.mA > m_ocpLevel) {
        m_ocpTripped = true;
        m_output = false;
    }
}
