#include "importer/log_import.h"

#include "importer/flat_text_map.h"
#include "importer/usage_rows.h"
#include "logs/log_file.h"
#include "platform/fs.h"
#include "sources/discovery.h"
#include "store/transaction.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace velmora::importer {

using logs::LogFileReader;
using logs::UuidLookup;
using sources::collect_jsonl_files;
using sources::projects_roots;

namespace {

/// What the incremental path knows of the stored rows. Asks the database entry by entry, or, for a run over every
/// file once it has asked often enough, holds the whole table's keys in memory, so that an entry already stored
/// costs a read-only lookup, never a write. A run that reads only what was appended to a few files asks a few times
/// and never pays for loading the table. What it holds may be older than what another process wrote since: the
/// writes decide again for themselves.
class StoredKeys final : public UuidLookup {
public:
    /// A stored row as found by its uuid.
    struct StoredUuid {
        std::int64_t id = 0;
        bool keyed = false; ///< the row holds a response key
    };

    /// Asks the database at every lookup; with `may_preload`, loads every key after `preload_after` lookups.
    StoredKeys(sqlite::Connection& db, bool may_preload)
        : m_db(db), m_allow_preload(may_preload), m_may_preload(may_preload) {}

    /// Lookups asked of the database before the whole table is loaded: about what loading a large store costs.
    static constexpr std::int64_t preload_after = 4096;

    /// Forgets what it loaded (after a rollback): the next lookups ask the database again.
    void reset() {
        m_may_preload = m_allow_preload;
        m_preloaded = false;
        m_lookups = 0;
        m_uuids.clear();
        m_responses.clear();
    }

    /// True when a line of this `uuid` changes nothing: its row is stored and holds no response key, so that no
    /// line can raise it. A response's row may still be raised by a later line of its own uuid.
    [[nodiscard]] bool is_stored(std::string_view uuid) override {
        const auto row = uuid_row(uuid);
        return row && !row->keyed;
    }

    /// The row stored under `uuid`, if any.
    [[nodiscard]] std::optional<StoredUuid> uuid_row(std::string_view uuid) {
        if (preloaded()) {
            const StoredUuid* found = m_uuids.find(uuid);
            return found == nullptr ? std::nullopt : std::optional<StoredUuid>(*found);
        }
        const auto row = find_uuid_row(m_db, uuid);
        return row ? std::optional<StoredUuid>({row->id, row->response_key.has_value()}) : std::nullopt;
    }

    [[nodiscard]] std::optional<ResponseRow> response(std::string_view key) {
        if (preloaded()) {
            const ResponseRow* found = m_responses.find(key);
            return found == nullptr ? std::nullopt : std::optional<ResponseRow>(*found);
        }
        return find_response_row(m_db, key);
    }

    void note_inserted(const UsageEntry& e, std::int64_t id) {
        if (m_preloaded) {
            m_uuids.try_emplace(e.uuid, StoredUuid{id, e.response_key.has_value()});
            if (e.response_key) {
                note_response(*e.response_key, ResponseRow{id, e.token_total()});
            }
        }
    }

    /// The row of response `key` as it now is.
    void note_response(std::string_view key, ResponseRow row) {
        if (m_preloaded) {
            *m_responses.try_emplace(key, row).first = row;
        }
    }

private:
    /// True once the table's keys are in memory, loading them when the lookups have become many.
    bool preloaded() {
        if (!m_preloaded && m_may_preload && ++m_lookups > preload_after) {
            preload();
        }
        return m_preloaded;
    }

    /// Loads every stored `uuid` and response key; on failure goes on asking the database.
    void preload() {
        m_may_preload = false;
        const bool complete =
            for_each_row(m_db, [this](std::string_view uuid, std::optional<std::string_view> key, ResponseRow row) {
                m_uuids.try_emplace(uuid, StoredUuid{row.id, key.has_value()});
                if (key) {
                    m_responses.try_emplace(*key, row);
                }
            });
        if (!complete) {
            m_uuids.clear();
            m_responses.clear();
            return;
        }
        m_preloaded = true;
    }

