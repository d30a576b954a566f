/*
 * Builds cost breakdowns by model and by project over a named period, with dollar sums turned into
 * euros and each row given its share of the dollar total, and writes them as JSON arrays. Both
 * bind a range query through prepare_range_query and turn its rows into records through read_group
 * and collect_rows. The model breakdown takes its total from its own rows. The project breakdown
 * is limited, so it first asks period_total_sql for the whole period's total.
 */
#include "commands/breakdowns.h"

#include "commands/periods.h"
#include "commands/query_support.h"
#include "commands/usage_queries.h"

namespace velmora {
namespace {

// Groups come largest dollar cost first; there is no LIMIT, so every model in the range gets a row
// and an empty range gives none.
constexpr std::string_view model_breakdown_sql =
    "SELECT model, SUM(cost_usd), SUM(input_tokens + output_tokens + cache_creation_tokens + cache_read_tokens) "
    "FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2 GROUP BY model ORDER BY SUM(cost_usd) DESC";

// COALESCE makes an empty range give one row holding 0.0 instead of NULL, so step_single_row
// always finds a row.
constexpr std::string_view period_total_sql =
    "SELECT COALESCE(SUM(cost_usd), 0.0) FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2";

// Entries with an empty project are grouped together under the literal '(inconnu)'; ?3 caps the
// row count and is bound apart from the range.
constexpr std::string_view project_breakdown_sql =
    "SELECT CASE WHEN project = '' THEN '(inconnu)' ELSE project END AS proj, SUM(cost_usd), "
    "SUM(input_tokens + output_tokens + cache_creation_tokens + cache_read_tokens) "
    "FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2 GROUP BY proj ORDER BY SUM(cost_usd) DESC "
    "LIMIT ?3";

// A total of zero or below gives 0 instead of dividing; e.g. part 3 of total 4 gives 75.
double share_percent(double part, double total) {
    return total > 0.0 ? part / total * 100.0 : 0.0;
}

/// Name, dollar sum and token sum of a breakdown row.
struct GroupSums {
    std::string name;
    double cost_usd = 0.0;
    std::int64_t total_tokens = 0;
};

// The column order (name, dollar sum, token sum) matches both breakdown queries; the first column
// that fails to read gives the error.
sqlite::Result<GroupSums> read_group(const sqlite::Statement& row) {
    auto name = row.column_text(0);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    auto cost = row.column_f64(1);
    if (!cost) {
        return std::unexpected(std::move(cost.error()));
    }
    auto tokens = row.column_i64(2);
    if (!tokens) {
        return std::unexpected(std::move(tokens.error()));
    }
    return GroupSums{std::move(*name), *cost, *tokens};
}

/// Runs a prepared, bound query to its end, turning each row into a record with `map`.
template <typename Record, typename Map>
sqlite::Result<std::vector<Record>> collect_rows(sqlite::Statement& statement, Map map) {
    std::vector<Record> records;
    for (;;) {
        auto has_row = statement.step();
        if (!has_row) {
            return std::unexpected(std::move(has_row.error()));
        }
        // step gives false once the statement is exhausted, which returns the records gathered so
        // far; a mapping error on any row discards them all.
        if (!*has_row) {
            return records;
        }
        auto record = map(statement);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        records.push_back(std::move(*record));
    }
}

sqlite::Result<double> period_total_usd(sqlite::Connection& db, const PeriodBounds& bounds) {
    auto statement = prepare_range_query(db, period_total_sql, bounds.start, bounds.end);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto row = step_single_row(*statement); !row) {
        return std::unexpected(std::move(row.error()));
    }
    return statement->column_f64(0);
}

// Row must have cost_eur, total_tokens and percentage members; name points to its string member,
// which is written under name_key, so one writer serves both row types.
template <typename Row>
void write_breakdown(json::Writer& out, const std::vector<Row>& rows, std::string_view name_key,
                     const std::string Row::*name) {
    out.begin_array();
    for (const Row& row : rows) {
        out.begin_object();
        out.key(name_key);
        out.value(row.*name);
        out.member("cost_eur", row.cost_eur);
        out.member("total_tokens", row.total_tokens);
        out.member("percentage", row.percentage);
        out.end_object();
    }
    out.end_array();
}

} // namespace

sqlite::Result<ModelSums> map_model_row(const sqlite::Statement& row) {
    auto sums = read_group(row);
    if (!sums) {
        return std::unexpected(std::move(sums.error()));
    }
    return ModelSums{std::move(sums->name), sums->cost_usd, sums->total_tokens};
}

sqlite::Result<ProjectBreakdownRow> map_project_row(const sqlite::Statement& row, double usd_to_eur_rate,
                                                    double period_total_usd) {
    auto sums = read_group(row);
    if (!sums) {
        return std::unexpected(std::move(sums.error()));
    }
    // The cost is turned into euros, but the share is taken on dollars against the dollar total,
    // so the rate drops out of the percentage.
    return ProjectBreakdownRow{std::move(sums->name), usd_to_eur_rate * sums->cost_usd, sums->total_tokens,
                               share_percent(sums->cost_usd, period_total_usd)};
}

sqlite::Result<std::vector<ModelBreakdownRow>> get_model_breakdown(sqlite::Connection& db, const TimeContext& time,
                                                                   std::string_view period) {
    const PeriodBounds bounds = period_bounds(period, time);
    const double rate = usd_to_eur_rate_or_default(db);
    auto statement = prepare_range_query(db, model_breakdown_sql, bounds.start, bounds.end);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto models = collect_rows<ModelSums>(*statement, map_model_row);
    if (!models) {
        return std::unexpected(std::move(models.error()));
    }
    // Shares use the sum of the returned models, which covers the whole range because the query
    // has no limit; e.g. costs of 3 and 1 dollars give 75 and 25 percent.
    double total_usd = 0.0;
    for (const auto& model : *models) {
        total_usd += model.cost_usd;
    }
    std::vector<ModelBreakdownRow> rows;
    rows.reserve(models->size());
    for (auto& model : *models) {
        rows.push_back(ModelBreakdownRow{std::move(model.model), model.cost_usd * rate, model.total_tokens,
                                         share_percent(model.cost_usd, total_usd)});
    }
    return rows;
}

sqlite::Result<std::vector<ProjectBreakdownRow>> get_project_breakdown(sqlite::Connection& db, const TimeContext& time,
                                                                       std::string_view period) {
    const PeriodBounds bounds = period_bounds(period, time);
    const double rate = usd_to_eur_rate_or_default(db);
    // A separate query gives the total because the limited project query may leave projects out;
    // shares are of the whole period, so the listed rows can add up to less than 100 percent.
    auto total_usd = period_total_usd(db, bounds);
    if (!total_usd) {
        return std::unexpected(std::move(total_usd.error()));
    }
    auto statement = prepare_range_query(db, project_breakdown_sql, bounds.start, bounds.end);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    // prepare_range_query binds only ?1 and ?2, so the limit is bound here, before any step.
    if (auto bound = statement->bind(3, project_breakdown_limit); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    const double total = *total_usd;
    return collect_rows<ProjectBreakdownRow>(
        *statement, [rate, total](const sqlite::Statement& row) { return map_project_row(row, rate, total); });
}

void write_json(json::Writer& out, const std::vector<ModelBreakdownRow>& rows) {
    write_breakdown(out, rows, "model", &ModelBreakdownRow::model);
}

void write_json(json::Writer& out, const std::vector<ProjectBreakdownRow>& rows) {
    write_breakdown(out, rows, "project", &ProjectBreakdownRow::project);
}

} // namespace velmora
