/*
 * Turns a load description such as ramp:20,2@10 into a LoadProfile and works out the resistance
 * that profile has at a given time. parseLoadProfile cuts the text at the first ':' and the first
 * '@', reads the numbers with parseList and parseNumber, then lets the branch of the named shape
 * fill in defaults and check counts and ranges. ohmsAt relies on those checks: it divides by
 * seconds and indexes stepOhms without testing either again.
 */
#include "sim/load_profile.h"

#include "core/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kMaxSteps = 64;
constexpr double kMaxOhms = 1e9;
constexpr double kMinSeconds = 0.001;
constexpr double kMaxSeconds = 1e7;
constexpr double kMaxBatteryVolts = 100.0;
constexpr double kMaxNoiseVolts = 61.0;
constexpr double kMaxNoiseAmps = 10.0;

// A whole token as a finite number in the "C" locale's notation; no blanks.
bool parseNumber(std::string_view token, double& out) {
    const std::optional<double> value = finiteNumber(token);
    // out is written only on success, so a refused token leaves the caller's value as it was.
    if (value)
        out = *value;
    return value.has_value();
}

// Takes one token per pass, so 10,4 needs two. The last token has no comma behind it, and substr
// with npos then takes all that is left. On false, values still holds the numbers read before the
// bad token.
bool parseList(std::string_view list, std::vector<double>& values) {
    values.clear();
    for (;;) {
        const std::size_t comma = list.find(',');
        double v = 0.0;
        if (!parseNumber(list.substr(0, comma), v))
            return false;
        values.push_back(v);
        if (comma == std::string_view::npos)
            return true;
        list.remove_prefix(comma + 1);
    }
}

bool within(double v, double low, double high) {
    return v >= low && v <= high;
}