    sqlite::Connection& m_db;
    const bool m_allow_preload;
    bool m_may_preload;
    bool m_preloaded = false;
    std::int64_t m_lookups = 0;
    FlatTextMap<StoredUuid> m_uuids;
    FlatTextMap<ResponseRow> m_responses;
};

/// What the incremental rule does with one entry.
struct IngestStep {
    enum class Kind { skip, insert, raise } kind = Kind::skip;
    std::int64_t row_id = 0; ///< the response's row, for `raise`
};

IngestStep decide(StoredKeys& known, const UsageEntry& e) {
    const auto own_row = known.uuid_row(e.uuid);
    if (own_row && !own_row->keyed) {
        return {};
    }
    if (e.response_key) {
        if (const auto stored = known.response(*e.response_key)) {
            // A uuid stored as another response's row adds nothing; one stored as this response's row raises it
            // like any other of its lines.
            if ((!own_row || own_row->id == stored->id) && e.token_total() > stored->total) {
                return {IngestStep::Kind::raise, stored->id};
            }
            return {};
        }
    }
    return own_row ? IngestStep{} : IngestStep{IngestStep::Kind::insert};
}

/// A response's row as the incremental rule leaves it after the lines that follow its first one in a file.
struct CoalescedResponse {
    UsageEntry row;           ///< the first line, with the figures of the line of largest total
    std::int64_t entries = 0; ///< the first line and each line that would have raised the row after it
    std::size_t end = 0;      ///< index past the response's last line
};

/// When `entries[first]`, which is about to be inserted, is followed by lines of the same response, the row those
/// lines would leave after inserting it and raising it line by line; nothing otherwise. A following line raises
/// the row when its total is larger than the row's and its `uuid` is the first line's or has no row (a uuid stored
/// as another response's row adds nothing).
std::optional<CoalescedResponse> coalesce_response(StoredKeys& known, const std::vector<UsageEntry>& entries,
                                                   std::size_t first) {
    const UsageEntry& head = entries[first];
    std::size_t end = first + 1;
    while (head.response_key && end < entries.size() && entries[end].response_key == head.response_key) {
        ++end;
    }
    if (end == first + 1) {
        return std::nullopt;
    }
    const UsageEntry* best = &head;
    std::int64_t raising = 1;
    for (std::size_t i = first + 1; i < end; ++i) {
        const UsageEntry& e = entries[i];
        if ((e.uuid == head.uuid || !known.uuid_row(e.uuid)) && e.token_total() > best->token_total()) {
            best = &e;
            ++raising;
        }
    }
    return CoalescedResponse{entry_with_figures(head, *best), raising, end};
}

/// What a part of an import did. The work inside the open transaction is kept apart and counts once committed.
struct Tally {
    std::unordered_set<std::int64_t> changed_rows;
    std::int64_t written_entries = 0; ///< entries whose writes succeeded
    std::vector<ImportFailure> failures;
    struct CompleteFile {
        std::filesystem::path path;
        platform::FileStamp stamp;
        LogReadPosition read;
    };
    std::vector<CompleteFile> complete_files;
    /// Files with entries the store refused, each with the first reason.
    std::vector<std::pair<std::filesystem::path, std::string>> unstored_files;

    void changed(std::int64_t row_id, std::int64_t entries) {
        changed_rows.insert(row_id);
        written_entries += entries;
    }

    void failed(const std::string& reason, std::int64_t entries) {
        if (entries <= 0) {
            return;
        }
        for (ImportFailure& failure : failures) {
            if (failure.reason == reason) {
                failure.entries += entries;
                return;
            }
        }
        failures.push_back({reason, entries});
    }

    /// Adds everything `other` did.
    void take(Tally&& other) {
        changed_rows.merge(other.changed_rows);
        written_entries += other.written_entries;
        take_failures(other);
        for (auto& file : other.complete_files) {
            complete_files.push_back(std::move(file));
        }
        for (auto& file : other.unstored_files) {
            unstored_files.push_back(std::move(file));
        }
    }

    void take_failures(const Tally& other) {
        for (const ImportFailure& failure : other.failures) {
            failed(failure.reason, failure.entries);
        }
    }
};

/// One run of the incremental path over a list of files. The writes go into transactions begun at the first write,
/// so a run that finds nothing new writes nothing at all, and committed at a file's end once they hold
/// `batch_entries` entries: on a nearly full disk what fits is stored, rather than nothing. Each entry still stands
/// alone: a failing statement loses its entry only. Should a transaction be rolled back (by SQLite after a failure,
/// such as a full disk or an I/O error, or by its failing commit), its files are imported again, one transaction per
/// file; a file whose own transaction fails so is imported again with each statement committing by itself.
class IncrementalRun {
public:
    /// The entries after which a transaction is committed at the end of a file.
    static constexpr std::int64_t batch_entries = 1000;

