#pragma once

#include "timeutil/clock.h"

#include <string>
#include <string_view>

namespace velmora {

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
                                         const date::time_zone* zone);

/// The same for the local date that the context's clock gives now (read once).
[[nodiscard]] PeriodBounds period_bounds(std::string_view period, const TimeContext& time);

} // namespace velmora
