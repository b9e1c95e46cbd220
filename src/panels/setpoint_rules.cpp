/*
 * Holds the table of the four setpoints and applies the rules for typing, spinning and leaving
 * their edits. spinStep and limitOnLeaving read the edit's text as a float, compare it with the
 * limit from setpointFacts and return the outcome; putting the text into the edit is left to the
 * caller. Nothing is remembered between calls, so each step starts from the text as it stands.
 */
#include "panels/setpoint_rules.h"

#include "core/protocol/text_commands.h"
#include "core/text/number_text.h"
#include "panels/control_ids.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr std::array<SetpointDef, 4> kSetpoints = {{
    {Setpoint::Voltage, kIdEditVoltage, 12.0f, kIdSpinVoltage, 0.01f, 0.01f},
    {Setpoint::Current, kIdEditCurrent, 2.0f, kIdSpinCurrent, 0.001f, 10.0f},
    {Setpoint::Ovp, kIdEditOvp, 31.0f, 0, 0.0f, 0.0f},
    {Setpoint::Ocp, kIdEditOcp, 5.1f, 0, 0.0f, 0.0f},
}};

// a + b or a - b rounded once to float. With float operands the double result rounded to float
// equals the correctly rounded float operation, so this serves both the voltage (float) and the
// current (double) arithmetic.
float addRounded(float a, float b) {
    return toSingle(static_cast<double>(a) + static_cast<double>(b));
}

} // namespace

// The span, like the pointers and the reference returned below, refers to the constant table and
// stays valid while the program runs.
std::span<const SetpointDef> setpoints() {
    return kSetpoints;
}

const SetpointDef& setpointDef(Setpoint setpoint) {
    for (const SetpointDef& def : kSetpoints)
        if (def.setpoint == setpoint)
            return def;
    return kSetpoints.front(); // not reached: every setpoint has its row
}

const SetpointDef* findSetpointByEdit(int editId) {
    for (const SetpointDef& def : kSetpoints)
        if (def.editId == editId)
            return &def;
    return nullptr;
}

const SetpointDef* findSetpointBySpin(int spinId) {
    // Rows without a spin hold 0 as their spin id, so a search for 0 would wrongly find the
    // over-voltage row.
    if (spinId == 0)
        return nullptr;
    for (const SetpointDef& def : kSetpoints)
        if (def.spinId == spinId)
            return &def;
    return nullptr;
}

bool acceptTypedChar(char16_t ch, std::u16string_view currentText) {
    if (ch >= u'0' && ch <= u'9')
        return true;
    if (ch == 8 || ch == 0x10)
        return true;
    if (ch == u'.')
        return !currentText.empty() && currentText.find(u'.') == std::u16string_view::npos;
    return false;
}

std::u16string formatSetpoint(const SetpointDef& def, float value) {
    return formatSetpointValue(value, setpointFacts(def.setpoint).decimals);
}

SetpointUpdate spinStep(const SetpointDef& def, std::u16string_view text, int delta) {
    const float limit = setpointFacts(def.setpoint).limit;
    float value = textToFloat(text);
    // Cut before stepping, so a down step from a text above the limit starts at the limit.
    if (value > limit)
        value = limit;
    if (delta < 0) {
        value = addRounded(value, def.step);
        if (value > limit)
            value = def.upPastLimit;
    } else if (delta > 0) {
        value = addRounded(value, -def.step);
        // Tested after the subtraction: a voltage of 0.02 steps to 0.01 and stays there, while
        // 0.01 steps to 0 and wraps. A current of 0.010 steps to 0.009 and wraps as well.
        if (value < kSpinLowerThreshold)
            value = limit;
    }
    return {value, true, formatSetpoint(def, value)};
}

SetpointUpdate limitOnLeaving(const SetpointDef& def, std::u16string_view text) {
    const float value = textToFloat(text);
    const SetpointFacts& facts = setpointFacts(def.setpoint);
    if (std::optional<std::u16string> limited =
            limitedTextOnLeaving(facts.limit, facts.decimals, text))
        return {value, true, std::move(*limited)};
    // The empty text here is no new content; replacesText is false, so the edit keeps what it has.
    return {value, false, {}};
}
