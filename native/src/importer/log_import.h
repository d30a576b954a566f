#pragma once

#include "logs/usage_entry.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/stored_log_files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::importer {

// Both import paths store one row per entry `uuid` and, for lines that carry a response key, one row per API
// response: the row of the response's first stored line, holding the figures of the line with the largest token
// total seen so far (the earlier line on a tie). A line whose uuid is stored as the row of another response adds
// nothing to any row. Rows of older stores, which have no response key, keep their own line's figures.

/// Why some entries of an incremental import could not be stored, and how many.
struct ImportFailure {
    std::string reason; ///< the database's message
    std::int64_t entries = 0;

    bool operator==(const ImportFailure&) const = default;
};

/// What one incremental import did.
struct ImportReport {
    /// Rows inserted or raised, each row once however often it changed.
    std::int64_t changed_rows = 0;
    /// Entries that were neither stored already nor stored by this import, by reason in order of first failure.
    std::vector<ImportFailure> failures;
    /// Log files read, and files left unread because they were unchanged since they were imported completely.
    std::int64_t files_read = 0;
    std::int64_t files_skipped = 0;
    /// Files among those read that were read only from where their last complete import stopped.
    std::int64_t files_resumed = 0;

    /// All entries that could not be stored.
    [[nodiscard]] std::int64_t unstored_entries() const;
};

/// Imports one log file without changing stored rows but to raise a response's figures: inserts the entries whose
/// `uuid` and response key are both unknown, raises a known response's row when an entry's token total is larger.
/// Every entry stands alone: a failing statement loses that entry only. The file is always read; when it was read
/// and stored completely, `stored` remembers it with the stamp it had before the reading and the point past its
/// last line feed, else forgets it. A remembered file that is still the same file, no smaller, and whose last bytes
/// before that point are unchanged is read from there on only; any other is read whole.
/// The caller holds the `DbState` lock.
ImportReport ingest_log_file(sqlite::Connection& db, StoredLogFiles& stored, const std::filesystem::path& file);

/// `ingest_log_file` over every log file below `roots`, folder by folder, leaving unread the files that `stored`
/// holds with their current stamp, and listing again only the folders whose stamp changed since `stored` remembered
/// their listing. The caller holds the `DbState` lock.
ImportReport import_new_entries(sqlite::Connection& db, StoredLogFiles& stored,
                                const std::vector<std::filesystem::path>& roots);

/// `import_new_entries` over the projects folders of this process.
ImportReport import_new_entries(sqlite::Connection& db, StoredLogFiles& stored);

/// `import_new_entries` on the store and the files remembered of `guard`, the lock held, which it gives to the
/// threads that wait for it between two files and takes again after them, so that a long run (the first after the
/// program starts) keeps no one waiting for long. Ends early when the store was poisoned or opened again meanwhile;
/// the next run reads what it left.
ImportReport import_new_entries(DbState::Guard& guard, const std::vector<std::filesystem::path>& roots);

/// As above, over the projects folders of this process.
ImportReport import_new_entries(DbState::Guard& guard);

/// `ingest_log_file` reading the file without remembering it: the number of rows changed.
std::int64_t ingest_log_file(sqlite::Connection& db, const std::filesystem::path& file);

/// `import_new_entries` reading every file without remembering any: the number of rows changed.
std::int64_t import_new_entries(sqlite::Connection& db, const std::vector<std::filesystem::path>& roots);

/// As above, over the projects folders of this process.
std::int64_t import_new_entries(sqlite::Connection& db);

/// Every entry of every log file below `roots`, in file order and line order. Touches no database.
[[nodiscard]] std::vector<UsageEntry> scan_all_entries(const std::vector<std::filesystem::path>& roots);

/// `scan_all_entries` over the projects folders of this process.
[[nodiscard]] std::vector<UsageEntry> scan_all_entries();

/// Stores `entries` in one write transaction, taken before anything is read: inserts what is new, and sets each
/// row's figures from its own lines in the batch (the largest for a response's row, the last for a row without a
/// response key). A response's row whose own uuid has no line in the batch is only raised. Rows with no line in the
/// batch are left as they are, so that a rescan over unchanged files changes nothing. Returns how many rows were
/// inserted, or the first error, in which case nothing of the batch remains. The caller holds the `DbState` lock.
[[nodiscard]] sqlite::Result<std::int64_t> upsert_entries(sqlite::Connection& db,
                                                          const std::vector<UsageEntry>& entries);

/// How `upsert_entries` finds the stored rows of a batch's lines: by asking the store for each, or by reading the
/// table whole first, which costs less for a batch of 4096 lines or more unless the table holds more than three rows
/// per line (`by_size` decides so). Both give the same rows.
enum class StoredRowLookup { by_size, each_line, whole_table };

/// `upsert_entries` with the stored rows found as `lookup` says.
[[nodiscard]] sqlite::Result<std::int64_t>
upsert_entries(sqlite::Connection& db, const std::vector<UsageEntry>& entries, StoredRowLookup lookup);

/// `upsert_entries` on the store of `state`, taking its lock itself. A batch of 4096 lines or more shares it: the
/// stored rows are read and the batch planned in slices, the threads waiting for the lock having it between two, and
/// the plan is written in one transaction only when nothing was written to the store since the first slice; else all
/// begins again, and after a few such attempts is done in one turn of the lock. A poisoned lock fails with its text.
[[nodiscard]] sqlite::Result<std::int64_t> upsert_entries(DbState& state, const std::vector<UsageEntry>& entries);

/// The log files below `roots`, folder by folder, each folder's files in walk order.
[[nodiscard]] std::vector<std::filesystem::path> log_files_of(const std::vector<std::filesystem::path>& roots);

} // namespace velmora::importer
