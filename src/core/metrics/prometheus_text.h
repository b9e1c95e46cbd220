#pragma once

#include "core/monitor/reading.h"

#include <cstdint>
#include <optional>
#include <string>

// What one bench exposes to a Prometheus scrape: the last reading of the Monitor's poller and its
// age, the totals, and whether the link is up. A scrape never waits for the supply; it gets this
// snapshot.
struct BenchSnapshot {
    std::string supply; // the "supply" label: a name the user gives, or one derived from the port
    std::string port;   // the "port" label
    bool linkUp = false;
    std::optional<Reading> last;    // none before the first reading
    double lastAgeSeconds = 0.0;    // since `last` was taken
    std::optional<double> setVolts; // the setpoints, where the supply's state was read
    std::optional<double> setAmps;
    double energyJoules = 0.0; // delivered since the poller started
    double chargeCoulombs = 0.0;
    std::uint64_t readings = 0; // polls answered
    std::uint64_t misses = 0;   // polls not answered in time
};

// The snapshot in the Prometheus text exposition format (version 0.0.4): base units with their
// suffix, "_total" on counters, every sample labelled with the supply and the port. Values
// that are not known (no reading yet, setpoints not read) are left out rather than shown as 0.
std::string prometheusText(const BenchSnapshot& bench);

// A label value with backslash, double quote and line feed escaped, as the format asks.
std::string escapeLabelValue(const std::string& value);
