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

/// One model's share of a period. Field order is the JSON key order.
struct ModelBreakdownRow {
    std::string model; ///< the model name as stored
    double cost_eur = 0.0;
    std::int64_t total_tokens = 0; ///< all four kinds, cache reads included
    double percentage = 0.0;       ///< of the period's dollars, 0.0 when those are not above 0

    bool operator==(const ModelBreakdownRow&) const = default;
};

/// One project's share of a period. Field order is the JSON key order.
struct ProjectBreakdownRow {
    std::string project; ///< the stored project name; "(inconnu)" for entries without one
    double cost_eur = 0.0;
    std::int64_t total_tokens = 0; ///< all four kinds, cache reads included
    double percentage = 0.0;       ///< of the whole period's dollars (all projects), 0.0 when not above 0

    bool operator==(const ProjectBreakdownRow&) const = default;
};

/// The most projects a project breakdown lists.
inline constexpr std::size_t project_breakdown_limit = 5;

// Command bodies: `period` is "today", "week", "month" or anything else for all time. Highest cost first; equal
// costs in descending order of the name (byte by byte), as the database's grouping lists them. Token totals wrap around
// past the 64-bit range. Rate 0.93 when the settings cannot be read. The caller holds the `DbState` lock; a database
// error is the answer text.

/// Every model that has rows in the period.
[[nodiscard]] sqlite::Result<std::vector<ModelBreakdownRow>>
get_model_breakdown(const UsageSource& db, const TimeContext& time, std::string_view period);

/// The five most expensive projects of the period.
[[nodiscard]] sqlite::Result<std::vector<ProjectBreakdownRow>>
get_project_breakdown(const UsageSource& db, const TimeContext& time, std::string_view period);

/// JSON arrays of objects, the four keys of each in field order.
void write_json(json::Writer& out, const std::vector<ModelBreakdownRow>& rows);
void write_json(json::Writer& out, const std::vector<ProjectBreakdownRow>& rows);

} // namespace velmora
