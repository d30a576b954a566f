/*
 * Builds the statements on the usage_entries table at compile time from shared pieces, binds a
 * usage entry's fields to them as parameters, and runs them on cached prepared statements of the
 * connection. The write functions insert, upsert on uuid, rewrite a row's figures only when one
 * differs, or raise them only when the entry's token total is higher, and report from the
 * changed-row count whether anything was written. The read functions find one row by uuid or
 * response key, or walk the table whole or in id-ordered slices, and hand each row's texts to a
 * visitor as views. Token totals are summed with wrapping.
 */
#include "importer/usage_rows.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace velmora::importer {
namespace {

/// The text of several string literals joined, at compile time, so that a statement's shared pieces are written once.
template <std::size_t... N> struct JoinedText {
    // Each literal's size N counts its terminating NUL, so the sum drops one per part and adds one
    // back for a single final NUL: "ab" and "cd" (N = 3 each) give 3 + 3 - 2 + 1 = 5 chars, "abcd"
    // and a zero.
    std::array<char, (N + ...) - sizeof...(N) + 1> text{};

    // The fold copies each part without its NUL at offset `at` and then advances `at`; the last
    // char stays zero because `text` is value-initialized.
    consteval explicit JoinedText(const char (&... parts)[N]) {
        std::size_t at = 0;
        ((std::copy_n(parts, N - 1, text.begin() + at), at += N - 1), ...);
    }
    // The view leaves out the final NUL.
    [[nodiscard]] constexpr std::string_view view() const { return {text.data(), text.size() - 1}; }
};

// The parameter numbers here are the ones bind_entry fills, so insert_sql and upsert_sql bind
// alike.
constexpr char entry_columns[] = "(uuid, session_id, timestamp, model, input_tokens, output_tokens, "
                                 "cache_creation_tokens, cache_read_tokens, cost_usd, project, response_key) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr char token_counts[] = "input_tokens, output_tokens, cache_creation_tokens, cache_read_tokens";
constexpr char token_total[] = "input_tokens + output_tokens + cache_creation_tokens + cache_read_tokens";
/// The figures of a row from the parameters ?2 to ?8, the row's id being ?1.
constexpr char set_figures[] = "UPDATE usage_entries SET model = ?2, input_tokens = ?3, output_tokens = ?4, "
                               "cache_creation_tokens = ?5, cache_read_tokens = ?6, cost_usd = ?7, project = ?8 "
                               "WHERE id = ?1";

// A row that breaks a uniqueness constraint is skipped rather than failing, leaving 0 changes,
// which insert_new_entry turns into no id.
constexpr JoinedText insert_sql("INSERT OR IGNORE INTO usage_entries ", entry_columns);
// On a uuid conflict only the figures are replaced; the stored row keeps its session, timestamp
// and response key.
constexpr JoinedText upsert_sql(
    "INSERT INTO usage_entries ", entry_columns,
    " ON CONFLICT(uuid) DO UPDATE SET model = excluded.model, input_tokens = excluded.input_tokens, "
    "output_tokens = excluded.output_tokens, cache_creation_tokens = excluded.cache_creation_tokens, "
    "cache_read_tokens = excluded.cache_read_tokens, cost_usd = excluded.cost_usd, project = excluded.project");
// A rescan gives every stored row its figures again; the row is written only when one of them differs, so a rescan
// that changes nothing dirties no page of the store.
constexpr JoinedText refresh_sql(set_figures,
                                 " AND (model IS NOT ?2 OR input_tokens IS NOT ?3 OR output_tokens IS NOT ?4 "
                                 "OR cache_creation_tokens IS NOT ?5 OR cache_read_tokens IS NOT ?6 "
                                 "OR cost_usd IS NOT ?7 OR project IS NOT ?8)");
// ?9 is the entry's token total: a stored total of 100 against 150 is rewritten, 150 against 150
// is not.
constexpr JoinedText raise_sql(set_figures, " AND ", token_total, " < ?9");
constexpr JoinedText uuid_exists_sql("SELECT 1 FROM usage_entries WHERE uuid = ?1");
constexpr JoinedText uuid_row_sql("SELECT id, response_key FROM usage_entries WHERE uuid = ?1");
constexpr JoinedText response_row_sql("SELECT id, ", token_counts, " FROM usage_entries WHERE response_key = ?1");
constexpr JoinedText all_rows_sql("SELECT id, uuid, response_key, ", token_counts, " FROM usage_entries");
// max(id) is NULL on an empty table.
constexpr JoinedText row_id_bound_sql("SELECT max(id) FROM usage_entries");
// Keyset paging: each slice starts after the last id of the one before; a negative ?2, as
// StoredRows passes when it reads without slices, means no limit in SQLite.
constexpr JoinedText rows_with_figures_sql("SELECT id, uuid, response_key, model, ", token_counts,
                                           ", cost_usd, project FROM usage_entries WHERE id > ?1 ORDER BY id LIMIT ?2");

// Summing as unsigned makes overflow wrap instead of being undefined, and the conversion back is
// modular, so INT64_MAX + 1 + 0 + 0 gives INT64_MIN.
std::int64_t wrapping_sum(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b) +
                                     static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(d));
}