    /// `stored` may be null (nothing remembered); `skip_unchanged` leaves unread the files it holds (a run over
    /// every file); `preload` loads every stored key once the lookups have become many. With `guard`, the lock the
    /// run holds, other threads waiting for the lock have it between two files.
    IncrementalRun(sqlite::Connection& db, StoredLogFiles* stored, bool skip_unchanged, bool preload,
                   DbState::Guard* guard = nullptr)
        : m_db(db), m_known(db, preload), m_transaction(db), m_stored(stored), m_skip_unchanged(skip_unchanged),
          m_guard(guard) {
        if (m_guard != nullptr) {
            // A large file takes a while to read: the others have the lock between its read steps too.
            m_reader.set_between_steps([this] { return between_read_steps(); });
        }
    }

    ImportReport run(const std::vector<std::filesystem::path>& files) {
        ImportReport report;
        std::size_t batch_first = 0; // the first file of the open transaction
        ImportReport before_batch;   // the report before it
        bool file_by_file = false;   // one transaction per file, after a batch failed
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool imported = import_file(files[i], report);
            if (m_store_lost) {
                return ended_early(report);
            }
            const bool ends_batch =
                m_autocommit || file_by_file || i + 1 == files.size() || m_pending.written_entries >= batch_entries;
            const bool others_wait = m_guard != nullptr && i + 1 < files.size() && m_guard->others_wait();
            if (imported && (!(ends_batch || others_wait) || commit())) {
                if (ends_batch || others_wait) {
                    batch_first = i + 1;
                    before_batch = report;
                    m_autocommit = m_autocommit && !file_by_file;
                }
                if (others_wait && !let_others_through()) {
                    return ended_early(report);
                }
                continue;
            }
            // The transaction is lost: its files again, in smaller ones.
            m_transaction.rollback();
            m_pending = {};
            m_known.reset();
            if (file_by_file && i == batch_first) {
                m_autocommit = true; // this file alone failed: statement by statement, then on file by file
            }
            file_by_file = true;
            report = before_batch;
            i = batch_first - 1;
        }
        remember_done_files();
        if (m_stored != nullptr && m_skip_unchanged) {
            m_stored->keep_unstored_among(files);
        }
        report.changed_rows = static_cast<std::int64_t>(m_done.changed_rows.size());
        report.failures = std::move(m_done.failures);
        return report;
    }

private:
    /// Tells `m_stored` of the files whose import is committed: those read completely, and those with entries the
    /// store refused.
    void remember_done_files() {
        if (m_stored != nullptr) {
            for (const auto& file : m_done.complete_files) {
                m_stored->remember(file.path, file.stamp, file.read);
            }
            for (const auto& [file, reason] : m_done.unstored_files) {
                m_stored->note_unstored(file, reason);
            }
        }
        m_done.complete_files.clear();
        m_done.unstored_files.clear();
    }

    /// With nothing uncommitted: what is done is remembered, then the threads waiting for the lock have it. False
    /// when the run must end: the store is no longer the one it read.
    bool let_others_through() {
        remember_done_files();
        if (!m_guard->let_others_through()) {
            m_store_lost = true;
        }
        return !m_store_lost;
    }

    /// Between two read steps of a file: the others have the lock when they wait for it and nothing is uncommitted
    /// (they would read, or write, inside this run's transaction). False ends the reading.
    bool between_read_steps() { return m_transaction.was_begun() || !m_guard->others_wait() || let_others_through(); }

    /// The report of a run that ends before its last file, the store poisoned or opened again meanwhile: what it did
    /// counts, the rest is for the next run.
    ImportReport ended_early(ImportReport& report) {
        report.changed_rows = static_cast<std::int64_t>(m_done.changed_rows.size());
        report.failures = std::move(m_done.failures);
        return report;
    }

