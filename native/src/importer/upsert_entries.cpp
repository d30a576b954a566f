// The rescan's store step: one write transaction over the whole batch.
#include "importer/flat_text_map.h"
#include "importer/log_import.h"
#include "importer/usage_rows.h"
#include "store/transaction.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::importer {
namespace {

constexpr std::size_t no_row = static_cast<std::size_t>(-1);

/// Between two slices of a long batch's work, lets the threads waiting for the store's lock have it; false when the
/// work must begin again (the store is no longer the one it read).
using BetweenSlices = std::function<bool()>;

/// Rows read, or entries planned, in one slice.
constexpr std::int64_t slice_size = 4096;

/// Attempts at a batch sharing the lock before it is done in one turn.
constexpr int sharing_attempts = 3;

/// Every stored row's identity and figures, read in passes over the table in id order. For a large batch (a rescan
/// reads every log) that costs a fraction of asking the store line by line and row by row, unless the table holds
/// far more rows than the batch has lines (rows outlive their logs, which Claude Code removes after a while).
class StoredRows {
public:
    struct Row {
        std::int64_t id = 0;
        std::optional<std::string_view> response_key;
        std::optional<StoredFigures> figures; ///< none when a figure is not of its column's type
    };

    /// The batch size from which the table is read whole.
    static constexpr std::size_t from_entries = 4096;
    /// Rows per line of the batch up to which reading the table whole costs less than a lookup per line.
    static constexpr std::int64_t rows_per_line = 3;

    /// Whether a batch of `entries` lines reads the table whole, as `lookup` says.
    [[nodiscard]] static bool worth_reading(sqlite::Connection& db, std::size_t entries, StoredRowLookup lookup) {
        if (lookup != StoredRowLookup::by_size) {
            return lookup == StoredRowLookup::whole_table;
        }
        if (entries < from_entries) {
            return false;
        }
        const auto rows = row_id_bound(db);
        return rows && *rows <= rows_per_line * static_cast<std::int64_t>(entries);
    }

    /// Reads the table, in slices with `between` called after each when given; false when a query failed or
    /// `between` did, and nothing is kept.
    bool load(sqlite::Connection& db, const BetweenSlices& between = {}) {
        // The texts go end to end into one arena while it grows; the rows take views of them once it is complete.
        struct Texts {
            std::size_t key = 0, key_length = 0, model = 0, model_length = 0, project = 0, project_length = 0;
        };
        std::vector<Texts> texts;
        const auto keep = [this](std::string_view text, std::size_t& at, std::size_t& length) {
            at = m_texts.size();
            length = text.size();
            m_texts.append(text);
        };
        const auto visit = [&](std::int64_t id, std::string_view uuid, std::optional<std::string_view> key,
                               const std::optional<StoredFigures>& figures) {
            Row& row = m_rows.emplace_back();
            row.id = id;
            Texts& at = texts.emplace_back();
            if (key) {
                row.response_key.emplace();
                keep(*key, at.key, at.key_length);
            }
            if (figures) {
                row.figures = *figures;
                keep(figures->model, at.model, at.model_length);
                keep(figures->project, at.project, at.project_length);
            }
            const auto index = static_cast<std::uint32_t>(m_rows.size() - 1);
            m_by_uuid.try_emplace(uuid, index);
            if (key) {
                m_by_key.try_emplace(*key, index);
            }
        };
        const std::int64_t limit = between ? slice_size : -1; // -1: no limit
        for (std::int64_t after = 0;;) {
            const auto read = for_each_row_with_figures(db, after, limit, visit);
            if (!read || (between && read->rows == limit && !between())) {
                *this = StoredRows();
                return false;
            }
            if (read->rows < limit || limit < 0) {
                break;
            }
            after = read->last_id;
        }
        const std::string_view arena = m_texts;
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            Row& row = m_rows[i];
            const Texts& at = texts[i];
            if (row.response_key) {
                row.response_key = arena.substr(at.key, at.key_length);
            }
            if (row.figures) {
                row.figures->model = arena.substr(at.model, at.model_length);
                row.figures->project = arena.substr(at.project, at.project_length);
            }
        }
        return true;
    }

