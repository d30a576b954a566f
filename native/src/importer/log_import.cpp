#include "importer/log_import.h"

#include "discovery/discovery.h"
#include "importer/flat_text_map.h"
#include "logs/log_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::importer {

using discovery::collect_jsonl_files;
using discovery::projects_roots;
using logs::LogFileReader;
using logs::UuidLookup;

namespace {

constexpr std::string_view insert_sql =
    "INSERT OR IGNORE INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, output_tokens, "
    "cache_creation_tokens, cache_read_tokens, cost_usd, project, response_key) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

constexpr std::string_view upsert_sql =
    "INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, output_tokens, "
    "cache_creation_tokens, cache_read_tokens, cost_usd, project, response_key) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(uuid) DO UPDATE SET model = excluded.model, input_tokens = excluded.input_tokens, "
    "output_tokens = excluded.output_tokens, cache_creation_tokens = excluded.cache_creation_tokens, "
    "cache_read_tokens = excluded.cache_read_tokens, cost_usd = excluded.cost_usd, project = excluded.project";

constexpr std::string_view update_figures_sql =
    "UPDATE usage_entries SET model = ?2, input_tokens = ?3, output_tokens = ?4, cache_creation_tokens = ?5, "
    "cache_read_tokens = ?6, cost_usd = ?7, project = ?8 WHERE id = ?1";

constexpr std::string_view uuid_exists_sql = "SELECT 1 FROM usage_entries WHERE uuid = ?1";

constexpr std::string_view response_row_sql =
    "SELECT id, input_tokens, output_tokens, cache_creation_tokens, cache_read_tokens FROM usage_entries "
    "WHERE response_key = ?1";

constexpr std::string_view uuid_row_sql = "SELECT id, response_key FROM usage_entries WHERE uuid = ?1";

constexpr std::string_view all_rows_sql =
    "SELECT id, uuid, response_key, input_tokens, output_tokens, cache_creation_tokens, cache_read_tokens "
    "FROM usage_entries";

/// The stored row of one response: its id and the token total of the figures it holds.
struct ResponseRow {
    std::int64_t id = 0;
    std::int64_t total = 0;
};

std::int64_t wrapping_sum(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b) +
                                     static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(d));
}

/// Binds the texts of `e` without copies: `e` must outlive the statement's run.
sqlite::Result<void> bind_entry(sqlite::Statement& s, const UsageEntry& e) {
    const sqlite::Result<void> binds[] = {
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
    };
    for (const auto& bound : binds) {
        if (!bound) {
            return bound;
        }
    }
    return {};
}

