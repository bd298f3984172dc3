// The monotonic clock, delays and calendar conversion.
#pragma once

#include "py/obj.h"

// A moment split into calendar fields; months and month days count from 1,
// weekdays from Monday = 0, year days from 1.
struct timeutils_struct_time_t {
    uint16_t tm_year;
    uint8_t tm_mon;
    uint8_t tm_mday;
    uint8_t tm_hour;
    uint8_t tm_min;
    uint8_t tm_sec;
    uint8_t tm_wday;
    uint16_t tm_yday;
};

// Seconds since 1970 (at least 0) to calendar fields; exact from 2000 to
// 2099 (leap years are those divisible by 4).
void timeutils_seconds_since_1970_to_struct_time(int64_t seconds, timeutils_struct_time_t *tm);
// Calendar fields to seconds since 1970; fields out of their ranges carry
// into the next larger ones (months 1-12, days from 1).
int64_t timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hour, int64_t minute,
                              int64_t second);
