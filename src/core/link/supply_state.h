#pragma once

#include "core/link/supply_query.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/supply_mode.h"
#include "core/protocol/supply_protocol.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the supply holds, as it answered: its four setpoints, and whether its output is on and in
// which mode. Read after every open, because a supply keeps what it was last given (and switches
// its output off by itself on a trip), whatever the program's edits show.
struct SupplyState {
    // Whether every value was read. When not, nothing else here is to be believed: problem says
    // which request failed and why.
    bool read = false;
    std::array<float, kAllSetpoints.size()> setpoints{}; // indexed by Setpoint
    SupplyMode mode = SupplyMode::Off;                   // Off: the output is off
    std::string problem;

    float setpoint(Setpoint which) const { return setpoints[static_cast<std::size_t>(which)]; }
    bool outputOn() const { return mode != SupplyMode::Off; }
};

// Asks the supply for its setpoints and its mode, one query after the other on the queue (the
// queries of runQuery, so both command sets). Nothing is written to the supply. done is called
// exactly once on the queue's owner thread; the first query that fails ends the read, unread.
void readSupplyState(ExchangeQueue& queue, const ProtocolChoice& protocol,
                     const QueryTiming& timing, std::function<void(const SupplyState&)> done);

// "supply holds 12.00 V / 2.100 A, output on, CV; OVP 31.00 V, OCP 5.100 A", or "supply state not
// read: ..." with the reason.
std::string describeSupplyState(const SupplyState& state);

// The setpoints where the supply holds another value than `shown` (each in its setpoint's
// decimals, as the edits show them); a setpoint shown as no number is left out. Empty when the
// state was not read.
std::vector<Setpoint> differingSetpoints(const SupplyState& state,
                                         const std::array<std::optional<float>, 4>& shown);

// "differs from the edits: voltage 12.20 V, current 2.000 A" (the edits' values), or "" when
// nothing differs.
std::string describeDifferences(const std::vector<Setpoint>& differing,
                                const std::array<std::optional<float>, 4>& shown);
