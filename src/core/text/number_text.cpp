#include "core/text/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#if defined(_WIN32)
#include <charconv>
#include <cstring>
#include <system_error>
#endif
#include <limits>
#include <string>

#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

bool isCBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The process may run under a locale with a decimal comma (a GUI toolkit sets the user's locale at
// start-up); the conversion must not follow it.
double cLocaleStrtod(const char* text) {
#if defined(_WIN32)
    // The C runtime that Windows programs link here (msvcrt) reads neither "inf", "nan" nor
    // hexadecimal numbers, which the C library's conversion takes everywhere else; those forms go
    // through the standard library's own conversion, which never follows the locale either.
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex || *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N') {
        const char* begin = hex ? p + 2 : p;
        double value = 0.0;
        const auto [end, error] =
            std::from_chars(begin, begin + std::strlen(begin), value,
                            hex ? std::chars_format::hex : std::chars_format::general);
        if (error == std::errc::invalid_argument)
            value = 0.0; // "0x" without digits reads as the 0 before it; "in" as nothing
        else if (error == std::errc::result_out_of_range)
            value = std::strchr(begin, '-') != nullptr ? 0.0 : HUGE_VAL;
        return negative ? -value : value;
    }
    static const _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
    return _strtod_l(text, nullptr, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0))
        return std::strtod(text, nullptr); // "C" always exists; kept only as a fallback
    return strtod_l(text, nullptr, cLocale);
#endif
}

} // namespace

float toSingle(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // Halfway between the largest single and the next power of two: from here on, rounding to the
    // nearest (ties to even, and the largest single is odd) gives infinity.
    const double kOverflow = kMax + std::ldexp(1.0, 103);
    if (std::isfinite(value) && std::fabs(value) > kMax) {
        const float magnitude = std::fabs(value) >= kOverflow
                                    ? std::numeric_limits<float>::infinity()
                                    : std::numeric_limits<float>::max();
        return std::signbit(value) ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

float textToFloat(std::u16string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && isCBlank(text[pos]))
        ++pos;
    // A character outside ASCII never continues a number in the "C" locale, nor does a zero.
    std::string ascii;
    for (; pos < text.size() && text[pos] != 0 && text[pos] < 0x80; ++pos)
        ascii.push_back(static_cast<char>(text[pos]));
    return toSingle(cLocaleStrtod(ascii.c_str()));
}

std::string fixedText(double value, int decimals) {
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    if (result.ec != std::errc{})
        return {};
    return std::string(buffer.data(), result.ptr);
}

std::string generalText(double value, int precision) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, precision);
    if (result.ec != std::errc{})
        return {};
    return std::string(buffer.data(), result.ptr);
}

std::optional<double> finiteNumber(std::string_view text, std::chars_format format) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long> boundedWholeNumber(std::string_view text, long min, long max) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < min ||
        value > max)
        return std::nullopt;
    return value;
}

std::optional<std::chrono::milliseconds> boundedSeconds(std::string_view text, double min,
                                                        double max) {
    const std::optional<double> value = finiteNumber(text, std::chars_format::fixed);
    if (!value || *value < min || *value > max)
        return std::nullopt;
    return std::chrono::milliseconds(std::llround(*value * 1000.0));
}
