#pragma once

#include "logs/usage_entry.h"
#include "store/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmora::importer {

// Both import paths store one row per entry `uuid` and, for lines that carry a response key, one row per API
// response: the row of the response's first stored line, holding the figures of the line with the largest token
// total seen so far (the earlier line on a tie). Rows of older stores, which have no response key, are left alone.

/// Imports one log file without changing stored rows but to raise a response's figures: inserts the entries whose
/// `uuid` and response key are both unknown, raises a known response's row when an entry's token total is larger.
/// Returns the number of rows inserted or raised; a failing statement loses its entry only. Never an error.
/// The caller holds the `DbState` lock.
std::int64_t ingest_log_file(sqlite::Connection& db, const std::filesystem::path& file);

/// `ingest_log_file` over every log file below `roots`, folder by folder. The caller holds the `DbState` lock.
std::int64_t import_new_entries(sqlite::Connection& db, const std::vector<std::filesystem::path>& roots);

/// `import_new_entries` over the projects folders of this process.
std::int64_t import_new_entries(sqlite::Connection& db);

/// Every entry of every log file below `roots`, in file order and line order. Touches no database.
[[nodiscard]] std::vector<UsageEntry> scan_all_entries(const std::vector<std::filesystem::path>& roots);

/// `scan_all_entries` over the projects folders of this process.
[[nodiscard]] std::vector<UsageEntry> scan_all_entries();

/// Stores `entries` in one transaction: inserts what is new, refreshes the priced columns (model, counts, cost,
/// project) of known rows, raises known responses. Returns how many entries were new (neither their `uuid` nor
/// their response key stored), or the first error, in which case nothing of the batch remains.
/// The caller holds the `DbState` lock.
[[nodiscard]] sqlite::Result<std::int64_t> upsert_entries(sqlite::Connection& db,
                                                          const std::vector<UsageEntry>& entries);

/// The log files below `roots`, folder by folder, each folder's files in walk order.
[[nodiscard]] std::vector<std::filesystem::path> log_files_of(const std::vector<std::filesystem::path>& roots);

} // namespace velmora::importer
