#pragma once

#include "sim/load_profile.h"

// The charge a simulated battery has taken. Its EMF rises linearly with the charge; the
// supply drives current into it through the internal resistance.
//
// Time advances in closed form, not in numeric steps, so the charge after a stretch of
// time does not depend on how often it was looked at: a monitor polling ten times a
// second and a test asking once see the same battery.
class BatteryCharge {
public:
    explicit BatteryCharge(const LoadProfile::Battery& battery);

    double emf() const;
    double ohms() const { return m_battery.ohms; }
    double chargeAh() const { return m_coulombs / 3600.0; }

    // Charges for a while with the output on at these setpoints (volts, amperes): at the
    // current limit while EMF + I*R stays below the set voltage, then at the set voltage
    // with the current tapering as the EMF closes in on it.
    void charge(double seconds, double setVolts, double limitAmps);

private:
    // Volts of EMF gained per coulomb taken.
    double slope() const;

    LoadProfile::Battery m_battery;
    double m_coulombs = 0.0;
};