    [[nodiscard]] const Row* by_uuid(std::string_view uuid) {
        const std::uint32_t* index = m_by_uuid.find(uuid);
        return index == nullptr ? nullptr : &m_rows[*index];
    }

    [[nodiscard]] const Row* by_key(std::string_view key) {
        const std::uint32_t* index = m_by_key.find(key);
        return index == nullptr ? nullptr : &m_rows[*index];
    }

private:
    std::vector<Row> m_rows;
    std::string m_texts; ///< the rows' response keys, models and projects
    FlatTextMap<std::uint32_t> m_by_uuid;
    FlatTextMap<std::uint32_t> m_by_key;
};

/// A row the batch ends with: one stored already, or one it inserts.
struct BatchRow {
    std::int64_t id = 0; ///< 0 for a row the batch inserts
    std::optional<std::string_view> response_key;
    const UsageEntry* creator = nullptr;     ///< for a row the batch inserts: the line it takes its identity from
    const UsageEntry* source = nullptr;      ///< the line whose figures the row ends with; none leaves it as it is
    bool own_line = false;                   ///< a line of the row's own uuid is among its lines
    const StoredRows::Row* stored = nullptr; ///< the stored row as read with the table, when it was
};

/// Which rows a batch ends with and which of its lines give each row its figures. Rows are found, or made, in
/// line order as storing the lines one by one would; the lines are then given to the rows of the batch's end, so
/// that a second pass over the same lines finds the same rows and gives them the same lines.
class BatchPlan {
public:
    /// With `stored`, the rows are looked up there instead of in the store; with `between`, it is called between
    /// slices of the entries.
    BatchPlan(sqlite::Connection& db, StoredRows* stored, BetweenSlices between = {})
        : m_db(db), m_stored(stored), m_between(std::move(between)) {}

    /// Finds the row of every entry, or plans one: an entry whose uuid is not stored makes a row unless its
    /// response's row exists. False when `between` was.
    bool place(const std::vector<UsageEntry>& entries) {
        std::int64_t done = 0;
        for (const UsageEntry& e : entries) {
            if (m_between && ++done % slice_size == 0 && !m_between()) {
                return false;
            }
            if (uuid_row(e.uuid) != no_row) {
                continue;
            }
            if (e.response_key && key_row(*e.response_key) != no_row) {
                continue;
            }
            const std::size_t index = m_rows.size();
            m_rows.push_back(BatchRow{.response_key = e.response_key, .creator = &e});
            *m_by_uuid.try_emplace(e.uuid, index).first = index;
            if (e.response_key) {
                *m_by_key.try_emplace(*e.response_key, index).first = index;
            }
        }
        return true;
    }

    /// Gives each line to its row: the row of its uuid when that has no response key or the line's own; else,
    /// when its uuid has no row at all, its response's row. A line whose uuid is another response's row feeds none.
    /// False when `between` was.
    bool assign(const std::vector<UsageEntry>& entries) {
        std::int64_t done = 0;
        for (const UsageEntry& e : entries) {
            if (m_between && ++done % slice_size == 0 && !m_between()) {
                return false;
            }
            const std::size_t* placed = m_by_uuid.find(e.uuid); // every uuid of the batch was placed
            if (placed != nullptr && *placed != no_row) {
                BatchRow& row = m_rows[*placed];
                if (!row.response_key) {
                    row.source = &e; // the last line of the uuid, as one upsert after the other would leave it
                    row.own_line = true;
                } else if (e.response_key == row.response_key) {
                    feed(row, e);
                    row.own_line = true;
                }
            } else if (e.response_key) {
                if (const std::size_t* found = m_by_key.find(*e.response_key); found != nullptr && *found != no_row) {
                    feed(m_rows[*found], e);
                }
            }
        }
        return true;
    }

