#pragma once

#include "json/json_writer.h"
#include "store/recent_usage.h"
#include "store/sqlite.h"
#include "timeutil/clock.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace velmora {

/// One rolling window's measurement. Field order is the JSON key order.
struct LimitStatus {
    std::int64_t used_tokens = 0; ///< input + output + cache-creation tokens; cache reads are not counted
    double cost_eur = 0.0;        ///< all rows' dollars (cache reads included) × the euro rate
    std::int64_t limit_tokens = 0;
    double percentage = 0.0;            ///< used / limit × 100, not clamped; 0.0 when the limit is not above 0
    std::int64_t resets_in_minutes = 0; ///< whole minutes until the window's oldest row leaves it; never negative

    bool operator==(const LimitStatus&) const = default;
};

/// The 5-hour session window and the 7-day week window, measured at one instant.
struct LimitsAnswer {
    LimitStatus session;
    LimitStatus week;

    bool operator==(const LimitsAnswer&) const = default;
};

inline constexpr std::chrono::seconds session_window_length{18000};
inline constexpr std::chrono::seconds week_window_length{604800};

/// Measures the rows stamped in [now − length, now) against `limit_tokens`; the token sum wraps around past the
/// 64-bit range. A failing query gives a window of zeros (the percentage still computed); an oldest timestamp that
/// is not RFC 3339 gives 0 reset minutes.
/// Never fails. The caller holds the `DbState` lock.
[[nodiscard]] LimitStatus window_usage(std::chrono::system_clock::time_point now, std::string_view now_text,
                                       std::chrono::seconds length, std::int64_t limit_tokens, double usd_to_eur_rate,
                                       const UsageSource& db);

/// Both windows at the context's current instant (read once), with the limits and rate of the settings row, or of
/// the default settings when that row cannot be read. Never fails; the body of `get_limits`. The caller holds the
/// `DbState` lock.
[[nodiscard]] LimitsAnswer compute_limits(const UsageSource& db, const TimeContext& time);

/// Writes `key` and the status as an object with its five keys in field order, inside an open object.
void serialize_limit_status(json::Writer& out, std::string_view key, const LimitStatus& status);

/// Writes {"session": …, "week": …}.
void write_json(json::Writer& out, const LimitsAnswer& limits);

} // namespace velmora
