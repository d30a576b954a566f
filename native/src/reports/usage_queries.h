#pragma once

#include "json/json_writer.h"
#include "store/recent_usage.h"
#include "store/sqlite.h"
#include "timeutil/clock.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The usage totals of one day or one range. Field order is the JSON key order.
struct DayStats {
    std::string date; ///< a local date "YYYY-MM-DD", or a caller's label
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t cache_creation_tokens = 0;
    std::int64_t cache_read_tokens = 0;
    double cost_eur = 0.0;     ///< dollars stored, converted with the rate the query was given
    std::int64_t sessions = 0; ///< distinct session ids

    bool operator==(const DayStats&) const = default;
};

/// The euro rate of the settings row; 0.93 when the row cannot be read. The caller holds the `DbState` lock.
[[nodiscard]] double usd_to_eur_rate_or_default(sqlite::Connection& db);

/// The totals of the rows stamped in [start, end) (text comparison), labelled `label`; zeros when there are none.
/// Token sums wrap around past the 64-bit range. Database errors are returned as they are. The caller holds the
/// `DbState` lock.
[[nodiscard]] sqlite::Result<DayStats> sum_usage_between(const UsageSource& db, std::string_view label,
                                                         std::string_view start, std::string_view end,
                                                         double usd_to_eur_rate);

/// One record per local day of `zone` that has rows, from `first_day` up to, not including, `end_day`, ascending
/// and dated with the local date. A day is the stretch from its first instant to the next day's
/// (`timeutil::local_midnight`), compared as text with the stored timestamps, the same bounds as `sum_usage_between`
/// is given for one day, so a day's record sums the same rows in the same order. Days without rows are absent;
/// token sums wrap as above. The caller holds the `DbState` lock.
[[nodiscard]] sqlite::Result<std::vector<DayStats>>
query_daily_stats(const UsageSource& db, date::year_month_day first_day, date::year_month_day end_day,
                  const timeutil::TimeZone& zone, double usd_to_eur_rate);

/// Writes the record as one JSON object, its seven keys in field order.
void serialize_day_stats(json::Writer& out, const DayStats& stats);

void write_json(json::Writer& out, const DayStats& stats);
/// A JSON array of the records in list order.
void write_json(json::Writer& out, const std::vector<DayStats>& days);

} // namespace velmora
