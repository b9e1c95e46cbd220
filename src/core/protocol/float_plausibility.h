#pragma once

#include "core/protocol/float_order.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/supply_registers.h"
#include "core/protocol/text_commands.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Whether four bytes read from the supply can be one of its values, and in which byte orders. The
// supply keeps every value in whole hundredths of a volt or thousandths of an ampere; read in a
// wrong order, such a value turns into a subnormal, a huge number or one with far more decimals
// (12.00 V read as CDAB is 3.0195...), so the order a supply uses shows in what it holds.

struct ReadingFacts {
    float bound;  // a reading is below this
    int decimals; // and carries at most this many decimals
};

inline constexpr ReadingFacts kVoltageReading{kVoltageReadBound, kVoltageDecimals};
inline constexpr ReadingFacts kCurrentReading{kCurrentReadBound, kCurrentDecimals};

// Finite, +0 or a normal number, from 0 up to below the bound, and the single nearest to a number
// with at most `decimals` decimals (within a couple of units in the last place, as a supply that
// computes its float in single precision may be).
bool plausibleReading(float value, const ReadingFacts& facts);

// What a setpoint read back from its register pair can be.
constexpr ReadingFacts readingFactsOf(Setpoint setpoint) {
    return {setpointFacts(setpoint).readBound, setpointFacts(setpoint).decimals};
}

// A set of byte orders: bit k stands for order k.
using OrderSet = unsigned;

// The orders in which every pair, as received (one per setpoint, in kAllSetpoints order), is
// plausible.
OrderSet fittingOrders(const std::array<FloatBytes, 4>& pairs);

inline bool orderFits(OrderSet set, int order) {
    return isValidFloatOrder(order) && (set >> order & 1u) != 0;
}

// The one order of the set; nothing when it holds none or several.
std::optional<int> onlyOrder(OrderSet set);

// How messages name an order: "2 (CDAB)".
std::string orderName(int order);
