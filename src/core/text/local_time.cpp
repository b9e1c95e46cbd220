/*
 * Splits a moment into calendar fields at a given UTC offset and formats them. The platform's
 * calendars serve just to find the local offset; the fields themselves come from
 * fixedOffsetTimeOf, which also keeps the milliseconds that whole-second conversions drop.
 */
#include "core/text/local_time.h"

#include <cstdio>

namespace {

using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// std::tm counts years from 1900 and months from 0, hence the two additions.
std::chrono::sys_days calendarDay(const std::tm& fields) {
    return std::chrono::year_month_day{std::chrono::year{fields.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
}

// Seconds since midnight of the fields' day, plus whole days: a time on one count for both zones.
std::int64_t secondsOf(const std::tm& fields) {
    const std::int64_t day = calendarDay(fields).time_since_epoch().count();
    return day * 86400 + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

} // namespace

LocalTime fixedOffsetTimeOf(WallTime time, int utcOffsetMinutes) {
    const auto shifted =
        std::chrono::floor<milliseconds>(time.time_since_epoch()) + minutes(utcOffsetMinutes);
    // Rounding down rather than towards zero keeps the time of day non-negative before 1970: one
    // millisecond before the epoch is day -1 at 23:59:59.999, not day 0 at a negative time.
    const auto day = std::chrono::floor<days>(shifted);
    const std::chrono::year_month_day date{std::chrono::sys_days(day)};
    const std::chrono::hh_mm_ss<milliseconds> clock(shifted - day);
    LocalTime local;
    local.year = static_cast<int>(date.year());
    local.month = static_cast<int>(static_cast<unsigned>(date.month()));
    local.day = static_cast<int>(static_cast<unsigned>(date.day()));
    local.hour = static_cast<int>(clock.hours().count());
    local.minute = static_cast<int>(clock.minutes().count());
    local.second = static_cast<int>(clock.seconds().count());
    local.millisecond = static_cast<int>(clock.subseconds().count());
    local.utcOffsetMinutes = utcOffsetMinutes;
    return local;
}

LocalTime localTimeOf(WallTime time) {
    const auto whole = std::chrono::floor<seconds>(time.time_since_epoch());
    const auto secondsSinceEpoch = static_cast<std::time_t>(whole.count());
    std::tm local{};
    std::tm utc{};
    // If either conversion fails, the moment is given in UTC with offset 0.
    if (!localCalendar(secondsSinceEpoch, local) || !utcCalendar(secondsSinceEpoch, utc))
        return fixedOffsetTimeOf(time, 0);
    // The zone's offset is how far its calendar runs ahead of UTC's at this moment.
    const auto offset = static_cast<int>((secondsOf(local) - secondsOf(utc)) / 60);
    return fixedOffsetTimeOf(time, offset);
}

std::string isoTimestamp(const LocalTime& time) {
    // The sign is printed on its own because the hour part can lose it: -30 minutes divided by 60
    // is 0, yet the text must read "-00:30". An offset of -210 gives "-03:30".
    const int offset = time.utcOffsetMinutes < 0 ? -time.utcOffsetMinutes : time.utcOffsetMinutes;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year,
                  time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                  time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string timeOfDay(const LocalTime& time) {
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", time.hour, time.minute, time.second,
                  time.millisecond);
    return text;
}
