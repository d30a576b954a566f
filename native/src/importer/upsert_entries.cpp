// The rescan's store step: one write transaction over the whole batch.
#include "importer/log_import.h"
#include "importer/usage_rows.h"
#include "store/transaction.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::importer {
namespace {

constexpr std::size_t no_row = static_cast<std::size_t>(-1);

/// A row the batch ends with: one stored already, or one it inserts.
struct BatchRow {
    std::int64_t id = 0; ///< 0 for a row the batch inserts
    std::optional<std::string_view> response_key;
    const UsageEntry* creator = nullptr; ///< for a row the batch inserts: the line it takes its identity from
    const UsageEntry* source = nullptr;  ///< the line whose figures the row ends with; none leaves it as it is
    bool own_line = false;               ///< a line of the row's own uuid is among its lines
};

/// Which rows a batch ends with and which of its lines give each row its figures. Rows are found, or made, in
/// line order as storing the lines one by one would; the lines are then given to the rows of the batch's end, so
/// that a second pass over the same lines finds the same rows and gives them the same lines.
class BatchPlan {
public:
    explicit BatchPlan(sqlite::Connection& db) : m_db(db) {}

    /// Finds the row of every entry, or plans one: an entry whose uuid is not stored makes a row unless its
    /// response's row exists.
    void place(const std::vector<UsageEntry>& entries) {
        for (const UsageEntry& e : entries) {
            if (uuid_row(e.uuid) != no_row) {
                continue;
            }
            if (e.response_key && key_row(*e.response_key) != no_row) {
                continue;
            }
            const std::size_t index = m_rows.size();
            m_rows.push_back(BatchRow{.response_key = e.response_key, .creator = &e});
            m_by_uuid[e.uuid] = index;
            if (e.response_key) {
                m_by_key[*e.response_key] = index;
            }
        }
    }

    /// Gives each line to its row: the row of its uuid when that has no response key or the line's own; else,
    /// when its uuid has no row at all, its response's row. A line whose uuid is another response's row feeds none.
    void assign(const std::vector<UsageEntry>& entries) {
        for (const UsageEntry& e : entries) {
            const auto placed = m_by_uuid.find(e.uuid); // every uuid of the batch was placed
            if (placed != m_by_uuid.end() && placed->second != no_row) {
                BatchRow& row = m_rows[placed->second];
                if (!row.response_key) {
                    row.source = &e; // the last line of the uuid, as one upsert after the other would leave it
                    row.own_line = true;
                } else if (e.response_key == row.response_key) {
                    feed(row, e);
                    row.own_line = true;
                }
            } else if (e.response_key) {
                if (const auto found = m_by_key.find(*e.response_key);
                    found != m_by_key.end() && found->second != no_row) {
                    feed(m_rows[found->second], e);
                }
            }
        }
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
    static void feed(BatchRow& row, const UsageEntry& e) {
        if (row.source == nullptr || e.token_total() > row.source->token_total()) {
            row.source = &e;
        }
    }

    /// The row of `uuid`, asked of the store once; a failing query counts as no row.
    std::size_t uuid_row(std::string_view uuid) {
        if (const auto found = m_by_uuid.find(uuid); found != m_by_uuid.end()) {
            return found->second;
        }
        const auto stored = find_uuid_row(m_db, uuid);
        const std::size_t index = stored ? stored_row(stored->id, stored->response_key) : no_row;
        m_by_uuid.emplace(uuid, index);
        return index;
    }

    /// The row of response `key`, asked of the store once; a failing query counts as no row.
    std::size_t key_row(std::string_view key) {
        if (const auto found = m_by_key.find(key); found != m_by_key.end()) {
            return found->second;
        }
        const auto stored = find_response_row(m_db, key);
        const std::size_t index = stored ? stored_row(stored->id, std::string(key)) : no_row;
        m_by_key.emplace(key, index);
        return index;
    }

    /// The plan's row for stored row `id`, added when new.
    std::size_t stored_row(std::int64_t id, const std::optional<std::string>& key) {
        if (const auto found = m_by_id.find(id); found != m_by_id.end()) {
            return found->second;
        }
        const std::size_t index = m_rows.size();
        std::optional<std::string_view> kept;
        if (key) {
            kept = m_stored_keys.emplace_back(*key);
            m_by_key.insert_or_assign(*kept, index);
        }
        m_rows.push_back(BatchRow{.id = id, .response_key = kept});
        m_by_id.emplace(id, index);
        return index;
    }

    sqlite::Connection& m_db;
    std::vector<BatchRow> m_rows;
    std::unordered_map<std::string_view, std::size_t> m_by_uuid; ///< views into the batch's entries
    std::unordered_map<std::string_view, std::size_t> m_by_key;  ///< views into the entries or m_stored_keys
    std::unordered_map<std::int64_t, std::size_t> m_by_id;
    std::deque<std::string> m_stored_keys; ///< response keys read from the store (a deque keeps them in place)
};

} // namespace

sqlite::Result<std::int64_t> upsert_entries(sqlite::Connection& db, const std::vector<UsageEntry>& entries) {
    // Taking the write lock before the first read lets the batch wait for another writer within the busy time-out.
    sqlite::WriteTransaction transaction(db);
    if (auto begun = transaction.begin(); !begun) {
        return std::unexpected(begun.error());
    }
    BatchPlan plan(db);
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

} // namespace velmora::importer