/// Runs `sql` with the entry bound; the number of rows it changed.
sqlite::Result<std::int64_t> write_entry(sqlite::Connection& db, std::string_view sql, const UsageEntry& e) {
    auto statement = db.prepare_cached(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (auto bound = bind_entry(*statement, e); !bound) {
        return std::unexpected(bound.error());
    }
    if (auto ran = statement->run(); !ran) {
        return std::unexpected(ran.error());
    }
    return db.changes();
}

/// Overwrites the figures (model, counts, cost, project) of row `id` with those of `e`.
sqlite::Result<std::int64_t> write_figures(sqlite::Connection& db, std::int64_t id, const UsageEntry& e) {
    auto statement = db.prepare_cached(update_figures_sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    const sqlite::Result<void> binds[] = {
        statement->bind(1, id),
        statement->bind_unowned(2, e.model),
        statement->bind(3, e.input_tokens),
        statement->bind(4, e.output_tokens),
        statement->bind(5, e.cache_creation_tokens),
        statement->bind(6, e.cache_read_tokens),
        statement->bind(7, e.cost_usd),
        statement->bind_unowned(8, e.project),
    };
    for (const auto& bound : binds) {
        if (!bound) {
            return std::unexpected(bound.error());
        }
    }
    if (auto ran = statement->run(); !ran) {
        return std::unexpected(ran.error());
    }
    return db.changes();
}

/// The stored row of response `key`, asked of the database; nothing when there is none or the query fails.
std::optional<ResponseRow> query_response_row(sqlite::Connection& db, std::string_view key) {
    auto query = db.prepare_cached(response_row_sql);
    if (!query || !query->bind(1, key)) {
        return std::nullopt;
    }
    auto row = query->step();
    if (!row || !*row) {
        return std::nullopt;
    }
    auto id = query->column_i64(0);
    auto input = query->column_i64(1);
    auto output = query->column_i64(2);
    auto writes = query->column_i64(3);
    auto reads = query->column_i64(4);
    if (!id || !input || !output || !writes || !reads) {
        return std::nullopt;
    }
    return ResponseRow{*id, wrapping_sum(*input, *output, *writes, *reads)};
}

/// What the incremental path knows of the stored rows. Either asks the database entry by entry (one file) or
/// holds the whole table's keys in memory (a run over every file), so that an entry already stored costs a
/// read-only lookup, never a write.
class StoredKeys final : public UuidLookup {
public:
    /// Asks the database at every lookup.
    explicit StoredKeys(sqlite::Connection& db) : m_db(db) {}

    /// Loads every stored `uuid` and response key; on failure falls back to asking the database.
    void preload() {
        m_preloaded = false;
        m_uuids.clear();
        m_responses.clear();
        auto query = m_db.prepare_cached(all_rows_sql);
        if (!query) {
            return;
        }
        for (;;) {
            auto row = query->step();
            if (!row) {
                m_uuids.clear();
                m_responses.clear();
                return;
            }
            if (!*row) {
                break;
            }
            auto uuid = query->column_text_view(1);
            auto key = query->column_optional_text_view(2);
            if (!uuid || !key) {
                continue; // such a row never matches an entry's text anyway
            }
            m_uuids.insert(*uuid);
            if (*key) {
                m_responses.try_emplace(
                    **key,
                    ResponseRow{query->column_i64(0).value_or(0),
                                wrapping_sum(query->column_i64(3).value_or(0), query->column_i64(4).value_or(0),
                                             query->column_i64(5).value_or(0), query->column_i64(6).value_or(0))});
            }
        }
        m_preloaded = true;
    }

    [[nodiscard]] bool is_stored(std::string_view uuid) override {
        if (m_preloaded) {
            return m_uuids.contains(uuid);
        }
        auto query = m_db.prepare_cached(uuid_exists_sql);
        if (!query || !query->bind(1, uuid)) {
            return false;
        }
        auto row = query->step();
        return row && *row;
    }

    [[nodiscard]] std::optional<ResponseRow> response(const std::string& key) {
        if (m_preloaded) {
            const ResponseRow* found = m_responses.find(key);
            return found == nullptr ? std::nullopt : std::optional<ResponseRow>(*found);
        }
        return query_response_row(m_db, key);
    }

    void note_inserted(const UsageEntry& e, std::int64_t id) {
        if (m_preloaded) {
            m_uuids.insert(e.uuid);
            if (e.response_key) {
                m_responses.try_emplace(*e.response_key, ResponseRow{id, e.token_total()});
            }
        }
    }

    void note_raised(const std::string& key, std::int64_t total) {
        if (m_preloaded) {
            m_responses.try_emplace(key, ResponseRow{}).first->total = total;
        }
    }

private:
    sqlite::Connection& m_db;
    bool m_preloaded = false;
    FlatTextSet m_uuids;
    FlatTextMap<ResponseRow> m_responses;
};

/// What the incremental rule does with one entry.
struct IngestStep {
    enum class Kind { skip, insert, raise } kind = Kind::skip;
    std::int64_t row_id = 0; ///< the response's row, for `raise`
};

IngestStep decide(StoredKeys& known, const UsageEntry& e) {
    if (known.is_stored(e.uuid)) {
        return {};
    }
    if (e.response_key) {
        if (const auto stored = known.response(*e.response_key)) {
            if (e.token_total() > stored->total) {
                return {IngestStep::Kind::raise, stored->id};
            }
            return {};
        }
    }
    return {IngestStep::Kind::insert};
}

/// A response's row as the incremental rule leaves it after the lines that follow its first one in a file.
struct CoalescedResponse {
    UsageEntry row;           ///< the first line, with the figures of the line of largest total
    std::int64_t changes = 0; ///< the insert plus each raise the lines would have made one by one
    std::size_t end = 0;      ///< index past the response's last line
};

/// When `entries[first]`, which is about to be inserted, is followed by lines of the same response, the row those
/// lines would leave after inserting it and raising it line by line; nothing otherwise. A following line raises
/// the row when its `uuid` is neither stored nor that of the first line and its total is larger than the row's.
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
    std::int64_t changes = 1;
    for (std::size_t i = first + 1; i < end; ++i) {
        const UsageEntry& e = entries[i];
        if (e.uuid != head.uuid && !known.is_stored(e.uuid) && e.token_total() > best->token_total()) {
            best = &e;
            ++changes;
        }
    }
    CoalescedResponse response{head, changes, end};
    response.row.model = best->model;
    response.row.input_tokens = best->input_tokens;
    response.row.output_tokens = best->output_tokens;
    response.row.cache_creation_tokens = best->cache_creation_tokens;
    response.row.cache_read_tokens = best->cache_read_tokens;
    response.row.cost_usd = best->cost_usd;
    response.row.project = best->project;
    return response;
}

/// Runs `step` for `e`; the rows it changed (0 or 1), or the statement's error.
sqlite::Result<std::int64_t> apply(sqlite::Connection& db, StoredKeys& known, const UsageEntry& e, IngestStep step) {
    if (step.kind == IngestStep::Kind::raise) {
        auto raised = write_figures(db, step.row_id, e);
        if (raised && *raised > 0) {
            known.note_raised(*e.response_key, e.token_total());
        }
        return raised;
    }
    auto inserted = write_entry(db, insert_sql, e);
    if (inserted && *inserted > 0) {
        known.note_inserted(e, db.last_insert_rowid());
    }
    return inserted;
}

/// An explicit transaction that is rolled back unless committed. Rolling back runs only while the connection is
/// inside a transaction, and its own failure is ignored.
class Transaction {
public:
    explicit Transaction(sqlite::Connection& db) : m_db(db) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    sqlite::Result<void> begin() {
        auto begun = m_db.execute("BEGIN DEFERRED");
        m_open = begun.has_value();
        return begun;
    }
    sqlite::Result<void> commit() {
        auto committed = m_db.execute("COMMIT");
        if (committed) {
            m_open = false;
        }
        return committed;
    }
    void rollback() {
        if (m_open && !m_db.is_autocommit()) {
            (void)m_db.execute("ROLLBACK");
        }
        m_open = false;
    }
    /// True while begun and not ended, also by SQLite itself (which rolls back on some failures).
    [[nodiscard]] bool is_open() const { return m_open && !m_db.is_autocommit(); }
    [[nodiscard]] bool was_begun() const { return m_open; }

private:
    sqlite::Connection& m_db;
    bool m_open = false;
};

/// The incremental import of `files`. Every write goes into one transaction, begun at the first write, so an
/// import that finds nothing new writes nothing at all. Each entry still stands alone: a failing statement loses
/// its entry only. Should SQLite roll the whole transaction back after a failure (disk full, I/O error), the
/// files of the transaction are imported again with each statement committing by itself.
std::int64_t ingest_files(sqlite::Connection& db, const std::vector<std::filesystem::path>& files, bool preload) {
    StoredKeys known(db);
    if (preload) {
        known.preload();
    }
    LogFileReader reader;
    std::vector<UsageEntry> entries;
    std::int64_t stored = 0;
    std::int64_t pending = 0; // changed inside the open transaction, counted once it commits
    bool autocommit = false;
    Transaction transaction(db);

    for (std::size_t i = 0; i < files.size(); ++i) {
        entries.clear();
        // Lines of stored entries would be skipped below anyway: they are left out unparsed.
        reader.read_entries(files[i], entries, &known);
        bool rolled_back = false;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const UsageEntry& e = entries[k];
            const IngestStep step = decide(known, e);
            if (step.kind == IngestStep::Kind::skip) {
                continue;
            }
            if (!autocommit && !transaction.was_begun() && !transaction.begin()) {
                autocommit = true;
            }
            // The lines of a response usually follow each other: inside the transaction they are stored by one
            // insert with the figures the raises would end with. Should that insert fail, the lines go one by one.
            if (step.kind == IngestStep::Kind::insert && !autocommit) {
                if (const auto response = coalesce_response(known, entries, k)) {
                    auto inserted = write_entry(db, insert_sql, response->row);
                    if (inserted && *inserted == 1) {
                        known.note_inserted(response->row, db.last_insert_rowid());
                        pending += response->changes;
                        k = response->end - 1;
                        continue;
                    }
                    if (!transaction.is_open()) {
                        rolled_back = true;
                        break;
                    }
                }
            }
            auto changed = apply(db, known, e, step);
            if (changed) {
                (autocommit ? stored : pending) += *changed;
            } else if (!autocommit && !transaction.is_open()) {
                rolled_back = true;
                break;
            }
        }
        if (rolled_back) {
            transaction.rollback();
            pending = 0;
            autocommit = true;
            if (preload) {
                known.preload();
            }
            i = static_cast<std::size_t>(-1); // again from the first file, now statement by statement
        }
    }
    if (transaction.was_begun()) {
        if (transaction.commit()) {
            stored += pending;
        } else {
            transaction.rollback();
        }
    }
    return stored;
}

} // namespace