    /// Writes every row that has lines: a new one whole, a stored one's figures, which a response's row whose
    /// own uuid has no line in the batch only raises.
    sqlite::Result<void> write() {
        for (const BatchRow& row : m_rows) {
            if (row.source == nullptr) {
                continue;
            }
            if (row.id == 0) {
                auto written = row.source == row.creator
                                   ? upsert_entry(m_db, *row.creator)
                                   : upsert_entry(m_db, entry_with_figures(*row.creator, *row.source));
                if (!written) {
                    return written;
                }
                continue;
            }
            if (unchanged_by(row)) {
                continue;
            }
            auto written = row.own_line ? refresh_row(m_db, row.id, *row.source) : raise_row(m_db, row.id, *row.source);
            if (!written) {
                return std::unexpected(written.error());
            }
        }
        return {};
    }

    [[nodiscard]] std::int64_t inserted_rows() const {
        std::int64_t count = 0;
        for (const BatchRow& row : m_rows) {
            count += row.id == 0 ? 1 : 0;
        }
        return count;
    }

private:
    /// True when the stored row, as read with the table, already holds what writing it would give it.
    static bool unchanged_by(const BatchRow& row) {
        if (row.stored == nullptr || !row.stored->figures) {
            return false;
        }
        const StoredFigures& stored = *row.stored->figures;
        return row.own_line ? stored.same_as(*row.source) : stored.token_total() >= row.source->token_total();
    }

    static void feed(BatchRow& row, const UsageEntry& e) {
        if (row.source == nullptr || e.token_total() > row.source->token_total()) {
            row.source = &e;
        }
    }

    /// The row of `uuid`, asked of the store once; a failing query counts as no row.
    std::size_t uuid_row(std::string_view uuid) {
        if (const std::size_t* found = m_by_uuid.find(uuid)) {
            return *found;
        }
        std::size_t index = no_row;
        if (m_stored != nullptr) {
            if (const StoredRows::Row* stored = m_stored->by_uuid(uuid)) {
                index = stored_row(stored->id, stored->response_key, stored);
            }
        } else if (const auto stored = find_uuid_row(m_db, uuid)) {
            index = stored_row(stored->id,
                               stored->response_key ? std::optional(keep(*stored->response_key)) : std::nullopt);
        }
        m_by_uuid.try_emplace(uuid, index);
        return index;
    }

    /// The row of response `key`, asked of the store once; a failing query counts as no row.
    std::size_t key_row(std::string_view key) {
        if (const std::size_t* found = m_by_key.find(key)) {
            return *found;
        }
        std::size_t index = no_row;
        if (m_stored != nullptr) {
            if (const StoredRows::Row* stored = m_stored->by_key(key)) {
                index = stored_row(stored->id, stored->response_key, stored);
            }
        } else if (const auto stored = find_response_row(m_db, key)) {
            index = stored_row(stored->id, key);
        }
        m_by_key.try_emplace(key, index);
        return index;
    }

    /// The plan's row for stored row `id` of response key `key`, added when new; `read` is the row as read with
    /// the table, if it was. The key's text must outlive the plan.
    std::size_t stored_row(std::int64_t id, std::optional<std::string_view> key,
                           const StoredRows::Row* read = nullptr) {
        const auto [found, added] = m_by_id.try_emplace(id, m_rows.size());
        if (!added) {
            return found->second;
        }
        const std::size_t index = found->second;
        if (key) {
            *m_by_key.try_emplace(*key, index).first = index;
        }
        m_rows.push_back(BatchRow{.id = id, .response_key = key, .stored = read});
        return index;
    }

    /// A response key read from the store, kept for as long as the plan.
    std::string_view keep(std::string key) { return m_stored_keys.emplace_back(std::move(key)); }

    sqlite::Connection& m_db;
    StoredRows* m_stored;
    BetweenSlices m_between;
    std::vector<BatchRow> m_rows;
    FlatTextMap<std::size_t> m_by_uuid;
    FlatTextMap<std::size_t> m_by_key;
    std::unordered_map<std::int64_t, std::size_t> m_by_id;
    std::deque<std::string> m_stored_keys; ///< response keys read from the store (a deque keeps them in place)
};

} // namespace

