#pragma once

#include <string>
#include <string_view>
#include <vector>

// How the simulated load changes with time (--load-profile). A description only: what
// the load is at a given profile time, no clock and no state. The battery's charge
// depends on what the supply delivered and lives in BatteryCharge.
struct LoadProfile {
    enum class Shape {
        Fixed,   // the --load-ohms resistor
        Steps,   // resistance steps through a list, `seconds` each, repeating
        Ramp,    // resistance from rampFrom to rampTo in `seconds`, back in `seconds`
        Noise,   // the --load-ohms resistor; the readings carry noise
        Battery, // an EMF behind an internal resistance that rises with the charge taken
    };

    struct Battery {
        double capacityAh = 0.01;
        double ohms = 0.5;        // internal resistance
        double emptyVolts = 10.0; // EMF with no charge taken
        double fullVolts = 13.0;  // EMF after capacityAh; it keeps rising past it
    };

    Shape shape = Shape::Fixed;
    std::vector<double> stepOhms{10.0, 4.0};
    double rampFrom = 20.0;
    double rampTo = 2.0;
    double seconds = 2.0; // a step's length, a ramp's half period, the noise's sample period
    double noiseVolts = 0.05;
    double noiseAmps = 0.01;
    Battery battery;

    // The load's resistance at a profile time (seconds >= 0). A battery's internal
    // resistance; fixedOhms for the fixed load and the noise.
    double ohmsAt(double seconds, double fixedOhms) const;
};

// Reads "SHAPE[:PARAMS]". False with a one-line reason in error when the shape is
// unknown or a parameter is missing, extra, not a number or out of range.
bool parseLoadProfile(std::string_view text, LoadProfile& profile, std::string& error);
