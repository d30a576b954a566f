#pragma once

#include "store/recent_usage.h"
#include "timeutil/clock.h"

#include <string>
#include <string_view>

namespace velmora {

/// Days shown by the burn-rate sparkline, today included.
inline constexpr std::size_t sparkline_days = 14;

/// A half-open range [start, end) of stored timestamps, both ends as UTC timestamp texts compared byte by byte.
struct PeriodBounds {
    std::string start;
    std::string end;

    bool operator==(const PeriodBounds&) const = default;
};

/// The bounds of a named period ending at the local midnight after `today`: "today" from today's local midnight,
/// "week" from the local midnight six days back, "month" from the local midnight of the month's 1st; any other
/// name (the empty one included, compared case-sensitively) from "0000", that is all time.
[[nodiscard]] PeriodBounds period_bounds(std::string_view period, date::year_month_day today,
                                         const timeutil::TimeZone& zone);

/// The same for the local date that the context's clock gives now (read once).
[[nodiscard]] PeriodBounds period_bounds(std::string_view period, const TimeContext& time);

/// The stretch of stored timestamps that one refresh of the dashboard reads, for the local date the context's clock
/// gives now: from the earlier of the month's first local midnight and that of the burn rate's first day (13 days
/// back) to the next local midnight. The periods today, week and month and both limit windows lie inside it.
[[nodiscard]] TimestampRange dashboard_range(const TimeContext& time);

} // namespace velmora