    /// Imports one file; false when SQLite rolled the open transaction back.
    bool import_file(const std::filesystem::path& file, ImportReport& report) {
        // The stamp is taken before the reading: a change during the reading shows as another stamp next time.
        const std::optional<platform::FileStamp> stamp = platform::file_stamp(file);
        if (m_skip_unchanged && stamp && m_stored != nullptr && m_stored->holds(file, *stamp)) {
            ++report.files_skipped;
            return true;
        }
        ++report.files_read;
        m_entries.clear();
        // A file that has only grown since it was imported completely is read from where that import stopped.
        std::optional<logs::ResumePoint> from;
        if (const auto position = stamp && m_stored != nullptr ? m_stored->read_position(file, *stamp) : std::nullopt) {
            from = logs::ResumePoint{position->offset, position->digest};
        }
        // Lines of stored entries would be skipped below anyway: they are left out unparsed.
        const auto read = m_reader.read_entries_from(file, from, m_entries, &m_known);
        if (m_store_lost) {
            return true; // nothing more may be touched: the caller ends the run
        }
        if (read && read->resumed) {
            ++report.files_resumed;
        }
        m_failure_in_file.reset();
        for (std::size_t k = 0; k < m_entries.size(); ++k) {
            const auto stored = store_entry(k);
            if (!stored) {
                return false;
            }
            k = *stored;
        }
        if (read && stamp && !m_failure_in_file) {
            tally().complete_files.push_back({file, *stamp, {read->end.offset, read->end.digest}});
            return true;
        }
        if (m_stored != nullptr) {
            m_stored->forget(file);
        }
        if (m_failure_in_file) {
            tally().unstored_files.emplace_back(file, *m_failure_in_file);
        }
        return true;
    }

    /// Stores `m_entries[k]` as the rule says, with the lines of its response that follow it when it is inserted
    /// inside the transaction: the index of the last entry dealt with, or none when SQLite rolled the transaction
    /// back.
    std::optional<std::size_t> store_entry(std::size_t k) {
        const UsageEntry& e = m_entries[k];
        const IngestStep step = decide(m_known, e);
        if (step.kind == IngestStep::Kind::skip) {
            return k;
        }
        if (!m_autocommit && !m_transaction.was_begun() && !m_transaction.begin()) {
            m_autocommit = true;
        }
        // The lines of a response usually follow each other: inside the transaction they are stored by one insert
        // with the figures the raises would end with. Should that insert not store a row, the lines go one by one.
        if (step.kind == IngestStep::Kind::insert && !m_autocommit) {
            if (const auto response = coalesce_response(m_known, m_entries, k)) {
                auto inserted = insert_new_entry(m_db, response->row);
                if (inserted && *inserted) {
                    m_known.note_inserted(response->row, **inserted);
                    tally().changed(**inserted, response->entries);
                    return response->end - 1;
                }
                if (!m_transaction.is_open()) {
                    return std::nullopt;
                }
            }
        }
        auto written = step.kind == IngestStep::Kind::raise ? raise(step.row_id, e) : insert(e);
        if (!written) {
            if (!m_autocommit && !m_transaction.is_open()) {
                return std::nullopt;
            }
            tally().failed(written.error().message, 1);
            if (!m_failure_in_file) {
                m_failure_in_file = written.error().message;
            }
        }
        return k;
    }

    sqlite::Result<void> raise(std::int64_t row_id, const UsageEntry& e) {
        auto raised = raise_row(m_db, row_id, e);
        if (!raised) {
            return std::unexpected(raised.error());
        }
        if (*raised) {
            m_known.note_response(*e.response_key, ResponseRow{row_id, e.token_total()});
            tally().changed(row_id, 1);
        }
        return {};
    }

    sqlite::Result<void> insert(const UsageEntry& e) {
        auto inserted = insert_new_entry(m_db, e);
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
        if (*inserted) {
            m_known.note_inserted(e, **inserted);
            tally().changed(**inserted, 1);
            return {};
        }
        // Another process stored the uuid or the response since it was looked up: the entry may still raise the
        // response's row.
        if (e.response_key) {
            if (const auto row = find_response_row(m_db, *e.response_key)) {
                m_known.note_response(*e.response_key, *row);
                return raise(row->id, e);
            }
        }
        return {};
    }

    /// Commits the open transaction, if any: what it did counts only then. False when the commit failed.
    bool commit() {
        if (m_transaction.was_begun() && !m_transaction.commit()) {
            return false;
        }
        m_done.take(std::move(m_pending));
        m_pending = {};
        return true;
    }

    /// Where the current work counts: at once when each statement commits by itself, else with the transaction.
    Tally& tally() { return m_autocommit ? m_done : m_pending; }