/// The token total of the four count columns from `first` on; 0 for a count that is not an integer.
std::int64_t total_of_columns(const sqlite::Statement& row, int first) {
    return wrapping_sum(row.column_i64(first).value_or(0), row.column_i64(first + 1).value_or(0),
                        row.column_i64(first + 2).value_or(0), row.column_i64(first + 3).value_or(0));
}

// Every bind in the list has already run when this is called, in list order; only the first
// failure is reported.
sqlite::Result<void> first_failure(std::initializer_list<sqlite::Result<void>> binds) {
    for (const auto& bound : binds) {
        if (!bound) {
            return bound;
        }
    }
    return {};
}

/// Binds all of `e` as the parameters ?1 to ?11, its texts without copies: `e` must outlive the statement's run.
sqlite::Result<void> bind_entry(sqlite::Statement& s, const UsageEntry& e) {
    return first_failure({
        s.bind_unowned(1, e.uuid),
        s.bind_unowned(2, e.session_id),
        s.bind_unowned(3, e.timestamp),
        s.bind_unowned(4, e.model),
        s.bind(5, e.input_tokens),
        s.bind(6, e.output_tokens),
        s.bind(7, e.cache_creation_tokens),
        s.bind(8, e.cache_read_tokens),
        s.bind(9, e.cost_usd),
        s.bind_unowned(10, e.project),
        e.response_key ? s.bind_unowned(11, *e.response_key) : s.bind_null(11),
    });
}

/// Binds row `id` as ?1 and the figures of `e` as ?2 to ?8, the texts without copies.
sqlite::Result<void> bind_figures(sqlite::Statement& s, std::int64_t id, const UsageEntry& e) {
    return first_failure({
        s.bind(1, id),
        s.bind_unowned(2, e.model),
        s.bind(3, e.input_tokens),
        s.bind(4, e.output_tokens),
        s.bind(5, e.cache_creation_tokens),
        s.bind(6, e.cache_read_tokens),
        s.bind(7, e.cost_usd),
        s.bind_unowned(8, e.project),
    });
}

/// Prepares `sql`, binds with `bind` and runs it: the number of rows it changed.
template <typename Bind>
sqlite::Result<std::int64_t> run_write(sqlite::Connection& db, std::string_view sql, Bind&& bind) {
    // A cached statement is shared by every call with the same text, so each run binds all of its
    // parameters again.
    auto statement = db.prepare_cached(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (auto bound = bind(*statement); !bound) {
        return std::unexpected(bound.error());
    }
    if (auto ran = statement->run(); !ran) {
        return std::unexpected(ran.error());
    }
    // For refresh_sql and raise_sql this is 0 when the WHERE clause kept the row as it was.
    return db.changes();
}

/// The cached query `sql` with `key` as ?1, stepped to its first row; none when it has no row or fails.
std::optional<sqlite::Statement> first_row_for(sqlite::Connection& db, std::string_view sql, std::string_view key) {
    // A failed prepare, bind or step gives no row just as an empty result does, so callers cannot
    // tell a failure from a missing row.
    auto query = db.prepare_cached(sql);
    if (!query || !query->bind(1, key)) {
        return std::nullopt;
    }
    auto row = query->step();
    if (!row || !*row) {
        return std::nullopt;
    }
    // The statement is returned stepped onto its first row, so the caller reads that row's columns
    // from it.
    return std::move(*query);
}

} // namespace

UsageEntry entry_with_figures(const UsageEntry& identity, const UsageEntry& figures) {
    // Identity fields (uuid, session, timestamp, response key) come from `identity`, every figure
    // from `figures`.
    UsageEntry row = identity;
    row.model = figures.model;
    row.input_tokens = figures.input_tokens;
    row.output_tokens = figures.output_tokens;
    row.cache_creation_tokens = figures.cache_creation_tokens;
    row.cache_read_tokens = figures.cache_read_tokens;
    row.cost_usd = figures.cost_usd;
    row.project = figures.project;
    return row;
}

sqlite::Result<std::optional<std::int64_t>> insert_new_entry(sqlite::Connection& db, const UsageEntry& e) {
    auto changed = run_write(db, insert_sql.view(), [&](sqlite::Statement& s) { return bind_entry(s, e); });
    if (!changed) {
        return std::unexpected(changed.error());
    }
    // The id is only read when a row was inserted; an ignored insert leaves it meaningless.
    return *changed > 0 ? std::optional(db.last_insert_rowid()) : std::nullopt;
}

sqlite::Result<void> upsert_entry(sqlite::Connection& db, const UsageEntry& e) {
    auto changed = run_write(db, upsert_sql.view(), [&](sqlite::Statement& s) { return bind_entry(s, e); });
    if (!changed) {
        return std::unexpected(changed.error());
    }
    return {};
}

sqlite::Result<bool> refresh_row(sqlite::Connection& db, std::int64_t id, const UsageEntry& e) {
    auto changed = run_write(db, refresh_sql.view(), [&](sqlite::Statement& s) { return bind_figures(s, id, e); });
    if (!changed) {
        return std::unexpected(changed.error());
    }
    // False when every figure already matched, so nothing was written.
    return *changed > 0;
}

