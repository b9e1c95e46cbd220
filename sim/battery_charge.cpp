#include "sim/battery_charge.h"

#include <cmath>

BatteryCharge::BatteryCharge(const LoadProfile::Battery& battery) : m_battery(battery) {}

double BatteryCharge::slope() const {
    return (m_battery.fullVolts - m_battery.emptyVolts) / (m_battery.capacityAh * 3600.0);
}

double BatteryCharge::emf() const {
    return m_battery.emptyVolts + slope() * m_coulombs;
}

void BatteryCharge::charge(double seconds, double setVolts, double limitAmps) {
    const double k = slope();
    const double r = m_battery.ohms;
    double emf = this->emf();
    if (seconds <= 0.0 || limitAmps <= 0.0 || emf >= setVolts)
        return; // the supply cannot push current into it
    // The EMF at which the drop over the internal resistance at the limit reaches the set
    // voltage: below it the supply limits the current, above it it holds the voltage.
    const double crossover = setVolts - limitAmps * r;
    if (emf < crossover) {
        const double untilCrossover = (crossover - emf) / (k * limitAmps);
        if (seconds <= untilCrossover) {
            m_coulombs += limitAmps * seconds;
            return;
        }
        seconds -= untilCrossover;
        emf = crossover;
    }
    // At the set voltage, I = (V - E) / R and dE/dt = k * I: the gap V - E decays with
    // the time constant R / k.
    const double gap = (setVolts - emf) * std::exp(-k * seconds / r);
    m_coulombs = (setVolts - gap - m_battery.emptyVolts) / k;
}