std::vector<std::filesystem::path> log_files_of(const std::vector<std::filesystem::path>& roots) {
    std::vector<std::filesystem::path> files;
    for (const auto& root : roots) {
        collect_jsonl_files(root, files);
    }
    return files;
}

std::int64_t ingest_log_file(sqlite::Connection& db, const std::filesystem::path& file) {
    return ingest_files(db, {file}, false);
}

std::int64_t import_new_entries(sqlite::Connection& db, const std::vector<std::filesystem::path>& roots) {
    return ingest_files(db, log_files_of(roots), true);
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

sqlite::Result<std::int64_t> upsert_entries(sqlite::Connection& db, const std::vector<UsageEntry>& entries) {
    Transaction transaction(db);
    if (auto begun = transaction.begin(); !begun) {
        return std::unexpected(begun.error());
    }
    // The figures a response's row must end with: those of its line with the largest total in the batch (the
    // earlier line on a tie), whatever order its lines come in.
    std::unordered_map<std::string_view, const UsageEntry*> best_line;
    for (const UsageEntry& e : entries) {
        if (e.response_key) {
            auto [it, fresh] = best_line.try_emplace(*e.response_key, &e);
            if (!fresh && e.token_total() > it->second->token_total()) {
                it->second = &e;
            }
        }
    }

    std::int64_t fresh_entries = 0;
    for (const UsageEntry& e : entries) {
        std::optional<std::int64_t> uuid_row;
        bool uuid_row_is_response = false;
        if (auto query = db.prepare_cached(uuid_row_sql); query && query->bind(1, std::string_view(e.uuid))) {
            if (auto row = query->step(); row && *row) {
                uuid_row = query->column_i64(0).value_or(0);
                uuid_row_is_response = query->column_optional_text(1).value_or(std::nullopt).has_value();
            }
        }
        sqlite::Result<std::int64_t> written = 0;
        if (uuid_row) {
            // A known row: refreshed from its own line, or, when it is a response's row, from that response's
            // best line.
            const UsageEntry& source = uuid_row_is_response && e.response_key ? *best_line.at(*e.response_key) : e;
            written = uuid_row_is_response ? write_figures(db, *uuid_row, source) : write_entry(db, upsert_sql, e);
        } else if (const auto stored = e.response_key ? query_response_row(db, *e.response_key) : std::nullopt) {
            if (e.token_total() > stored->total) {
                written = write_figures(db, stored->id, e);
            }
        } else {
            written = write_entry(db, upsert_sql, e);
            ++fresh_entries;
        }
        if (!written) {
            transaction.rollback();
            return std::unexpected(written.error());
        }
    }
    if (auto committed = transaction.commit(); !committed) {
        transaction.rollback();
        return std::unexpected(committed.error());
    }
    return fresh_entries;
}

} // namespace velmora::importer