    sqlite::Connection& m_db;
    StoredKeys m_known;
    sqlite::WriteTransaction m_transaction;
    StoredLogFiles* m_stored;
    bool m_skip_unchanged;
    DbState::Guard* m_guard;
    bool m_store_lost = false; ///< the lock given to the others came back poisoned, or with another store
    bool m_autocommit = false;
    std::optional<std::string> m_failure_in_file; ///< the first reason an entry of the current file was refused
    LogFileReader m_reader;
    std::vector<UsageEntry> m_entries;
    Tally m_done;
    Tally m_pending;
};

/// Appends the log files below `folder` in the order `collect_jsonl_files` gives, reusing the listings that `stored`
/// remembers of the folders whose stamp is unchanged.
void collect_log_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files,
                       StoredLogFiles& stored) {
    // The stamp is taken before the listing: a change during the listing shows as another stamp next time.
    const std::optional<platform::FileStamp> stamp = platform::file_stamp(folder);
    const std::vector<platform::FolderEntry>* listing = stamp ? stored.folder_listing(folder, *stamp) : nullptr;
    std::optional<std::vector<platform::FolderEntry>> fresh;
    if (listing == nullptr) {
        fresh = sources::list_log_folder(folder);
        if (!fresh || !stamp) {
            stored.forget_folder_listing(folder);
        } else {
            stored.remember_folder_listing(folder, *stamp, *fresh);
        }
        if (!fresh) {
            return;
        }
        listing = &*fresh;
    }
    for (const platform::FolderEntry& entry : *listing) {
        if (entry.is_folder) {
            collect_log_files(entry.path, files, stored);
        } else {
            files.push_back(entry.path);
        }
    }
}

/// `log_files_of`, reusing the folder listings `stored` remembers.
std::vector<std::filesystem::path> log_files_of(const std::vector<std::filesystem::path>& roots,
                                                StoredLogFiles& stored) {
    std::vector<std::filesystem::path> files;
    for (const auto& root : roots) {
        collect_log_files(root, files, stored);
    }
    return files;
}

} // namespace

std::int64_t ImportReport::unstored_entries() const {
    std::int64_t sum = 0;
    for (const ImportFailure& failure : failures) {
        sum += failure.entries;
    }
    return sum;
}

std::vector<std::filesystem::path> log_files_of(const std::vector<std::filesystem::path>& roots) {
    std::vector<std::filesystem::path> files;
    for (const auto& root : roots) {
        collect_jsonl_files(root, files);
    }
    return files;
}

ImportReport ingest_log_file(sqlite::Connection& db, StoredLogFiles& stored, const std::filesystem::path& file) {
    return IncrementalRun(db, &stored, false, false).run({file});
}

ImportReport import_new_entries(sqlite::Connection& db, StoredLogFiles& stored,
                                const std::vector<std::filesystem::path>& roots) {
    return IncrementalRun(db, &stored, true, true).run(log_files_of(roots, stored));
}

ImportReport import_new_entries(sqlite::Connection& db, StoredLogFiles& stored) {
    return import_new_entries(db, stored, projects_roots());
}

ImportReport import_new_entries(DbState::Guard& guard, const std::vector<std::filesystem::path>& roots) {
    return IncrementalRun(guard.connection(), &guard.stored_log_files(), true, true, &guard)
        .run(log_files_of(roots, guard.stored_log_files()));
}

ImportReport import_new_entries(DbState::Guard& guard) {
    return import_new_entries(guard, projects_roots());
}

std::int64_t ingest_log_file(sqlite::Connection& db, const std::filesystem::path& file) {
    return IncrementalRun(db, nullptr, false, false).run({file}).changed_rows;
}

std::int64_t import_new_entries(sqlite::Connection& db, const std::vector<std::filesystem::path>& roots) {
    return IncrementalRun(db, nullptr, false, true).run(log_files_of(roots)).changed_rows;
}

std::int64_t import_new_entries(sqlite::Connection& db) {
    return import_new_entries(db, projects_roots());
}

std::vector<UsageEntry> scan_all_entries(const std::vector<std::filesystem::path>& roots) {
    std::vector<UsageEntry> entries;
    LogFileReader reader;
    for (const auto& file : log_files_of(roots)) {
        reader.read_entries(file, entries);
    }
    return entries;
}

std::vector<UsageEntry> scan_all_entries() {
    return scan_all_entries(projects_roots());
}

} // namespace velmora::importer
