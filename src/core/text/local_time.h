#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

// A moment as the clock on the wall shows it: the calendar fields of a time zone and that zone's
// offset from UTC at that moment.
struct LocalTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int utcOffsetMinutes = 0; // east of Greenwich positive
};

using WallTime = std::chrono::system_clock::time_point;

// In the system's time zone (TZ on POSIX systems), with its daylight saving time.
LocalTime localTimeOf(WallTime time);
// At a fixed offset from UTC; 0 gives UTC itself.
LocalTime fixedOffsetTimeOf(WallTime time, int utcOffsetMinutes);

// ISO 8601 with milliseconds and the offset: "2024-05-01T14:03:07.123+02:00" ("+00:00" for UTC).
std::string isoTimestamp(const LocalTime& time);
// The time of day with milliseconds: "14:03:07.123".
std::string timeOfDay(const LocalTime& time);

// The platform's conversions of whole seconds into calendar fields, local and UTC; false when the
// time cannot be converted.
bool localCalendar(std::time_t seconds, std::tm& fields);
bool utcCalendar(std::time_t seconds, std::tm& fields);
