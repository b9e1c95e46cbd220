#pragma once

#include <string_view>

// The setpoint edits of the text command panel: what a spin step makes of an edit's text, and
// what leaving an edit does to it. The rules (tests/panels) and the window's edits and spin
// arrows (tests/ui) are held to these one tables.

struct SpinCase {
    const char* name; // letters and digits only: it names a test at both levels
    int editId;
    std::u16string_view text;
    int delta; // as the arrows ask: -1 up, +1 down; other values come from no click
    std::u16string_view expected;
};

inline constexpr SpinCase kSpinCases[] = {
    {"VoltageUp", 1025, u"12.00", -1, u"12.01"},
    {"VoltageUpToLimit", 1025, u"60.99", -1, u"61.00"},
    {"VoltageUpPastLimitWraps", 1025, u"61.00", -1, u"0.01"},
    {"VoltageDown", 1025, u"0.02", 1, u"0.01"},
    {"VoltageDownBelowThresholdWraps", 1025, u"0.01", 1, u"61.00"},
    {"VoltageUpAboveLimitWraps", 1025, u"75", -1, u"0.01"},
    {"VoltageDownAboveLimit", 1025, u"75", 1, u"60.99"},
    {"VoltageUpEmpty", 1025, u"", -1, u"0.01"},
    {"VoltageDownEmpty", 1025, u"", 1, u"61.00"},
    {"VoltageUpText", 1025, u"abc", -1, u"0.01"},
    {"VoltageDownNegative", 1025, u"-5", 1, u"61.00"},
    {"VoltageUpNegative", 1025, u"-5", -1, u"-4.99"},
    {"VoltageLargeDeltaIsOneStep", 1025, u"12.00", -120, u"12.01"},
    {"VoltageZeroDeltaReformats", 1025, u"12.5", 0, u"12.50"},
    {"VoltageZeroDeltaCutsToLimit", 1025, u"75", 0, u"61.00"},
    {"CurrentUp", 1026, u"2.000", -1, u"2.001"},
    {"CurrentUpToLimit", 1026, u"9.999", -1, u"10.000"},
    {"CurrentUpAtLimitStays", 1026, u"10.000", -1, u"10.000"},
    {"CurrentDown", 1026, u"0.011", 1, u"0.010"},
    {"CurrentDownBelowThresholdWraps", 1026, u"0.010", 1, u"10.000"},
    {"CurrentUpEmpty", 1026, u"", -1, u"0.001"},
    {"CurrentDownEmpty", 1026, u"", 1, u"10.000"},
    {"CurrentDownAboveLimit", 1026, u"10.5", 1, u"9.999"},
    {"CurrentUpAboveLimitStays", 1026, u"10.5", -1, u"10.000"},
};

struct LeaveCase {
    const char* name; // letters and digits only: it names a test at both levels
    int editId;
    std::u16string_view text;
    std::u16string_view replacement; // empty: the text stays
};

inline constexpr LeaveCase kLeaveCases[] = {
    {"VoltageAboveLimit", 1025, u"75", u"61.00"},
    {"VoltageAtLimitStays", 1025, u"61.00", u""},
    {"VoltageWithinNotReformatted", 1025, u"12.5", u""},
    {"VoltageJustAbove", 1025, u"61.001", u"61.00"},
    {"VoltageAboveOnlyInDouble", 1025, u"61.000001", u""},
    {"VoltageEmptyStays", 1025, u"", u""},
    {"VoltageZeroNoLowerLimit", 1025, u"0", u""},
    {"VoltageTextStays", 1025, u"abc", u""},
    {"VoltageNegativeStays", 1025, u"-75", u""},
    {"VoltageExponent", 1025, u"1e3", u"61.00"},
    {"CurrentAboveLimit", 1026, u"10.5", u"10.000"},
    {"CurrentAtLimitStays", 1026, u"10", u""},
    {"OvpAboveLimit", 1027, u"70", u"61.00"},
    {"OvpWithinStays", 1027, u"31", u""},
    {"OcpAboveLimit", 1028, u"12", u"10.000"},
    {"OcpWithinStays", 1028, u"5.1", u""},
    {"OcpJustBelowLimitStays", 1028, u"9.999", u""},
};
