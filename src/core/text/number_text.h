#pragma once

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// An edit's text as the single that is sent and described: read like the C library's
// text-to-double conversion in the "C" locale (leading blanks skipped, a decimal point and never a
// comma, the longest prefix that forms a number, 0.0 when there is none), then rounded to single
// precision (to the nearest, out-of-range magnitudes to infinity).
float textToFloat(std::u16string_view text);

// The double rounded to the nearest single; finite values beyond the float range become the
// largest single or infinity, as rounding says, without an out-of-range conversion.
float toSingle(double value);

// The value with exactly `decimals` digits after a decimal point, as "%.Nf" prints it in the "C"
// locale: a point whatever the process's locale ("inf", "nan" for what is no finite number).
std::string fixedText(double value, int decimals);

// The value in the shortest of plain and exponent notation with `precision` significant digits, as
// "%g" prints it in the "C" locale ("1.30599e-19", "12.5"), whatever the process's locale.
std::string generalText(double value, int precision = 6);

// The whole text as a finite number in the "C" locale's notation, whatever the process's locale:
// digits with a decimal point and, in the general format, an exponent; a leading minus, no plus,
// no blanks. Nothing for anything else.
std::optional<double> finiteNumber(std::string_view text,
                                   std::chars_format format = std::chars_format::general);

// The whole text as a whole number within [min, max] (digits and a leading minus); nothing else.
std::optional<long> boundedWholeNumber(std::string_view text, long min, long max);
// The whole text as seconds within [min, max] (finiteNumber's fixed notation), in milliseconds.
std::optional<std::chrono::milliseconds> boundedSeconds(std::string_view text, double min,
                                                        double max);