std::string number(double v) {
    // %g writes at most six significant digits, so the text stays well below 32 characters;
    // kMaxOhms comes out as 1e+09.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

double LoadProfile::ohmsAt(double t, double fixedOhms) const {
    switch (shape) {
    case Shape::Steps: {
        // With the list 10,4 and 2 seconds a step, the cycle is 4 s; t = 7 leaves 3, and 3 / 2 cut
        // to a whole number is index 1, so 4 ohms.
        const double cycle = seconds * static_cast<double>(stepOhms.size());
        const auto index = static_cast<std::size_t>(std::fmod(t, cycle) / seconds);
        // fmod can land a hair below the cycle, which the division rounds up to its end.
        return stepOhms[std::min(index, stepOhms.size() - 1)];
    }
    case Shape::Ramp: {
        // A triangle: out in the first half period, back in the second.
        const double phase = std::fmod(t, 2.0 * seconds);
        // From 20 to 2 ohms in 10 s, t = 13 is 3 s into the way back: rising is 7, and 20 - 18 * 7
        // / 10 gives 7.4 ohms.
        const double rising = phase <= seconds ? phase : 2.0 * seconds - phase;
        return rampFrom + (rampTo - rampFrom) * rising / seconds;
    }
    case Shape::Battery:
        return battery.ohms;
    case Shape::Fixed:
    case Shape::Noise:
        break;
    }
    return fixedOhms;
}

bool parseLoadProfile(std::string_view text, LoadProfile& profile, std::string& error) {
    const std::size_t colon = text.find(':');
    // Without a colon, npos makes the whole text the name, so a bare shape name selects that shape
    // with its defaults.
    const std::string_view name = text.substr(0, colon);
    std::string_view params;
    if (colon != std::string_view::npos) {
        params = text.substr(colon + 1);
        if (params.empty()) {
            error = "parameters expected after ':'";
            return false;
        }
    }
    std::string_view list = params;
    std::string_view time;
    const std::size_t at = params.find('@');
    if (at != std::string_view::npos) {
        list = params.substr(0, at);
        time = params.substr(at + 1);
    }
    const bool timed = at != std::string_view::npos;

    LoadProfile p;
    std::vector<double> values;
    // The test is on params, not list, so text with only a time, such as ramp:@5, hands an empty
    // list to parseList instead of quietly taking the default resistances.
    if (!params.empty() && !parseList(list, values)) {
        error = "parameters are numbers separated by ','";
        return false;
    }
    if (timed && !parseNumber(time, p.seconds)) {
        error = "seconds after '@' must be a number";
        return false;
    }
    if (name == "steps") {
        p.shape = LoadProfile::Shape::Steps;
        if (!timed)
            p.seconds = 2.0;
        // stepOhms cannot end up empty: either the list gave at least one number or the default
        // pair stays. ohmsAt needs that for its size() - 1.
        if (!values.empty())
            p.stepOhms = values;
        if (values.size() > kMaxSteps) {
            error = "steps: at most " + std::to_string(kMaxSteps) + " resistances";
            return false;
        }
        for (double r : p.stepOhms) {
            if (!within(r, 0.0, kMaxOhms)) {
                error =
                    "steps: resistance " + number(r) + " is not 0.." + number(kMaxOhms) + " ohms";
                return false;
            }
        }
    } else if (name == "ramp") {
        p.shape = LoadProfile::Shape::Ramp;
        // The ramp's own default replaces the 2 seconds a new LoadProfile starts with.
        if (!timed)
            p.seconds = 10.0;
        if (!values.empty() && values.size() != 2) {
            error = "ramp: two resistances expected, from and to";
            return false;
        }
        if (values.size() == 2) {
            p.rampFrom = values[0];
            p.rampTo = values[1];
        }
        if (!within(p.rampFrom, 0.0, kMaxOhms) || !within(p.rampTo, 0.0, kMaxOhms)) {
            error = "ramp: resistances must be 0.." + number(kMaxOhms) + " ohms";
            return false;
        }
    } else if (name == "noise") {
        p.shape = LoadProfile::Shape::Noise;
        if (!timed)
            p.seconds = 0.1;
        if (!values.empty() && values.size() != 2) {
            error = "noise: two amplitudes expected, volts and amperes";
            return false;
        }
        if (values.size() == 2) {
            p.noiseVolts = values[0];
            p.noiseAmps = values[1];
        }
        if (!within(p.noiseVolts, 0.0, kMaxNoiseVolts) ||
            !within(p.noiseAmps, 0.0, kMaxNoiseAmps)) {
            error = "noise: amplitudes must be 0.." + number(kMaxNoiseVolts) + " V and 0.." +
                    number(kMaxNoiseAmps) + " A";
            return false;
        }
    } else if (name == "battery") {
        p.shape = LoadProfile::Shape::Battery;
        if (timed) {
            error = "battery: no '@seconds'; its time is the charge it takes";
            return false;
        }
        if (values.size() > 4) {
            error = "battery: at most four parameters, AH,OHMS,V0,V1";
            return false;
        }
        LoadProfile::Battery& b = p.battery;
        // The parameters are positional and those left out keep their defaults: 2,0.05 sets
        // capacity and resistance and leaves the EMF at 10 to 13 volts. The order here must match
        // AH,OHMS,V0,V1, and the size check above keeps i inside the array.
        double* fields[] = {&b.capacityAh, &b.ohms, &b.emptyVolts, &b.fullVolts};
        for (std::size_t i = 0; i < values.size(); ++i)
            *fields[i] = values[i];
        if (!within(b.capacityAh, 1e-6, 1e6)) {
            error = "battery: capacity must be above 0 and at most 1e6 Ah";
            return false;
        }
        if (!within(b.ohms, 1e-6, 1e3)) {
            error = "battery: internal resistance must be above 0 and at most 1000 ohms";
            return false;
        }
        // Checked after defaults and given values are merged, so a V0 of 14 without a V1 is
        // refused against the default 13.
        if (!within(b.emptyVolts, 0.0, kMaxBatteryVolts) ||
            !within(b.fullVolts, 0.0, kMaxBatteryVolts) || b.fullVolts <= b.emptyVolts) {
            error = "battery: 0 <= V0 < V1 <= " + number(kMaxBatteryVolts) + " volts";
            return false;
        }
    } else if (name.find_first_of("@,") != std::string_view::npos) {
        error = "parameters follow a ':' after the shape";
        return false;
    } else {
        error = "unknown shape '" + std::string(name) + "' (steps, ramp, noise or battery)";
        return false;
    }
    // The defaults set in the branches lie inside these limits, so only a given time is checked.
    // The lower limit keeps zero and negative divisors away from ohmsAt.
    if (timed && !within(p.seconds, kMinSeconds, kMaxSeconds)) {
        error = std::string(name) + ": seconds after '@' must be " + number(kMinSeconds) + ".." +
                number(kMaxSeconds);
        return false;
    }
    // The caller's profile changes only here, so an error leaves it untouched. As p started from
    // the defaults, nothing of an earlier profile is carried over.
    profile = p;
    return true;
}
