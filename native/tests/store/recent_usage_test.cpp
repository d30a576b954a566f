#include "store/recent_usage.h"

#include "store/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

const TimestampRange june{"2026-06-01", "2026-07-01"};

/// A store file that two connections can open, as the program and another process would.
class RecentUsageTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    std::string path = (dir.path() / "velmora.db").string();
    sqlite::Connection db = open();
    RecentUsage recent;

    sqlite::Connection open() {
        auto opened = open_store(path);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
        return std::move(*opened);
    }

    static void exec(sqlite::Connection& connection, const std::string& sql) {
        const auto done = connection.execute_batch(sql.c_str());
        ASSERT_TRUE(done) << done.error().message;
    }

    static void insert(sqlite::Connection& connection, const std::string& uuid, const std::string& timestamp,
                       const std::string& tokens = "1") {
        exec(connection, "INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, cost_usd) "
                         "VALUES ('" +
                             uuid + "', 's', '" + timestamp + "', 'm', " + tokens + ", 0.5)");
    }

    /// The timestamps of the rows of June, read from memory.
    std::vector<std::string> june_rows() {
        const auto rows = recent.rows_between(db, june, june.start, june.end);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
        std::vector<std::string> stamps;
        for (const UsageRow& row : rows.value_or(std::span<const UsageRow>{})) {
            stamps.emplace_back(row.timestamp);
        }
        return stamps;
    }
};

TEST_F(RecentUsageTest, HoldsTheRowsOfTheRangeInTimestampOrder) {
    insert(db, "c", "2026-06-20T10:00:00.000Z");
    insert(db, "a", "2026-06-01T00:00:00.000Z");
    insert(db, "out", "2026-07-01T00:00:00.000Z");
    insert(db, "b", "2026-06-10T10:00:00.000Z");
    EXPECT_EQ(june_rows(), (std::vector<std::string>{"2026-06-01T00:00:00.000Z", "2026-06-10T10:00:00.000Z",
                                                     "2026-06-20T10:00:00.000Z"}));
    const auto part = recent.rows_between(db, june, "2026-06-05", "2026-06-20T10:00:00.000Z");
    ASSERT_TRUE(part);
    ASSERT_EQ(part->size(), 1U);
    EXPECT_EQ(part->front().timestamp, "2026-06-10T10:00:00.000Z");
}

TEST_F(RecentUsageTest, ACommitOfAnotherConnectionIsSeenAtTheNextRead) {
    insert(db, "a", "2026-06-10T10:00:00.000Z");
    EXPECT_EQ(june_rows().size(), 1U);
    sqlite::Connection other = open();
    insert(other, "b", "2026-06-11T10:00:00.000Z");
    exec(other, "UPDATE usage_entries SET timestamp = '2026-06-12T10:00:00.000Z' WHERE uuid = 'a'");
    EXPECT_EQ(june_rows(), (std::vector<std::string>{"2026-06-11T10:00:00.000Z", "2026-06-12T10:00:00.000Z"}));
}

TEST_F(RecentUsageTest, ASchemaChangeIsNotAnsweredFromMemory) {
    insert(db, "a", "2026-06-10T10:00:00.000Z");
    EXPECT_EQ(june_rows().size(), 1U);
    exec(db, "DROP TABLE usage_entries");
    const auto rows = recent.rows_between(db, june, june.start, june.end);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "no such table: usage_entries");
}

TEST_F(RecentUsageTest, AnUnreadableValueFailsAsTheCheckedScanDoes) {
    insert(db, "a", "2026-06-10T10:00:00.000Z");
    insert(db, "b", "2026-06-11T10:00:00.000Z", "'many'");
    const auto rows = recent.rows_between(db, june, june.start, june.end);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "Invalid column type Text at index: 4, name: input_tokens");
    // Once the row is mended the copy is taken again.
    exec(db, "DELETE FROM usage_entries WHERE uuid = 'b'");
    EXPECT_EQ(june_rows().size(), 1U);
}

TEST_F(RecentUsageTest, SourceReadsOutsideTheKeptStretchFromTheStore) {
    insert(db, "may", "2026-05-31T10:00:00.000Z");
    insert(db, "june", "2026-06-10T10:00:00.000Z");
    const UsageSource source(db, recent, june);
    for (const auto& [start, count] : {std::pair{"2026-06-01", 1}, std::pair{"2026-05-01", 2}}) {
        auto scan = source.rows_between(start, june.end);
        ASSERT_TRUE(scan);
        int rows = 0;
        while (const UsageRow* row = scan->next().value_or(nullptr)) {
            EXPECT_GE(row->timestamp, start);
            ++rows;
        }
        EXPECT_EQ(rows, count) << start;
    }
}

} // namespace
} // namespace velmora
