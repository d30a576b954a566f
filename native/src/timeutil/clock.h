#pragma once

#include "timeutil/time_zone.h"

#include <date/date.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::timeutil {

/// Where the program reads the time: a clock giving the current instant (UTC) and the local time zone.
/// Tests pin both; the program uses `system()`.
struct TimeContext {
    std::function<std::chrono::system_clock::time_point()> now;
    ZonePtr zone;

    /// The system clock and the local zone (`local_zone`).
    static TimeContext system();
};

/// The local zone, never null. On Linux: the zone named by `TZ` (an optional leading ':' dropped; empty or "UTC"
/// mean UTC; a path into the zone folder is accepted), else the system's zone; UTC when neither is known. On
/// Windows: the zone set in Windows, with its rules for each year (its daylight-saving dates may change by year);
/// `TZ` is not read there.
[[nodiscard]] ZonePtr local_zone();

/// The UTC text of an instant, "YYYY-MM-DDTHH:MM:SS.mmmZ" (24 characters, milliseconds, finer digits cut off).
/// This is the form the stored log timestamps are compared with.
[[nodiscard]] std::string format_utc_timestamp(std::chrono::system_clock::time_point instant);

/// A calendar date written "YYYY-MM-DD".
[[nodiscard]] std::string format_day_key(date::year_month_day day);

/// The local calendar date of `instant` in `zone`.
[[nodiscard]] date::year_month_day local_today(std::chrono::system_clock::time_point instant, const TimeZone& zone);
/// Today's local calendar date, reading the context's clock once.
[[nodiscard]] date::year_month_day local_today(const TimeContext& time);

/// The first instant of `day` in `zone`: its local 00:00:00; when the clock jumped over midnight, the instant it
/// landed; when it was set back across midnight, the earlier of the two. A day that the zone skipped entirely
/// begins where the next one does, so its range is empty.
[[nodiscard]] std::chrono::system_clock::time_point local_midnight(date::year_month_day day, const TimeZone& zone);

/// `day` moved by a number of calendar days (negative: back).
[[nodiscard]] date::year_month_day add_days(date::year_month_day day, int count);

} // namespace velmora::timeutil

namespace velmora {
using timeutil::TimeContext;
} // namespace velmora
