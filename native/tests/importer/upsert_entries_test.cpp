#include "importer/log_import.h"

#include "store/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace velmora::importer {
namespace {

using test::TempDir;

/// Every column a rescan writes, of every row, in uuid order.
using StoredRow = std::tuple<std::string, std::string, std::string, std::string, std::int64_t, std::int64_t,
                             std::int64_t, std::int64_t, double, std::string, std::optional<std::string>>;

std::vector<StoredRow> stored_rows(sqlite::Connection& db) {
    auto q = db.prepare_cached("SELECT uuid, session_id, timestamp, model, input_tokens, output_tokens, "
                               "cache_creation_tokens, cache_read_tokens, cost_usd, project, response_key "
                               "FROM usage_entries ORDER BY uuid");
    std::vector<StoredRow> rows;
    while (q && q->step().value_or(false)) {
        rows.emplace_back(q->column_text(0).value(), q->column_text(1).value(), q->column_text(2).value(),
                          q->column_text(3).value(), q->column_i64(4).value(), q->column_i64(5).value(),
                          q->column_i64(6).value(), q->column_i64(7).value(), q->column_f64(8).value(),
                          q->column_text(9).value(), q->column_optional_text(10).value());
    }
    return rows;
}

UsageEntry entry(std::string uuid, std::int64_t output, std::optional<std::string> response_key = std::nullopt) {
    return UsageEntry{.uuid = std::move(uuid),
                      .session_id = "s",
                      .timestamp = "2026-06-15T10:00:00.000Z",
                      .model = "claude-sonnet-4-5",
                      .input_tokens = 10,
                      .output_tokens = output,
                      .cost_usd = static_cast<double>(output) / 1e6,
                      .project = "p",
                      .response_key = std::move(response_key)};
}

/// A rescan's batch of `responses` responses of one to three lines each, with what a real tree holds besides: lines
/// without a response, a uuid written twice, a line whose uuid is another response's row, equal totals.
std::vector<UsageEntry> mixed_batch(int responses) {
    std::vector<UsageEntry> batch;
    for (int r = 0; r < responses; ++r) {
        const std::string key = "msg_" + std::to_string(r) + "|req_" + std::to_string(r);
        const int lines = 1 + r % 3;
        for (int l = 0; l < lines; ++l) {
            batch.push_back(entry("r" + std::to_string(r) + "-" + std::to_string(l), 100 * ((r + l) % 4), key));
        }
        if (r % 7 == 0) {
            batch.push_back(entry("plain" + std::to_string(r), r));
            batch.push_back(entry("plain" + std::to_string(r), r + 5)); // the same uuid again, other figures
        }
        if (r % 11 == 3) {
            batch.push_back(entry("r" + std::to_string(r - 1) + "-0", 10'000, key)); // another response's row
        }
    }
    return batch;
}

/// What a store holds before the rescan: some of the batch's rows with other figures, a row stored without a
/// response key, rows the batch does not name.
void fill_before(sqlite::Connection& db) {
    std::vector<UsageEntry> before;
    for (int r = 0; r < 3000; r += 2) {
        const std::string key = "msg_" + std::to_string(r) + "|req_" + std::to_string(r);
        before.push_back(entry("r" + std::to_string(r) + "-0", 50, key));
    }
    before.push_back(entry("r5-0", 1)); // an older store's row: no response key
    before.push_back(entry("gone", 7)); // a line no longer in any log
    before.push_back(entry("plain14", 999));
    ASSERT_TRUE(upsert_entries(db, before, StoredRowLookup::each_line));
}

TEST(UpsertEntries, ReadingTheTableWholeGivesTheRowsThatAskingLineByLineGives) {
    const std::vector<UsageEntry> batch = mixed_batch(3000);
    std::vector<std::vector<StoredRow>> results;
    std::vector<std::int64_t> counts;
    for (const StoredRowLookup lookup : {StoredRowLookup::each_line, StoredRowLookup::whole_table}) {
        TempDir dir;
        auto db = open_store((dir.path() / "velmora.db").string()).value();
        fill_before(db);
        counts.push_back(upsert_entries(db, batch, lookup).value());
        results.push_back(stored_rows(db));
        // A second rescan over the same lines finds every row as it left it.
        EXPECT_EQ(upsert_entries(db, batch, lookup).value(), 0);
        EXPECT_EQ(stored_rows(db), results.back());
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(results[0], results[1]);
}

/// A rescan of a large batch on `state` running on a thread of its own while this thread holds the lock, then, once
/// it waits for the lock and `other` was queued behind it, let go. `batch` must outlive it.
class SharedRescan {
public:
    SharedRescan(DbState& state, const std::vector<UsageEntry>& batch, std::function<void(DbState::Guard&)> other)
        : m_state(state) {
        std::optional<DbState::Guard> held = state.lock().value();
        m_rescan = std::thread([this, &batch] { m_result = upsert_entries(m_state, batch); });
        until_queued(2);
        m_other = std::thread([this, other = std::move(other)] {
            try {
                if (auto turn = m_state.lock()) {
                    other(*turn);
                }
            } catch (const std::runtime_error&) {
                // Leaving the turn by the exception has poisoned the lock.
            }
        });
        until_queued(3);
    }

    /// Lets both go and waits for the rescan's result.
    sqlite::Result<std::int64_t> result() {
        m_rescan.join();
        m_other.join();
        return m_result;
    }

private:
    void until_queued(std::uint64_t turns) const {
        while (m_state.turns_queued() < turns) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    DbState& m_state;
    std::thread m_rescan;
    std::thread m_other;
    sqlite::Result<std::int64_t> m_result = 0;
};

TEST(UpsertEntriesSharingTheLock, AThreadWaitingForTheLockHasItWhileALargeBatchIsPlanned) {
    TempDir dir;
    auto state = open_db_state((dir.path() / "velmora.db").string()).value();
    const std::vector<UsageEntry> batch = mixed_batch(5000);
    std::optional<std::size_t> rows_seen;
    {
        SharedRescan rescan(*state, batch,
                            [&](DbState::Guard& turn) { rows_seen = stored_rows(turn.connection()).size(); });
        const auto result = rescan.result();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_GT(*result, 0);
    }
    EXPECT_EQ(rows_seen, 0U) << "the other thread had its turn before the batch was written";

    TempDir reference_dir;
    auto reference = open_store((reference_dir.path() / "velmora.db").string()).value();
    ASSERT_TRUE(upsert_entries(reference, batch));
    EXPECT_EQ(stored_rows(state->lock()->connection()), stored_rows(reference));
}

// With far more stored rows than lines (rows outlive their logs), the batch asks the store line by line, in slices too.
TEST(UpsertEntriesSharingTheLock, AStoreOfManyMoreRowsIsAskedLineByLineAndSharedAllTheSame) {
    TempDir dir;
    auto state = open_db_state((dir.path() / "velmora.db").string()).value();
    std::vector<UsageEntry> old_rows;
    for (int i = 0; i < 40'000; ++i) {
        old_rows.push_back(entry("old" + std::to_string(i), i));
    }
    ASSERT_TRUE(upsert_entries(state->lock()->connection(), old_rows));
    const std::vector<UsageEntry> batch = mixed_batch(5000);
    std::optional<std::size_t> rows_seen;
    {
        SharedRescan rescan(*state, batch,
                            [&](DbState::Guard& turn) { rows_seen = stored_rows(turn.connection()).size(); });
        ASSERT_TRUE(rescan.result());
    }
    EXPECT_EQ(rows_seen, old_rows.size()) << "the other thread had its turn before the batch was written";

    TempDir reference_dir;
    auto reference = open_store((reference_dir.path() / "velmora.db").string()).value();
    ASSERT_TRUE(upsert_entries(reference, old_rows));
    ASSERT_TRUE(upsert_entries(reference, batch, StoredRowLookup::whole_table));
    EXPECT_EQ(stored_rows(state->lock()->connection()), stored_rows(reference));
}

// A row written by the thread let through changes what the batch must do: it begins again, and ends as the batch would
// have on the store with that row.
TEST(UpsertEntriesSharingTheLock, AWriteWhileTheLockIsSharedMakesTheBatchBeginAgain) {
    TempDir dir;
    auto state = open_db_state((dir.path() / "velmora.db").string()).value();
    const std::vector<UsageEntry> batch = mixed_batch(5000);
    const UsageEntry watcher_line = entry("r42-0", 7, "msg_42|req_42");
    std::int64_t stored = 0;
    {
        SharedRescan rescan(*state, batch, [&](DbState::Guard& turn) {
            ASSERT_TRUE(upsert_entries(turn.connection(), {watcher_line}));
        });
        stored = rescan.result().value();
    }

    TempDir reference_dir;
    auto reference = open_store((reference_dir.path() / "velmora.db").string()).value();
    ASSERT_TRUE(upsert_entries(reference, {watcher_line}));
    EXPECT_EQ(stored, upsert_entries(reference, batch).value());
    EXPECT_EQ(stored_rows(state->lock()->connection()), stored_rows(reference));
}

TEST(UpsertEntriesSharingTheLock, ALockPoisonedMeanwhileFailsTheBatchAndWritesNothing) {
    TempDir dir;
    auto state = open_db_state((dir.path() / "velmora.db").string()).value();
    const std::vector<UsageEntry> batch = mixed_batch(5000);
    SharedRescan rescan(*state, batch, [](DbState::Guard&) { throw std::runtime_error("failed inside"); });
    const auto result = rescan.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "poisoned lock: another task failed inside");
    EXPECT_TRUE(state->is_poisoned());
}

} // namespace
} // namespace velmora::importer
