#include "textcmd/setpoint_rules.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

// strtod_l / _strtod_l and their locale objects.
#include <locale.h>
#include <stdlib.h>

namespace {

constexpr std::array<SetpointDef, 4> kSetpoints = {{
    {1025, 61.0f, 2, 12.0f, 1128, 0.01f, 0.01f},
    {1026, 10.0f, 3, 2.0f, 1129, 0.001f, 10.0f},
    {1027, 61.0f, 2, 31.0f, 0, 0.0f, 0.0f},
    {1028, 10.0f, 3, 5.1f, 0, 0.0f, 0.0f},
}};

// strtod in the "C" locale, so that a decimal point is read whatever locale the program runs in
// (the windowing toolkit adopts the user's locale at start).
double StrtodC(const char* text) {
#ifdef _WIN32
    static const _locale_t c = _create_locale(LC_ALL, "C");
    return c ? _strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
#else
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
#endif
}

// The double rounded to the nearest float, overflowing to infinity as the hardware does, without
// an out-of-range conversion.
float NearestFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (std::isnan(value) || std::fabs(value) <= kMax)
        return static_cast<float>(value);
    // Half a unit in the last place above the largest float still rounds to it; from there on
    // (ties go to the even neighbour, which is infinity) the result is infinite.
    const double halfUlp = std::ldexp(1.0, 127 - 24);
    const float magnitude = std::fabs(value) < kMax + halfUlp
                                ? std::numeric_limits<float>::max()
                                : std::numeric_limits<float>::infinity();
    return value < 0 ? -magnitude : magnitude;
}

// a + b or a - b rounded once to float. With float operands the double result rounded to float
// equals the correctly rounded float operation, so this serves both the voltage (float) and the
// current (double) arithmetic.
float AddRounded(float a, float b) {
    return NearestFloat(static_cast<double>(a) + static_cast<double>(b));
}

} // namespace

std::span<const SetpointDef> Setpoints() {
    return kSetpoints;
}

const SetpointDef* FindSetpointByEdit(int editId) {
    for (const SetpointDef& def : kSetpoints)
        if (def.editId == editId)
            return &def;
    return nullptr;
}

const SetpointDef* FindSetpointBySpin(int spinId) {
    if (spinId == 0)
        return nullptr;
    for (const SetpointDef& def : kSetpoints)
        if (def.spinId == spinId)
            return &def;
    return nullptr;
}

bool AcceptTypedChar(char16_t ch, std::u16string_view currentText) {
    if (ch >= u'0' && ch <= u'9')
        return true;
    if (ch == 8 || ch == 0x10)
        return true;
    if (ch == u'.')
        return !currentText.empty() && currentText.find(u'.') == std::u16string_view::npos;
    return false;
}

float TextToSetpoint(std::u16string_view text) {
    // The numeric start is ASCII; any other character ends it, as does a zero character.
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t ch : text) {
        if (ch == 0)
            break;
        narrow.push_back(ch < 0x80 ? static_cast<char>(ch) : '\x01');
    }
    return NearestFloat(StrtodC(narrow.c_str()));
}

std::u16string FormatSetpoint(const SetpointDef& def, float value) {
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<double>(value),
                      std::chars_format::fixed, def.decimals);
    std::u16string text;
    if (result.ec != std::errc{})
        return text;
    for (const char* p = buffer.data(); p != result.ptr; ++p)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return text;
}

SetpointUpdate SpinStep(const SetpointDef& def, std::u16string_view text, int delta) {
    float value = TextToSetpoint(text);
    if (value > def.limit)
        value = def.limit;
    if (delta < 0) {
        value = AddRounded(value, def.step);
        if (value > def.limit)
            value = def.upPastLimit;
    } else if (delta > 0) {
        value = AddRounded(value, -def.step);
        if (value < kSpinLowerThreshold)
            value = def.limit;
    }
    return {value, true, FormatSetpoint(def, value)};
}

SetpointUpdate LimitOnLeaving(const SetpointDef& def, std::u16string_view text) {
    const float value = TextToSetpoint(text);
    if (value > def.limit)
        return {value, true, FormatSetpoint(def, def.limit)};
    return {value, false, {}};
}
