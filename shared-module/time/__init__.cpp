// Calendar arithmetic in 64 bits, so that moments past 2038 and fields far
// out of range compute exactly.  Years divisible by 4 are leap years, which
// holds from 2000 to 2099.
#include "shared-bindings/time/__init__.h"

// Days of the months of a counting year that starts in March, so that the
// leap day comes last.
static const uint8_t days_from_march[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};
// Days before each month of a common year.
static const uint16_t days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

static bool is_leap(int64_t year) {
    return (year & 3) == 0;
}

static int64_t year_day(int64_t year, int64_t month, int64_t mday) {
    return days_before_month[month - 1] + (month > 2 && is_leap(year) ? 1 : 0) + mday;
}

void timeutils_seconds_since_1970_to_struct_time(int64_t seconds, timeutils_struct_time_t *tm) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    tm->tm_hour = (uint8_t)(rest / 3600);
    tm->tm_min = (uint8_t)(rest / 60 % 60);
    tm->tm_sec = (uint8_t)(rest % 60);
    // 1970-01-01 was a Thursday.
    tm->tm_wday = (uint8_t)((days + 3) % 7);
    // Four-year cycles of 1461 days from 1968-03-01, 671 days before 1970.
    int64_t since = days + 671;
    int64_t cycle = since / 1461;
    int64_t day = since % 1461;
    int64_t year_in_cycle = day / 365;
    if (year_in_cycle == 4) {
        year_in_cycle = 3;
    }
    day -= year_in_cycle * 365;
    int64_t year = 1968 + 4 * cycle + year_in_cycle;
    int month = 0;
    while (day >= days_from_march[month]) {
        day -= days_from_march[month];
        ++month;
    }
    month += 3;
    if (month > 12) {
        month -= 12;
        ++year;
    }
    tm->tm_year = (uint16_t)year;
    tm->tm_mon = (uint8_t)month;
    tm->tm_mday = (uint8_t)(day + 1);
    tm->tm_yday = (uint16_t)year_day(year, month, day + 1);
}

int64_t timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hour, int64_t minute,
                              int64_t second) {
    minute += floor_div(second, 60);
    second -= floor_div(second, 60) * 60;
    hour += floor_div(minute, 60);
    minute -= floor_div(minute, 60) * 60;
    mday += floor_div(hour, 24);
    hour -= floor_div(hour, 24) * 24;
    year += floor_div(month - 1, 12);
    month = month - 1 - floor_div(month - 1, 12) * 12 + 1;
    // Days before or past the month carry through the day count itself.
    int64_t days = year * 365 + floor_div(year - 1969, 4) + year_day(year, month, 1) - 719051 + (mday - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}
