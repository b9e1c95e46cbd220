#pragma once

#include "core/protocol/supply_registers.h"
#include "core/protocol/text_commands.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The four values the operator sets: output voltage and current, over-voltage and over-current
// protection. The text command panel's edits, the Modbus panel's value edits, the settings file
// and tavrin-cli's "set" all name them by this enum.
enum class Setpoint { Voltage, Current, Ovp, Ocp };

inline constexpr std::array<Setpoint, 4> kAllSetpoints = {Setpoint::Voltage, Setpoint::Current,
                                                          Setpoint::Ovp, Setpoint::Ocp};

// What the supply takes for a setpoint and how it is sent and asked for, once for every user.
struct SetpointFacts {
    Setpoint setpoint;
    std::u16string_view setCommand; // the text command, with one "%s" for the value
    std::u16string_view query;      // the text query of the value set
    std::uint16_t registerPair;     // the first of its two holding registers (a float)
    float limit;                    // the largest value the supply takes
    int decimals;                   // in the commands and the edits: "%.2f" or "%.3f"
    std::string_view unit;          // "V" or "A"
    float readBound;                // a value read back from the supply is below this
    // Limits of the operator's own (below the supply's) belong in this row as well.
};

// One row per setpoint, in the order of the enum.
inline constexpr std::array<SetpointFacts, 4> kSetpointFacts = {{
    {Setpoint::Voltage, kCommandVoltageSet, kQueryVoltageSet, kRegisterVoltageSet, 61.0f,
     kVoltageDecimals, "V", kVoltageReadBound},
    {Setpoint::Current, kCommandCurrentSet, kQueryCurrentSet, kRegisterCurrentSet, 10.0f,
     kCurrentDecimals, "A", kCurrentReadBound},
    {Setpoint::Ovp, kCommandOvpSet, kQueryOvp, kRegisterOvp, 61.0f, kVoltageDecimals, "V",
     kVoltageReadBound},
    {Setpoint::Ocp, kCommandOcpSet, kQueryOcp, kRegisterOcp, 10.0f, kCurrentDecimals, "A",
     kCurrentReadBound},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < kSetpointFacts.size(); ++i)
            if (kSetpointFacts[i].setpoint != kAllSetpoints[i])
                return false;
        return true;
    }(),
    "kSetpointFacts is indexed by Setpoint");

constexpr const SetpointFacts& setpointFacts(Setpoint setpoint) {
    return kSetpointFacts[static_cast<std::size_t>(setpoint)];
}
