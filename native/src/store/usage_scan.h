#pragma once

#include "store/sqlite.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velmora {

/// The index that the report scans read instead of the table: every column they use, led by `timestamp`, so a
/// period is one contiguous stretch of it. Created after the column migrations (it names `project`); a failure to
/// create it is ignored, the scans then read the table.
inline constexpr const char* usage_report_index_sql =
    "CREATE INDEX IF NOT EXISTS idx_usage_report ON usage_entries(timestamp, session_id, model, project, "
    "input_tokens, output_tokens, cache_creation_tokens, cache_read_tokens, cost_usd)";

/// One stored entry as a report scan reads it. The texts are the stored bytes, not checked for UTF-8, valid until
/// the scan moves on.
struct UsageRow {
    std::string_view timestamp; ///< UTC timestamp text as the log wrote it
    std::string_view session_id;
    std::string_view model;
    std::string_view project; ///< empty when the log gave none
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t cache_creation_tokens = 0;
    std::int64_t cache_read_tokens = 0;
    double cost_usd = 0.0; ///< dollars
};

/// A pass over stored entries, one row at a time: read from the store, or from rows held in memory. The caller
/// holds the `DbState` lock for the whole pass.
class UsageScan {
public:
    /// The entries stamped in [start, end), compared as text byte by byte, in ascending timestamp order.
    [[nodiscard]] static sqlite::Result<UsageScan> between(sqlite::Connection& db, std::string_view start,
                                                           std::string_view end);
    /// Every entry, in no particular order.
    [[nodiscard]] static sqlite::Result<UsageScan> everything(sqlite::Connection& db);
    /// Rows held in memory, which must outlive the pass.
    [[nodiscard]] static UsageScan over(std::span<const UsageRow> rows);

    /// The next row, or null after the last one. A column of an unexpected storage class (a token count that is
    /// not an INTEGER, a cost that is not a number, a text column that is not TEXT) fails the pass.
    [[nodiscard]] sqlite::Result<const UsageRow*> next();

private:
    explicit UsageScan(sqlite::Statement statement) : m_statement(std::move(statement)) {}
    explicit UsageScan(std::span<const UsageRow> rows) : m_held(rows) {}

    std::optional<sqlite::Statement> m_statement; ///< none when the rows are held in memory
    std::span<const UsageRow> m_held;
    UsageRow m_row;
};

/// Gives each row of `scan` to `visit` in turn, and ends at the first error: the pass's, or one that `visit`
/// returns (a `visit` that cannot fail returns nothing).
template <typename Visit> sqlite::Result<void> for_each_row(UsageScan& scan, Visit&& visit) {
    for (;;) {
        auto row = scan.next();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (*row == nullptr) {
            return {};
        }
        if constexpr (std::is_void_v<std::invoke_result_t<Visit&, const UsageRow&>>) {
            visit(**row);
        } else if (auto visited = visit(**row); !visited) {
            return visited;
        }
    }
}

/// The error of a stored text that the reports cannot answer because it is not valid UTF-8, naming its column;
/// none when it is valid.
[[nodiscard]] std::optional<sqlite::Error> invalid_utf8(std::string_view text, std::string_view column);

} // namespace velmora
