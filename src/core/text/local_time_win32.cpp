// Calendar fields from the C runtime's secure conversions.
#include "core/text/local_time.h"

#include <time.h>

bool localCalendar(std::time_t seconds, std::tm& fields) {
    return ::localtime_s(&fields, &seconds) == 0;
}

bool utcCalendar(std::time_t seconds, std::tm& fields) {
    return ::gmtime_s(&fields, &seconds) == 0;
}