sqlite::Result<bool> raise_row(sqlite::Connection& db, std::int64_t id, const UsageEntry& e) {
    auto changed = run_write(db, raise_sql.view(), [&](sqlite::Statement& s) {
        // ?9 carries the entry's wrapped token total for the comparison in raise_sql.
        return first_failure({bind_figures(s, id, e), s.bind(9, e.token_total())});
    });
    if (!changed) {
        return std::unexpected(changed.error());
    }
    return *changed > 0;
}

bool is_uuid_stored(sqlite::Connection& db, std::string_view uuid) {
    return first_row_for(db, uuid_exists_sql.view(), uuid).has_value();
}

std::optional<UuidRow> find_uuid_row(sqlite::Connection& db, std::string_view uuid) {
    auto query = first_row_for(db, uuid_row_sql.view(), uuid);
    if (!query) {
        return std::nullopt;
    }
    auto id = query->column_i64(0);
    auto key = query->column_optional_text(1);
    // A row whose id or key could not be read counts as no row.
    if (!id || !key) {
        return std::nullopt;
    }
    return UuidRow{*id, std::move(*key)};
}

std::optional<ResponseRow> find_response_row(sqlite::Connection& db, std::string_view key) {
    auto query = first_row_for(db, response_row_sql.view(), key);
    if (!query) {
        return std::nullopt;
    }
    auto id = query->column_i64(0);
    if (!id) {
        return std::nullopt;
    }
    // Columns 1 to 4 are the token counts of response_row_sql.
    return ResponseRow{*id, total_of_columns(*query, 1)};
}

bool for_each_row(sqlite::Connection& db, const StoredRowVisitor& visit) {
    auto query = db.prepare_cached(all_rows_sql.view());
    if (!query) {
        return false;
    }
    for (;;) {
        auto row = query->step();
        if (!row) {
            return false;
        }
        if (!*row) {
            return true;
        }
        auto uuid = query->column_text_view(1);
        auto key = query->column_optional_text_view(2);
        if (!uuid || !key) {
            continue; // such a row never matches an entry's text anyway
        }
        // An id that is not an integer reaches the visitor as 0.
        visit(*uuid, *key, ResponseRow{query->column_i64(0).value_or(0), total_of_columns(*query, 3)});
    }
}

// Every figure must match exactly, cost included as a double, for refresh_row to be skipped.
bool StoredFigures::same_as(const UsageEntry& e) const {
    return model == e.model && input_tokens == e.input_tokens && output_tokens == e.output_tokens &&
           cache_creation_tokens == e.cache_creation_tokens && cache_read_tokens == e.cache_read_tokens &&
           cost_usd == e.cost_usd && project == e.project;
}

std::int64_t StoredFigures::token_total() const {
    return wrapping_sum(input_tokens, output_tokens, cache_creation_tokens, cache_read_tokens);
}

std::optional<std::int64_t> row_id_bound(sqlite::Connection& db) {
    auto row = db.first_row(row_id_bound_sql.view());
    if (!row) {
        return std::nullopt;
    }
    // A failing query gives none, which makes StoredRows::worth_reading answer false.
    return row->column_i64(0).value_or(0); // NULL: no row
}

std::optional<RowsRead> for_each_row_with_figures(sqlite::Connection& db, std::int64_t after_id, std::int64_t limit,
                                                  const StoredFiguresVisitor& visit) {
    auto query = db.prepare_cached(rows_with_figures_sql.view());
    if (!query || !query->bind(1, after_id) || !query->bind(2, limit)) {
        return std::nullopt;
    }
    // Starting `last_id` at `after_id` keeps it there for an empty slice.
    RowsRead read{.last_id = after_id};
    for (;;) {
        auto row = query->step();
        if (!row) {
            return std::nullopt;
        }
        if (!*row) {
            return read;
        }
        auto id = query->column_i64(0); // the rowid: always an integer
        // Rows skipped below still count and move `last_id`, so a slice the limit filled ends in
        // `rows == limit` and StoredRows reads the next one after it.
        ++read.rows;
        read.last_id = id.value_or(read.last_id);
        auto uuid = query->column_text_view(1);
        auto key = query->column_optional_text_view(2);
        if (!id || !uuid || !key) {
            continue; // such a row never matches an entry's text anyway
        }
        auto model = query->column_text_view(3);
        auto input = query->column_i64(4);
        auto output = query->column_i64(5);
        auto writes = query->column_i64(6);
        auto reads = query->column_i64(7);
        auto cost = query->column_f64(8);
        auto project = query->column_text_view(9);
        std::optional<StoredFigures> figures;
        // A figure of another type leaves the row without figures, which BatchPlan::unchanged_by
        // treats as needing a write.
        if (model && input && output && writes && reads && cost && project) {
            figures = StoredFigures{*model, *input, *output, *writes, *reads, *cost, *project};
        }
        visit(*id, *uuid, *key, figures);
    }
}

} // namespace velmora::importer
