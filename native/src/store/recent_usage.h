#pragma once

#include "store/sqlite.h"
#include "store/usage_scan.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// A stretch [start, end) of stored timestamp texts, compared byte by byte.
struct TimestampRange {
    std::string start;
    std::string end;

    /// True when [from, to) lies inside the stretch.
    [[nodiscard]] bool covers(std::string_view from, std::string_view to) const { return start <= from && to <= end; }
};

/// Copies of texts in blocks that never move, so that views of them stay valid until `clear`. The blocks are kept
/// for the copies made after it.
class TextArena {
public:
    [[nodiscard]] std::string_view copy(std::string_view text);
    void clear();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    std::vector<Block> m_blocks;
    std::size_t m_in_use = 0; ///< blocks that hold texts since the last `clear`
    char* m_next = nullptr;   ///< where the next text goes in the last of them
    std::size_t m_free = 0;
};

/// The rows of one stretch of `usage_entries` held in memory, so that the reports of one dashboard refresh read
/// the store once between them. Any change to the store since the copy was taken (a write by this connection or
/// by another, a change of the schema) makes the next read take a new one. Touched only under the `DbState` lock.
class RecentUsage {
public:
    /// The rows stamped in [from, to), in timestamp order, from memory. The copy is taken anew, of `keep`, when the
    /// store changed since it was taken or when it does not hold [from, to); `keep` must cover [from, to). The
    /// rows stay valid until the next call or `drop`.
    [[nodiscard]] sqlite::Result<std::span<const UsageRow>>
    rows_between(sqlite::Connection& db, const TimestampRange& keep, std::string_view from, std::string_view to);

    /// Forgets the copy; the next read takes a new one.
    void drop();

private:
    sqlite::Result<void> take(sqlite::Connection& db, const TimestampRange& keep);

    std::optional<sqlite::Connection::ContentVersion> m_version; ///< none while nothing is held
    TimestampRange m_range;
    std::vector<UsageRow> m_rows; ///< in timestamp order; their texts live in `m_texts`
    TextArena m_texts;
};

/// Where the reports read the stored entries: straight from the connection, or through a `RecentUsage` that keeps
/// the stretch `keep` in memory. A view: the connection and the copy must outlive it.
class UsageSource {
public:
    /// Straight from the connection; implicit, so that a connection is a source wherever one is asked for.
    UsageSource(sqlite::Connection& db) : m_db(&db) {}
    UsageSource(sqlite::Connection& db, RecentUsage& recent, TimestampRange keep)
        : m_db(&db), m_recent(&recent), m_keep(std::move(keep)) {}

    [[nodiscard]] sqlite::Connection& connection() const { return *m_db; }

    /// The entries stamped in [start, end) in ascending timestamp order; from memory when `keep` covers them.
    [[nodiscard]] sqlite::Result<UsageScan> rows_between(std::string_view start, std::string_view end) const;
    /// Every entry, from the store.
    [[nodiscard]] sqlite::Result<UsageScan> every_row() const;

private:
    sqlite::Connection* m_db;
    RecentUsage* m_recent = nullptr;
    TimestampRange m_keep;
};

} // namespace velmora
