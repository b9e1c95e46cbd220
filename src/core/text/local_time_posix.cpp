// Calendar fields from the C library's reentrant conversions.
#include "core/text/local_time.h"

#include <time.h>

bool localCalendar(std::time_t seconds, std::tm& fields) {
    return ::localtime_r(&seconds, &fields) != nullptr;
}

bool utcCalendar(std::time_t seconds, std::tm& fields) {
    return ::gmtime_r(&seconds, &fields) != nullptr;
}
