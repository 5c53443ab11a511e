/*
 * Splits the millisecond count into a day number and a time of day, then derives the date by
 * integer arithmetic alone.
 */
#include "text/utc_time_text.h"

#include <cstdio>

QByteArray utc_time_text(qint64 ms_since_epoch)
{
    // Floor division, so times before the epoch count back correctly.
    qint64 days = ms_since_epoch / 86400000;
    qint64 ms_of_day = ms_since_epoch % 86400000;
    // Division truncates toward zero, so -1 ms gives day 0, remainder -1; this makes it day -1,
    // 86399999 ms: 1969-12-31T23:59:59.999Z.
    if (ms_of_day < 0) {
        ms_of_day += 86400000;
        --days;
    }
    // Civil date from a day count in the proleptic Gregorian calendar, by
    // 400-year eras starting on 1 March (H. Hinnant's days_from_civil inverse).
    const qint64 shifted = days + 719468;
    const qint64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const qint64 day_of_era = shifted - era * 146097;
    // Discounting leap days keeps a leap year's last day in its year: day 1460 gives 1459 / 365 =
    // 3, not 4.
    const qint64 year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const qint64 day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const qint64 month_index = (5 * day_of_year + 2) / 153;
    const qint64 day = day_of_year - (153 * month_index + 2) / 5 + 1;
    // Months count from March, so indexes 10 and 11 are January and February, which belong to the
    // next civil year.
    const qint64 month = month_index < 10 ? month_index + 3 : month_index - 9;
    const qint64 year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    // Even the extreme 64-bit inputs give nine-digit years, so the text is never cut and length
    // stays within the buffer.
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                                     static_cast<long long>(year), static_cast<long long>(month),
                                     static_cast<long long>(day), static_cast<long long>(ms_of_day / 3600000),
                                     static_cast<long long>(ms_of_day / 60000 % 60),
                                     static_cast<long long>(ms_of_day / 1000 % 60),
                                     static_cast<long long>(ms_of_day % 1000));
    return QByteArray(text, length);
}
