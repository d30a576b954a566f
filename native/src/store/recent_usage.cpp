#include "store/recent_usage.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace velmora {
namespace {

// Taking the copy is the slow step of a refresh. An aggregate function of ours receives the rows inside SQLite, in
// about half the time that stepping through them and reading their nine columns takes. They come in the order of
// the index range that serves the filter; `take` sorts them when they do not.
constexpr const char* collector_name = "velmora_collect_usage";
constexpr const char* collector_pointer_type = "velmora-recent-usage";
constexpr std::string_view collect_sql =
    "SELECT velmora_collect_usage(?3, timestamp, session_id, model, project, input_tokens, output_tokens, "
    "cache_creation_tokens, cache_read_tokens, cost_usd) FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2";

constexpr std::size_t text_block_size = 256 * 1024;

/// Where the collecting function puts the rows of a copy being taken.
struct Collector {
    std::vector<UsageRow>& rows;
    TextArena& texts;
    bool failed = false; ///< a value of an unexpected storage class was met

    void add(UsageRow row) {
        row.timestamp = texts.copy(row.timestamp);
        row.session_id = texts.copy(row.session_id);
        row.model = texts.copy(row.model);
        row.project = texts.copy(row.project);
        rows.push_back(row);
    }
};

/// The collector's step: one row into the `RecentUsage` bound to the first argument. A value of an unexpected
/// storage class only marks the copy as failed; the checked scan then words the error.
void collect_usage_row(sqlite3_context* context, int count, sqlite3_value** values) {
    auto* target = static_cast<Collector*>(sqlite3_value_pointer(values[0], collector_pointer_type));
    if (target == nullptr || count != 10 || target->failed) {
        return;
    }
    UsageRow row;
    std::string_view* const texts[] = {&row.timestamp, &row.session_id, &row.model, &row.project};
    for (int i = 0; i < 4; ++i) {
        sqlite3_value* value = values[1 + i];
        if (sqlite3_value_type(value) != SQLITE_TEXT) {
            target->failed = true;
            return;
        }
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        *texts[i] = std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    }
    std::int64_t* const counts[] = {&row.input_tokens, &row.output_tokens, &row.cache_creation_tokens,
                                    &row.cache_read_tokens};
    for (int i = 0; i < 4; ++i) {
        sqlite3_value* value = values[5 + i];
        if (sqlite3_value_type(value) != SQLITE_INTEGER) {
            target->failed = true;
            return;
        }
        *counts[i] = sqlite3_value_int64(value);
    }
    const int cost_type = sqlite3_value_type(values[9]);
    if (cost_type != SQLITE_FLOAT && cost_type != SQLITE_INTEGER) {
        target->failed = true;
        return;
    }
    row.cost_usd = sqlite3_value_double(values[9]);
    // Nothing may unwind through SQLite's frames; copying can only run out of memory.
    try {
        target->add(row);
    } catch (...) {
        sqlite3_result_error_nomem(context);
    }
}

void finish_collecting(sqlite3_context* context) {
    sqlite3_result_null(context);
}

sqlite::Result<sqlite::Statement> prepare_collect(sqlite::Connection& db) {
    auto statement = db.prepare_cached(collect_sql);
    if (statement || !statement.error().message.starts_with("no such function")) {
        return statement;
    }
    // Registered with the connection on first use.
    const int rc = sqlite3_create_function_v2(db.handle(), collector_name, 10, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                              nullptr, collect_usage_row, finish_collecting, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(sqlite::Error{rc, sqlite3_errmsg(db.handle())});
    }
    return db.prepare_cached(collect_sql);
}

/// The error of the checked scan of `keep`, which meets the value that the collector could not take.
sqlite::Result<void> checked_scan_error(sqlite::Connection& db, const TimestampRange& keep) {
    auto scan = UsageScan::between(db, keep.start, keep.end);
    if (!scan) {
        return std::unexpected(std::move(scan.error()));
    }
    auto scanned = for_each_row(*scan, [](const UsageRow&) {});
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    return std::unexpected(sqlite::Error{SQLITE_MISMATCH, "unreadable usage row"});
}

} // namespace

sqlite::Result<std::span<const UsageRow>> RecentUsage::rows_between(sqlite::Connection& db, const TimestampRange& keep,
                                                                    std::string_view from, std::string_view to) {
    auto version = db.content_version();
    if (!version) {
        drop();
        return std::unexpected(std::move(version.error()));
    }
    if (m_version != *version || !m_range.covers(from, to)) {
        drop();
        if (auto taken = take(db, keep); !taken) {
            drop();
            return std::unexpected(std::move(taken.error()));
        }
        m_version = *version;
    }
    // Held in timestamp order, compared as the database compares texts.
    const auto first = std::ranges::lower_bound(m_rows, from, {}, &UsageRow::timestamp);
    const auto last = std::ranges::lower_bound(first, m_rows.end(), to, {}, &UsageRow::timestamp);
    return std::span<const UsageRow>(first, last);
}

void RecentUsage::drop() {
    m_version.reset();
    m_range = {};
    m_rows.clear();
    m_texts.clear();
}

sqlite::Result<void> RecentUsage::take(sqlite::Connection& db, const TimestampRange& keep) {
    auto statement = prepare_collect(db);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    Collector collector{m_rows, m_texts};
    const sqlite::Result<void> bound[] = {
        statement->bind(1, std::string_view(keep.start)),
        statement->bind(2, std::string_view(keep.end)),
        statement->bind_pointer(3, &collector, collector_pointer_type),
    };
    for (const auto& b : bound) {
        if (!b) {
            return b;
        }
    }
    if (auto ran = statement->run(); !ran) {
        return ran;
    }
    if (collector.failed) {
        return checked_scan_error(db, keep);
    }
    if (!std::ranges::is_sorted(m_rows, {}, &UsageRow::timestamp)) {
        std::ranges::stable_sort(m_rows, {}, &UsageRow::timestamp);
    }
    m_range = keep;
    return {};
}

std::string_view TextArena::copy(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    while (text.size() > m_free) {
        if (m_in_use == m_blocks.size()) {
            const std::size_t size = std::max(text_block_size, text.size());
            m_blocks.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size});
        }
        const Block& block = m_blocks[m_in_use++];
        m_next = block.bytes.get();
        m_free = block.size;
    }
    char* const at = m_next;
    std::memcpy(at, text.data(), text.size());
    m_next += text.size();
    m_free -= text.size();
    return {at, text.size()};
}

void TextArena::clear() {
    m_in_use = 0;
    m_next = nullptr;
    m_free = 0;
}

sqlite::Result<UsageScan> UsageSource::rows_between(std::string_view start, std::string_view end) const {
    if (m_recent == nullptr || !m_keep.covers(start, end)) {
        return UsageScan::between(*m_db, start, end);
    }
    auto rows = m_recent->rows_between(*m_db, m_keep, start, end);
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    return UsageScan::over(*rows);
}

sqlite::Result<UsageScan> UsageSource::every_row() const {
    return UsageScan::everything(*m_db);
}

} // namespace velmora
