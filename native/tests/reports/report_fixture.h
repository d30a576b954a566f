/*
 * Shared helpers for the report tests. They parse RFC 3339 text into instants and build a
 * TimeContext whose clock returns one fixed instant in a named zone. They also give each test a
 * fresh in-memory store opened by open_store. Tests add usage_entries rows through insert, change
 * the settings through set_money, and pass db() with the fixed time to the report functions.
 */
#pragma once

#include "store/store.h"
#include "support/named_zone.h"
#include "timeutil/clock.h"
#include "timeutil/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::test {

/// The instant written in `rfc3339` (the test fails when it does not parse).
inline std::chrono::system_clock::time_point instant(std::string_view rfc3339) {
    // When parsing fails, the EXPECT records the bad text and a value-initialized Instant is used,
    // so the test runs on and reports its other failures.
    const auto parsed = timeutil::parse_rfc3339(rfc3339);
    EXPECT_TRUE(parsed) << rfc3339;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed.value_or(timeutil::Instant{}));
}

/// A clock stopped at `now_rfc3339` in the zone named `zone_name`.
inline TimeContext fixed_time(std::string_view now_rfc3339, const char* zone_name) {
    const auto now = instant(now_rfc3339);
    // The lambda captures the instant by value, so every call of the clock returns the same time
    // however long the test runs.
    return TimeContext{[now] { return now; }, named_zone(zone_name)};
}

/// One row of `usage_entries`; unset fields take harmless values.
struct Entry {
    std::string timestamp;
    double cost_usd = 0.0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t cache_creation_tokens = 0;
    std::int64_t cache_read_tokens = 0;
    std::string session_id = "s1";
    std::string model = "claude-sonnet-4";
    std::string project = "velmora";
};

/// A fresh store in memory, opened by the program's own opening sequence.
class StoreFixture : public ::testing::Test {
protected:
    // Each test gets its own in-memory database, so rows and settings never carry over between
    // tests.
    void SetUp() override {
        auto opened = open_store(":memory:");
        ASSERT_TRUE(opened) << opened.error().message;
        m_db.emplace(std::move(*opened));
    }

    sqlite::Connection& db() { return *m_db; }

    void insert(const Entry& e) {
        auto statement = db().prepare_cached(
            "INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, output_tokens, "
            "cache_creation_tokens, cache_read_tokens, cost_usd, project) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "?9, ?10)");
        ASSERT_TRUE(statement) << statement.error().message;
        // m_rows only grows, so the uuids u1, u2, … stay distinct even after a test deletes rows
        // and inserts more.
        const std::string uuid = "u" + std::to_string(++m_rows);
        ASSERT_TRUE(statement->bind(1, std::string_view(uuid)));
        ASSERT_TRUE(statement->bind(2, std::string_view(e.session_id)));
        ASSERT_TRUE(statement->bind(3, std::string_view(e.timestamp)));
        ASSERT_TRUE(statement->bind(4, std::string_view(e.model)));
        ASSERT_TRUE(statement->bind(5, e.input_tokens));
        ASSERT_TRUE(statement->bind(6, e.output_tokens));
        ASSERT_TRUE(statement->bind(7, e.cache_creation_tokens));
        ASSERT_TRUE(statement->bind(8, e.cache_read_tokens));
        ASSERT_TRUE(statement->bind(9, e.cost_usd));
        ASSERT_TRUE(statement->bind(10, std::string_view(e.project)));
        const auto done = statement->run();
        ASSERT_TRUE(done) << done.error().message;
    }

    void exec(const char* sql) {
        const auto done = db().execute(sql);
        ASSERT_TRUE(done) << done.error().message;
    }

    /// Sets the two settings that the reports read besides the limits.
    void set_money(double subscription_cost_eur, double usd_to_eur_rate) {
        // std::to_string writes six decimals, so 0.93 is sent as 0.930000 and -5.0 as -5.000000.
        // The UPDATE has no WHERE and changes every settings row.
        exec(("UPDATE settings SET subscription_cost_eur = " + std::to_string(subscription_cost_eur) +
              ", usd_to_eur_rate = " + std::to_string(usd_to_eur_rate))
                 .c_str());
    }

private:
    std::optional<sqlite::Connection> m_db;
    int m_rows = 0;
};

} // namespace velmora::test
