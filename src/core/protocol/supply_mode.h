#pragma once

#include <string_view>

// What the output is doing: off, held at the set voltage (CV) or at the current limit (CC).
enum class SupplyMode { Off, ConstantVoltage, ConstantCurrent };

// "OFF", "CV" or "CC", as the supply's own mode query answers.
constexpr std::string_view modeName(SupplyMode mode) {
    switch (mode) {
    case SupplyMode::Off:
        return "OFF";
    case SupplyMode::ConstantVoltage:
        return "CV";
    case SupplyMode::ConstantCurrent:
        return "CC";
    }
    return "OFF";
}
