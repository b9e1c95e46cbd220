#pragma once

#include "core/protocol/supply_mode.h"
#include "core/text/local_time.h"

// One reading of the supply's output, stamped with the moment its poll began.
struct Reading {
    WallTime wallTime{};
    double monotonicSeconds = 0.0; // on the monitor clock
    double volts = 0.0;
    double amps = 0.0;
    double watts = 0.0;
    SupplyMode mode = SupplyMode::Off;
};
