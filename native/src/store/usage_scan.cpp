/*
 * Reads stored usage entries one at a time, either through a cached prepared statement or from a
 * span held in memory. Rows from the statement are all decoded into the single member `m_row`, so
 * each `next` overwrites the previous row and its text views. Rows from a span are handed out as
 * pointers into the caller's own rows. `invalid_utf8` is a separate check that callers apply to
 * texts, since the scan itself does not check them.
 */
#include "store/usage_scan.h"

#include "text/unicode.h"

#include <sqlite3.h>

#include <string>

namespace velmora {
namespace {

// The columns in `UsageRow`'s field order, all of them in `idx_usage_report`.
constexpr std::string_view every_row_sql =
    "SELECT timestamp, session_id, model, project, input_tokens, output_tokens, cache_creation_tokens, "
    "cache_read_tokens, cost_usd FROM usage_entries";

// The order is the index's: no sorting.
const std::string& rows_between_sql() {
    // Built on first use and kept, so every call hands `prepare_cached` the same text.
    static const std::string sql =
        std::string(every_row_sql) + " WHERE timestamp >= ?1 AND timestamp < ?2 ORDER BY timestamp";
    return sql;
}

} // namespace

sqlite::Result<UsageScan> UsageScan::between(sqlite::Connection& db, std::string_view start, std::string_view end) {
    auto statement = db.prepare_cached(rows_between_sql());
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    // Bound as text, so the range is compared byte by byte against the stored timestamps, with
    // `end` excluded.
    if (auto bound = statement->bind(1, start); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    if (auto bound = statement->bind(2, end); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return UsageScan(std::move(*statement));
}

sqlite::Result<UsageScan> UsageScan::everything(sqlite::Connection& db) {
    auto statement = db.prepare_cached(every_row_sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return UsageScan(std::move(*statement));
}

UsageScan UsageScan::over(std::span<const UsageRow> rows) {
    return UsageScan(rows);
}

sqlite::Result<const UsageRow*> UsageScan::next() {
    // A scan from memory walks the span by dropping its first row each time, and ends once the
    // span is empty.
    if (!m_statement) {
        if (m_held.empty()) {
            return nullptr;
        }
        const UsageRow* row = &m_held.front();
        m_held = m_held.subspan(1);
        return row;
    }
    auto has_row = m_statement->step();
    if (!has_row) {
        return std::unexpected(std::move(has_row.error()));
    }
    if (!*has_row) {
        return nullptr;
    }
    // The columns are read by position in the SELECT's order, texts 0 to 3, counts 4 to 7 and cost
    // 8, so reordering either breaks the decoding.
    std::string_view* const texts[] = {&m_row.timestamp, &m_row.session_id, &m_row.model, &m_row.project};
    int column = 0;
    for (std::string_view* target : texts) {
        const auto text = m_statement->column_unchecked_text(column);
        if (!text) {
            // Not TEXT: the checked reader words the storage-class error.
            return std::unexpected(m_statement->column_text_view(column).error());
        }
        *target = *text;
        ++column;
    }
    std::int64_t* const counts[] = {&m_row.input_tokens, &m_row.output_tokens, &m_row.cache_creation_tokens,
                                    &m_row.cache_read_tokens};
    for (std::int64_t* target : counts) {
        // The post-increment leaves `column` at 8 after the fourth count, which is the position of
        // the cost.
        const auto count = m_statement->column_i64(column++);
        if (!count) {
            return std::unexpected(count.error());
        }
        *target = *count;
    }
    const auto cost = m_statement->column_f64(column);
    if (!cost) {
        return std::unexpected(cost.error());
    }
    m_row.cost_usd = *cost;
    return &m_row;
}

std::optional<sqlite::Error> invalid_utf8(std::string_view text, std::string_view column) {
    if (text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    // This reuses SQLite's mismatch code so the error has the same form as a storage-class
    // failure, though no SQLite call produced it.
    return sqlite::Error{SQLITE_MISMATCH, "invalid utf-8 sequence in column " + std::string(column)};
}

} // namespace velmora
