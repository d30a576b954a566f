/*
 * Builds per-model and per-project cost breakdowns for a named period and writes them as JSON.
 * `group_period` scans the period's usage rows, sums dollars and tokens per name, and sorts the
 * groups by dollar sum. The two getters convert dollars to euros at the stored rate and add each
 * group's percentage share. Model shares are of the summed listed groups. Project shares are of
 * the whole period's total, and the project list is cut to `project_breakdown_limit`. `write_json`
 * writes either list as an array of objects through one template.
 */
#include "reports/breakdowns.h"

#include "reports/periods.h"
#include "reports/report_sums.h"
#include "reports/usage_queries.h"
#include "store/usage_scan.h"

#include <algorithm>

namespace velmora {
namespace {

// Rows with an empty project are grouped under this name.
constexpr std::string_view unknown_project = "(inconnu)";

// A total of zero or less, as in an empty period, gives 0% rather than dividing by zero.
double share_percent(double part, double total) {
    return total > 0.0 ? part / total * 100.0 : 0.0;
}

/// One breakdown group: its name, dollar sum and token sum of all four kinds.
struct Group {
    std::string name;
    double cost_usd = 0.0;
    std::int64_t total_tokens = 0;
};

/// The groups of a period's rows, highest dollar sum first, and the dollar sum of all its rows.
struct Groups {
    std::vector<Group> groups;
    double total_usd = 0.0;
};

/// Groups the rows of [start, end) by the name `name_of` gives each (`column` names it in errors).
template <typename NameOf>
sqlite::Result<Groups> group_period(const UsageSource& db, const PeriodBounds& bounds, std::string_view column,
                                    NameOf name_of) {
    // A failed scan, and any error inside it, is passed on unchanged.
    auto scan = db.rows_between(bounds.start, bounds.end);
    if (!scan) {
        return std::unexpected(std::move(scan.error()));
    }
    struct Sums {
        CostSum cost_usd;
        std::int64_t total_tokens = 0;
    };
    TextMap<Sums> sums;
    CostSum total_usd;
    auto scanned = for_each_row(*scan, [&](const UsageRow& r) -> sqlite::Result<void> {
        const std::string_view name = name_of(r);
        auto found = sums.find(name);
        if (found == sums.end()) {
            // Checked only for a name not yet in the map, so each distinct name is validated once;
            // an invalid name stops the whole scan with that error.
            if (auto invalid = invalid_utf8(name, column)) {
                return std::unexpected(std::move(*invalid));
            }
            found = sums.emplace(std::string(name), Sums{}).first;
        }
        found->second.cost_usd.add(r.cost_usd);
        // The four token kinds of one row are summed, then added to the group's running total.
        const std::int64_t tokens = wrapping_add(wrapping_add(r.input_tokens, r.output_tokens),
                                                 wrapping_add(r.cache_creation_tokens, r.cache_read_tokens));
        found->second.total_tokens = wrapping_add(found->second.total_tokens, tokens);
        // Every row counts here, so `total_usd` covers all groups, including any the project list
        // later drops.
        total_usd.add(r.cost_usd);
        return {};
    });
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    Groups result;
    result.total_usd = total_usd.value();
    result.groups.reserve(sums.size());
    for (auto& [name, group] : sums) {
        result.groups.push_back(Group{name, group.cost_usd.value(), group.total_tokens});
    }
    // Equal sums in descending order of the name, the order in which SQLite's grouping and sorting list them.
    std::ranges::sort(result.groups, [](const Group& a, const Group& b) {
        // Ties break by name, descending: two groups at 1.5 named "a" and "b" are listed "b", then
        // "a".
        return a.cost_usd != b.cost_usd ? a.cost_usd > b.cost_usd : a.name > b.name;
    });
    return result;
}

// `name_key` and the member pointer choose the name field; every object also carries `cost_eur`,
// `total_tokens` and `percentage`.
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

sqlite::Result<std::vector<ModelBreakdownRow>> get_model_breakdown(const UsageSource& db, const TimeContext& time,
                                                                   std::string_view period) {
    const PeriodBounds bounds = period_bounds(period, time);
    // Read once per call and applied to every row.
    const double rate = usd_to_eur_rate_or_default(db.connection());
    auto models = group_period(db, bounds, "model", [](const UsageRow& row) { return row.model; });
    if (!models) {
        return std::unexpected(std::move(models.error()));
    }
    // The share is of the listed models' sums, added in list order.
    double total_usd = 0.0;
    for (const auto& model : models->groups) {
        total_usd += model.cost_usd;
    }
    std::vector<ModelBreakdownRow> rows;
    rows.reserve(models->groups.size());
    for (auto& model : models->groups) {
        // Example: groups of 3.0 and 1.0 USD at a rate of 0.9 give 2.7 and 0.9 EUR, with shares of
        // 75% and 25%. The names are moved out because the groups are not used afterwards.
        rows.push_back(ModelBreakdownRow{std::move(model.name), model.cost_usd * rate, model.total_tokens,
                                         share_percent(model.cost_usd, total_usd)});
    }
    return rows;
}

sqlite::Result<std::vector<ProjectBreakdownRow>> get_project_breakdown(const UsageSource& db, const TimeContext& time,
                                                                       std::string_view period) {
    const PeriodBounds bounds = period_bounds(period, time);
    const double rate = usd_to_eur_rate_or_default(db.connection());
    auto projects = group_period(
        db, bounds, "project", [](const UsageRow& row) { return row.project.empty() ? unknown_project : row.project; });
    if (!projects) {
        return std::unexpected(std::move(projects.error()));
    }
    std::vector<ProjectBreakdownRow> rows;
    // Groups past the limit are dropped but still count in `total_usd`. With a limit of 2 and sums
    // of 5, 3 and 2, the listed shares are 50% and 30%.
    const std::size_t listed = std::min(projects->groups.size(), project_breakdown_limit);
    rows.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) {
        Group& project = projects->groups[i];
        rows.push_back(ProjectBreakdownRow{std::move(project.name), rate * project.cost_usd, project.total_tokens,
                                           share_percent(project.cost_usd, projects->total_usd)});
    }
    return rows;
}

void write_json(json::Writer& out, const std::vector<ModelBreakdownRow>& rows) {
    write_breakdown(out, rows, "model", &ModelBreakdownRow::model);
}

void write_json(json::Writer& out, const std::vector<ProjectBreakdownRow>& rows) {
    write_breakdown(out, rows, "project", &ProjectBreakdownRow::project);
}

} // namespace velmora
