#pragma once

// The report commands computed the plain way: each figure by one summing SQL query (SUM, COUNT(DISTINCT),
// GROUP BY, ORDER BY), the way the reports are defined. The tests compare the program's own computation with these
// on the same stores. SQLite's integer sums fail with "integer overflow" where the program's wrap.

#include "reports/breakdowns.h"
#include "reports/limits.h"
#include "reports/stats.h"

#include <string_view>
#include <vector>

namespace velmora::reference {

[[nodiscard]] sqlite::Result<DayStats> sum_usage_between(sqlite::Connection& db, std::string_view label,
                                                         std::string_view start, std::string_view end,
                                                         double usd_to_eur_rate);
/// One record per local day with rows in [first_day, end_day), each summed over its own bounds.
[[nodiscard]] sqlite::Result<std::vector<DayStats>>
query_daily_stats(sqlite::Connection& db, date::year_month_day first_day, date::year_month_day end_day,
                  const timeutil::TimeZone& zone, double usd_to_eur_rate);

[[nodiscard]] sqlite::Result<DayStats> get_stats_today(sqlite::Connection& db, const TimeContext& time);
[[nodiscard]] sqlite::Result<std::vector<DayStats>> get_stats_week(sqlite::Connection& db, const TimeContext& time);
[[nodiscard]] sqlite::Result<MonthStats> get_stats_month(sqlite::Connection& db, const TimeContext& time);
[[nodiscard]] sqlite::Result<AllTimeStats> get_all_time(sqlite::Connection& db);
[[nodiscard]] sqlite::Result<BurnStats> get_burn(sqlite::Connection& db, const TimeContext& time);
[[nodiscard]] LimitsAnswer compute_limits(sqlite::Connection& db, const TimeContext& time);
[[nodiscard]] sqlite::Result<std::vector<ModelBreakdownRow>>
get_model_breakdown(sqlite::Connection& db, const TimeContext& time, std::string_view period);
[[nodiscard]] sqlite::Result<std::vector<ProjectBreakdownRow>>
get_project_breakdown(sqlite::Connection& db, const TimeContext& time, std::string_view period);

} // namespace velmora::reference
