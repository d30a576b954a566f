#pragma once

#include "logs/usage_entry.h"
#include "store/sqlite.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::importer {

// The import's statements on table `usage_entries`, each written once. The caller holds the `DbState` lock for all
// of them. A row's figures are its model, four token counts, cost and project; its identity (uuid, session,
// timestamp, response key) never changes once stored.

/// A stored row of one response: its id and the token total of its figures (wrapping as `UsageEntry::token_total`).
struct ResponseRow {
    std::int64_t id = 0;
    std::int64_t total = 0;
};

/// A stored row found by its uuid: its id and its response key, none for rows stored without one.
struct UuidRow {
    std::int64_t id = 0;
    std::optional<std::string> response_key;
};

/// `identity` (uuid, session, timestamp, response key) with the figures of `figures`.
[[nodiscard]] UsageEntry entry_with_figures(const UsageEntry& identity, const UsageEntry& figures);

/// Inserts `e` unless its uuid or its response key is stored already: the new row's id, or none when ignored.
/// The texts of `e` are bound without copies.
[[nodiscard]] sqlite::Result<std::optional<std::int64_t>> insert_new_entry(sqlite::Connection& db, const UsageEntry& e);

/// Inserts `e`, or overwrites the figures of the row of its uuid when that is stored.
[[nodiscard]] sqlite::Result<void> upsert_entry(sqlite::Connection& db, const UsageEntry& e);

/// Overwrites the figures of row `id` with those of `e`; true when the row exists.
[[nodiscard]] sqlite::Result<bool> refresh_row(sqlite::Connection& db, std::int64_t id, const UsageEntry& e);

/// Overwrites the figures of row `id` with those of `e` only when the row's token total is smaller than `e`'s,
/// decided by the same statement that writes, so that figures another writer raised meanwhile are never lowered.
/// True when the row changed.
[[nodiscard]] sqlite::Result<bool> raise_row(sqlite::Connection& db, std::int64_t id, const UsageEntry& e);

/// True when a row has this uuid; a failing query counts as false.
[[nodiscard]] bool is_uuid_stored(sqlite::Connection& db, std::string_view uuid);

/// The row of this uuid; none when there is none or the query fails.
[[nodiscard]] std::optional<UuidRow> find_uuid_row(sqlite::Connection& db, std::string_view uuid);

/// The row of this response key; none when there is none or the query fails.
[[nodiscard]] std::optional<ResponseRow> find_response_row(sqlite::Connection& db, std::string_view key);

/// One stored row as `for_each_row` gives it; the views are valid during the call only.
using StoredRowVisitor =
    std::function<void(std::string_view uuid, std::optional<std::string_view> response_key, ResponseRow row)>;

/// Calls `visit` for every stored row (rows whose texts cannot be read are left out); false when the query failed,
/// possibly after some rows were visited.
[[nodiscard]] bool for_each_row(sqlite::Connection& db, const StoredRowVisitor& visit);

/// A stored row's figures as `refresh_row` compares them.
struct StoredFigures {
    std::string_view model;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t cache_creation_tokens = 0;
    std::int64_t cache_read_tokens = 0;
    double cost_usd = 0.0;
    std::string_view project;

    /// True when `refresh_row` would leave the row as it is with the figures of `e`.
    [[nodiscard]] bool same_as(const UsageEntry& e) const;
    [[nodiscard]] std::int64_t token_total() const;
};

/// One stored row as `for_each_row_with_figures` gives it: its figures are none when one of them is not of the type
/// its column should hold. The views are valid during the call only.
using StoredFiguresVisitor =
    std::function<void(std::int64_t id, std::string_view uuid, std::optional<std::string_view> response_key,
                       const std::optional<StoredFigures>& figures)>;

/// The largest row id so far, at least the number of rows (0 for an empty table); none when the query fails.
[[nodiscard]] std::optional<std::int64_t> row_id_bound(sqlite::Connection& db);

/// What `for_each_row_with_figures` read.
struct RowsRead {
    std::int64_t rows = 0;    ///< rows read, the unreadable ones among them
    std::int64_t last_id = 0; ///< the largest id read; `after_id` when none was
};

/// As `for_each_row`, with each row's figures, for at most `limit` rows of id above `after_id`, in id order; none
/// when the query failed, possibly after some rows were visited.
[[nodiscard]] std::optional<RowsRead> for_each_row_with_figures(sqlite::Connection& db, std::int64_t after_id,
                                                                std::int64_t limit, const StoredFiguresVisitor& visit);

} // namespace velmora::importer
