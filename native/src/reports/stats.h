#pragma once

#include "json/json_writer.h"
#include "reports/periods.h"
#include "reports/usage_queries.h"
#include "store/sqlite.h"
#include "timeutil/clock.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

/// The month so far against the subscription price. Field order is the JSON key order; money in euros.
struct MonthStats {
    double total_cost_eur = 0.0;
    double subscription_cost_eur = 0.0;
    double roi_ratio = 0.0;     ///< total / subscription, 0.0 when the subscription is not above 0
    std::vector<DayStats> days; ///< per local day that has rows, ascending

    bool operator==(const MonthStats&) const = default;
};

/// Totals over every stored row, without any time bound.
struct AllTimeStats {
    double total_cost_eur = 0.0;
    std::int64_t total_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t total_sessions = 0;
    std::string first_entry_date; ///< the smallest stored timestamp text, whole; empty for an empty table

    bool operator==(const AllTimeStats&) const = default;
};

/// The recent spending pace and the month-end projection it gives. Money in euros.
struct BurnStats {
    double daily_avg_eur = 0.0;       ///< the last seven sparkline values / 7
    double projected_month_eur = 0.0; ///< month to date + days left after today × the daily average
    double projected_roi = 0.0;       ///< projection / subscription, 0.0 when the subscription is not above 0
    std::array<double, sparkline_days> sparkline{}; ///< today − 13 … today, 0.0 for a day without a row

    bool operator==(const BurnStats&) const = default;
};

// Command bodies. The caller holds the `DbState` lock; a database error is the command's answer text.
// Each day of a list or of the sparkline is a local day of the context's zone, from its first instant to the next
// day's.

/// Today's local totals, labelled with the local date "YYYY-MM-DD". Rate 0.93 when the settings cannot be read.
[[nodiscard]] sqlite::Result<DayStats> get_stats_today(const UsageSource& db, const TimeContext& time);

/// Seven records dated today − 6 … today (local dates), zeros for days without a row.
[[nodiscard]] sqlite::Result<std::vector<DayStats>> get_stats_week(const UsageSource& db, const TimeContext& time);

/// The local month so far, with the settings' rate and subscription; fails when the settings cannot be read.
[[nodiscard]] sqlite::Result<MonthStats> get_stats_month(const UsageSource& db, const TimeContext& time);

/// Totals of every row, rows stamped in the future included; token sums wrap around past the 64-bit range. Rate
/// 0.93 when the settings cannot be read.
[[nodiscard]] sqlite::Result<AllTimeStats> get_all_time(const UsageSource& db);

/// The 14-day sparkline, the daily average of its last seven days and the month-end projection, all from one
/// reading of the clock; fails when the settings cannot be read.
[[nodiscard]] sqlite::Result<BurnStats> get_burn(const UsageSource& db, const TimeContext& time);

/// The burn figures of `today` from the daily rows of the sparkline's fourteen days and of the month so far.
[[nodiscard]] BurnStats burn_from_days(const std::vector<DayStats>& sparkline_rows,
                                       const std::vector<DayStats>& month_rows, date::year_month_day today,
                                       double subscription_cost_eur);

/// The number of days of `day`'s month.
[[nodiscard]] unsigned days_in_month(date::year_month_day day);

void write_json(json::Writer& out, const MonthStats& month);
void write_json(json::Writer& out, const AllTimeStats& totals);
void write_json(json::Writer& out, const BurnStats& burn);

} // namespace velmora
