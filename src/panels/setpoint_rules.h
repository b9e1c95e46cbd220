#pragma once

#include "core/protocol/setpoint.h"

#include <span>
#include <string>
#include <string_view>

// The rules of the four setpoint edits (voltage, current, over-voltage, over-current): what may
// be typed, the spin steps of the voltage and the current, and the limit applied when an edit is
// left. The edit's text is what counts; the float setpoints are working values. The limit and
// the format are the setpoint's facts (setpoint.h).

struct SetpointDef {
    Setpoint setpoint;
    int editId;
    float initial;     // the setpoint that gives the edit its first text
    int spinId;        // 0: no spin
    float step;        // the spin step as a 32-bit float; 0 without a spin
    float upPastLimit; // an up step past the limit gives this: 0.01 (voltage) or 10.0 (current)
};

// Below this a down step wraps to the limit.
inline constexpr float kSpinLowerThreshold = 0.01f;

// The voltage, current, over-voltage and over-current edits.
std::span<const SetpointDef> setpoints();
const SetpointDef& setpointDef(Setpoint setpoint);
// The setpoint of an edit or of a spin, or nullptr.
const SetpointDef* findSetpointByEdit(int editId);
const SetpointDef* findSetpointBySpin(int spinId);

// At most this many characters can be typed into a setpoint edit; text the program sets is not
// limited.
inline constexpr int kTypedCharLimit = 6;

// Whether a typed character reaches the edit, given the edit's whole current text: digits,
// backspace (8) and 0x10 pass; a decimal point passes only when the text is non-empty and holds
// no point yet; everything else is dropped, among it the control characters 3, 22, 24 and 26 of
// Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z.
bool acceptTypedChar(char16_t ch, std::u16string_view currentText);

// The value in the edit's format, "%.2f" or "%.3f", with a decimal point in any locale.
std::u16string formatSetpoint(const SetpointDef& def, float value);

struct SetpointUpdate {
    float setpoint;      // the working value after the rule
    bool replacesText;   // whether the edit's text is to be replaced
    std::u16string text; // the new text, when replacesText
};

// One spin notification on the edit's current text. delta < 0 is the up arrow (add the step),
// delta > 0 the down arrow (subtract it), 0 leaves the value. A value above the limit is first cut
// to the limit. Up past the limit: the voltage wraps to 0.01, the current stays at 10.0. Down
// below 0.01: both wrap to the limit. The text is always rewritten in the edit's format.
SetpointUpdate spinStep(const SetpointDef& def, std::u16string_view text, int delta);

// Leaving the edit: a value above the limit replaces the text with the limit in the edit's format;
// any other text (12.5, empty, non-numeric, negative) stays exactly as it is.
SetpointUpdate limitOnLeaving(const SetpointDef& def, std::u16string_view text);
