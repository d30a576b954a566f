/*
 * Turns a period name and a local date into half-open bounds as UTC timestamp texts, and gives the
 * one range a dashboard refresh reads, wide enough for the month and for the sparkline's fourteen
 * days.
 */
#include "reports/periods.h"

#include <algorithm>

namespace velmora {

PeriodBounds period_bounds(std::string_view period, date::year_month_day today, const timeutil::TimeZone& zone) {
    using timeutil::add_days;
    using timeutil::format_utc_timestamp;
    using timeutil::local_midnight;

    PeriodBounds bounds;
    // Every named period ends at the next local midnight, so rows stamped later today are
    // included.
    bounds.end = format_utc_timestamp(local_midnight(add_days(today, 1), zone));
    if (period == "today") {
        bounds.start = format_utc_timestamp(local_midnight(today, zone));
    } else if (period == "week") {
        // Six days back plus today makes seven local days.
        bounds.start = format_utc_timestamp(local_midnight(add_days(today, -6), zone));
    } else if (period == "month") {
        const date::year_month_day first{today.year(), today.month(), date::day{1}};
        bounds.start = format_utc_timestamp(local_midnight(first, zone));
    } else {
        // Sorts below every stored timestamp.
        bounds.start = "0000";
    }
    return bounds;
}

PeriodBounds period_bounds(std::string_view period, const TimeContext& time) {
    return period_bounds(period, timeutil::local_today(time), *time.zone);
}

TimestampRange dashboard_range(const TimeContext& time) {
    const auto today = timeutil::local_today(time);
    PeriodBounds month = period_bounds("month", today, *time.zone);
    const std::string burn_start = timeutil::format_utc_timestamp(
        timeutil::local_midnight(timeutil::add_days(today, 1 - static_cast<int>(sparkline_days)), *time.zone));
    // Byte-wise min of the two texts: on the 20th the month start (the 1st) is earlier than the
    // 7th; on the 5th the sparkline start, in the previous month, is earlier.
    return TimestampRange{std::min(month.start, burn_start), std::move(month.end)};
}

} // namespace velmora
