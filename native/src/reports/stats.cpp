/*
 * Builds the stats commands' answers: today, the last seven days, the month so far, all time and
 * the burn rate. The day lists come from query_daily_stats, and days without rows are filled with
 * zeros where a fixed length is needed. Today and all time fall back to the default rate when the
 * settings cannot be read; month and burn fail instead, since they also need the subscription
 * price. get_all_time scans every row itself, without time bounds.
 */
#include "reports/stats.h"

#include "reports/periods.h"
#include "reports/report_sums.h"
#include "store/store.h"
#include "store/usage_scan.h"

#include <algorithm>
#include <string_view>

namespace velmora {
namespace {

// Gives 0 when the subscription is 0 or negative, so no division by zero and no negative ratio.
double ratio_or_zero(double value, double subscription_cost_eur) {
    return subscription_cost_eur > 0.0 ? value / subscription_cost_eur : 0.0;
}

// A plain sum of per-day amounts that are already in euros.
double sum_costs(const std::vector<DayStats>& days) {
    double total = 0.0;
    for (const auto& day : days) {
        total += day.cost_eur;
    }
    return total;
}

date::year_month_day first_of_month(date::year_month_day day) {
    return date::year_month_day{day.year(), day.month(), date::day{1}};
}

// Linear search by the "YYYY-MM-DD" key; nullptr when that day had no rows.
const DayStats* find_day(const std::vector<DayStats>& days, std::string_view key) {
    const auto found = std::ranges::find(days, key, &DayStats::date);
    return found == days.end() ? nullptr : &*found;
}

} // namespace

// Takes the last day of the month: a February of a leap year gives 29.
unsigned days_in_month(date::year_month_day day) {
    return static_cast<unsigned>(date::year_month_day_last{day.year(), date::month_day_last{day.month()}}.day());
}

sqlite::Result<DayStats> get_stats_today(const UsageSource& db, const TimeContext& time) {
    const auto today = timeutil::local_today(time);
    const std::string start = timeutil::format_utc_timestamp(timeutil::local_midnight(today, *time.zone));
    const std::string end =
        timeutil::format_utc_timestamp(timeutil::local_midnight(timeutil::add_days(today, 1), *time.zone));
    const double rate = usd_to_eur_rate_or_default(db.connection());
    return sum_usage_between(db, timeutil::format_day_key(today), start, end, rate);
}

sqlite::Result<std::vector<DayStats>> get_stats_week(const UsageSource& db, const TimeContext& time) {
    const auto today = timeutil::local_today(time);
    const double rate = usd_to_eur_rate_or_default(db.connection());
    // The end day is tomorrow, so the last day boundary is tomorrow's local midnight and today is
    // included whole.
    auto rows = query_daily_stats(db, timeutil::add_days(today, -6), timeutil::add_days(today, 1), *time.zone, rate);
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    std::vector<DayStats> days;
    days.reserve(7);
    // Counts down from 6 so the list runs oldest first; a missing day gets a record with only its
    // date set.
    for (int back = 6; back >= 0; --back) {
        std::string key = timeutil::format_day_key(timeutil::add_days(today, -back));
        if (const DayStats* row = find_day(*rows, key)) {
            days.push_back(*row);
        } else {
            days.push_back(DayStats{.date = std::move(key)});
        }
    }
    return days;
}

sqlite::Result<MonthStats> get_stats_month(const UsageSource& db, const TimeContext& time) {
    // Unlike today and week, a settings failure fails the command.
    auto settings = load_settings(db.connection());
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    const auto today = timeutil::local_today(time);
    auto days = query_daily_stats(db, first_of_month(today), timeutil::add_days(today, 1), *time.zone,
                                  settings->usd_to_eur_rate);
    if (!days) {
        return std::unexpected(std::move(days.error()));
    }
    MonthStats stats;
    // Each day was converted to euros on its own before this sum.
    stats.total_cost_eur = sum_costs(*days);
    stats.subscription_cost_eur = settings->subscription_cost_eur;
    stats.roi_ratio = ratio_or_zero(stats.total_cost_eur, settings->subscription_cost_eur);
    stats.days = std::move(*days);
    return stats;
}

sqlite::Result<AllTimeStats> get_all_time(const UsageSource& db) {
    const double rate = usd_to_eur_rate_or_default(db.connection());
    auto scan = db.every_row();
    if (!scan) {
        return std::unexpected(std::move(scan.error()));
    }
    AllTimeStats stats;
    CostSum cost_usd;
    DistinctSessions sessions;
    bool any_row = false;
    // The smallest timestamp is found by comparing each row rather than by taking the first.
    auto scanned = for_each_row(*scan, [&](const UsageRow& r) {
        cost_usd.add(r.cost_usd);
        stats.total_input_tokens = wrapping_add(stats.total_input_tokens, r.input_tokens);
        stats.total_output_tokens = wrapping_add(stats.total_output_tokens, r.output_tokens);
        // next_group is never called, so a session id counts once over all rows.
        if (sessions.add(r.session_id)) {
            ++stats.total_sessions;
        }
        // Compared byte by byte, as the database orders texts; copied only when it is the smallest so far.
        if (!any_row || r.timestamp < stats.first_entry_date) {
            stats.first_entry_date = std::string(r.timestamp);
        }
        any_row = true;
    });
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    // Checked once, on the final smallest text; an empty table leaves it empty.
    if (auto invalid = invalid_utf8(stats.first_entry_date, "timestamp")) {
        return std::unexpected(std::move(*invalid));
    }
    // The rate is applied once to the compensated dollar total.
    stats.total_cost_eur = cost_usd.value() * rate;
    return stats;
}

sqlite::Result<BurnStats> get_burn(const UsageSource& db, const TimeContext& time) {
    auto settings = load_settings(db.connection());
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    const double rate = settings->usd_to_eur_rate;
    const auto today = timeutil::local_today(time);
    // 13 with a 14-day sparkline: today − 13 is the first bar.
    constexpr int oldest_back = static_cast<int>(sparkline_days) - 1;
    const auto tomorrow = timeutil::add_days(today, 1);
    auto rows = query_daily_stats(db, timeutil::add_days(today, -oldest_back), tomorrow, *time.zone, rate);
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    // A second query for the month to date; its days may overlap the sparkline's.
    auto month_rows = query_daily_stats(db, first_of_month(today), tomorrow, *time.zone, rate);
    if (!month_rows) {
        return std::unexpected(std::move(month_rows.error()));
    }
    return burn_from_days(*rows, *month_rows, today, settings->subscription_cost_eur);
}

BurnStats burn_from_days(const std::vector<DayStats>& sparkline_rows, const std::vector<DayStats>& month_rows,
                         date::year_month_day today, double subscription_cost_eur) {
    constexpr int oldest_back = static_cast<int>(sparkline_days) - 1;
    BurnStats burn;
    // Slot 0 holds today − 13 and slot 13 holds today.
    for (int back = oldest_back; back >= 0; --back) {
        const std::string key = timeutil::format_day_key(timeutil::add_days(today, -back));
        const DayStats* row = find_day(sparkline_rows, key);
        burn.sparkline[static_cast<std::size_t>(oldest_back - back)] = row ? row->cost_eur : 0.0;
    }

    // Always divided by seven: days without usage and today's unfinished day count.
    double last_week = 0.0;
    // Slots 7 to 13, the last seven days. Seven days totalling 14.0 give an average of 2.0.
    for (std::size_t i = sparkline_days - 7; i < sparkline_days; ++i) {
        last_week += burn.sparkline[i];
    }
    burn.daily_avg_eur = last_week / 7.0;

    // Today is not a day left: its cost is already in the month to date.
    const int days_left =
        std::max(0, static_cast<int>(days_in_month(today)) - static_cast<int>(static_cast<unsigned>(today.day())));
    burn.projected_month_eur = sum_costs(month_rows) + static_cast<double>(days_left) * burn.daily_avg_eur;
    burn.projected_roi = ratio_or_zero(burn.projected_month_eur, subscription_cost_eur);
    return burn;
}

// The days array is nested by the vector overload, each day written by serialize_day_stats.
void write_json(json::Writer& out, const MonthStats& month) {
    out.begin_object();
    out.member("total_cost_eur", month.total_cost_eur);
    out.member("subscription_cost_eur", month.subscription_cost_eur);
    out.member("roi_ratio", month.roi_ratio);
    out.key("days");
    write_json(out, month.days);
    out.end_object();
}

void write_json(json::Writer& out, const AllTimeStats& totals) {
    out.begin_object();
    out.member("total_cost_eur", totals.total_cost_eur);
    out.member("total_input_tokens", totals.total_input_tokens);
    out.member("total_output_tokens", totals.total_output_tokens);
    out.member("total_sessions", totals.total_sessions);
    out.member("first_entry_date", totals.first_entry_date);
    out.end_object();
}

void write_json(json::Writer& out, const BurnStats& burn) {
    out.begin_object();
    out.member("daily_avg_eur", burn.daily_avg_eur);
    out.member("projected_month_eur", burn.projected_month_eur);
    out.member("projected_roi", burn.projected_roi);
    out.key("sparkline");
    out.begin_array();
    for (const double cost : burn.sparkline) {
        out.value(cost);
    }
    out.end_array();
    out.end_object();
}

} // namespace velmora