sqlite::Result<std::int64_t> upsert_entries(sqlite::Connection& db, const std::vector<UsageEntry>& entries) {
    return upsert_entries(db, entries, StoredRowLookup::by_size);
}

sqlite::Result<std::int64_t> upsert_entries(sqlite::Connection& db, const std::vector<UsageEntry>& entries,
                                            StoredRowLookup lookup) {
    // Taking the write lock before the first read lets the batch wait for another writer within the busy time-out.
    sqlite::WriteTransaction transaction(db);
    if (auto begun = transaction.begin(); !begun) {
        return std::unexpected(begun.error());
    }
    StoredRows stored;
    const bool read_whole = StoredRows::worth_reading(db, entries.size(), lookup) && stored.load(db);
    BatchPlan plan(db, read_whole ? &stored : nullptr);
    plan.place(entries);
    plan.assign(entries);
    if (auto written = plan.write(); !written) {
        transaction.rollback();
        return std::unexpected(written.error());
    }
    if (auto committed = transaction.commit(); !committed) {
        transaction.rollback();
        return std::unexpected(committed.error());
    }
    return plan.inserted_rows();
}

namespace {

/// What an attempt of a batch that shares the lock came to.
enum class Attempt { done, again, lock_lost };

/// One attempt: reads the table (when that is worth it) and plans the batch letting the others through between
/// slices, then writes the plan in one transaction if nothing was written since the attempt began; else `again`.
Attempt try_sharing_the_lock(DbState::Guard& guard, const std::vector<UsageEntry>& entries,
                             sqlite::Result<std::int64_t>& result) {
    bool lock_lost = false;
    const auto between = [&] {
        if (guard.let_others_through()) {
            return true;
        }
        lock_lost = !guard.holds_lock();
        return false;
    };
    sqlite::Connection& db = guard.connection();
    const auto began = db.content_version();
    StoredRows stored;
    const bool whole_table = StoredRows::worth_reading(db, entries.size(), StoredRowLookup::by_size);
    BatchPlan plan(db, whole_table ? &stored : nullptr, between);
    if (!began || (whole_table && !stored.load(db, between)) || !plan.place(entries) || !plan.assign(entries)) {
        return lock_lost ? Attempt::lock_lost : Attempt::again;
    }
    sqlite::WriteTransaction transaction(db);
    if (auto begun = transaction.begin(); !begun) {
        result = std::unexpected(begun.error());
        return Attempt::done;
    }
    // Inside the transaction no other writer comes in: with the version unchanged since the first read, every slice
    // read the store as it is now.
    const auto now = db.content_version();
    if (!now || *now != *began) {
        return Attempt::again;
    }
    if (auto written = plan.write(); !written) {
        transaction.rollback();
        result = std::unexpected(written.error());
        return Attempt::done;
    }
    if (auto committed = transaction.commit(); !committed) {
        transaction.rollback();
        result = std::unexpected(committed.error());
        return Attempt::done;
    }
    result = plan.inserted_rows();
    return Attempt::done;
}

} // namespace

sqlite::Result<std::int64_t> upsert_entries(DbState& state, const std::vector<UsageEntry>& entries) {
    const sqlite::Error poisoned{0, std::string(poisoned_lock_text)};
    auto guard = state.lock();
    if (!guard) {
        return std::unexpected(poisoned);
    }
    if (entries.size() >= StoredRows::from_entries) {
        for (int attempt = 0; attempt < sharing_attempts; ++attempt) {
            sqlite::Result<std::int64_t> result = 0;
            const Attempt done = try_sharing_the_lock(*guard, entries, result);
            if (done == Attempt::done) {
                return result;
            }
            if (done == Attempt::lock_lost) {
                return std::unexpected(poisoned);
            }
        }
    }
    return upsert_entries(guard->connection(), entries);
}

} // namespace velmora::importer
