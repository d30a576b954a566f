#include "store/store.h"

#include "platform/fs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using test::ScopedEnv;
using test::TempDir;

/// A store in a fresh folder, with the per-user protection key kept inside that folder too.
class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    std::string db_path = (dir.path() / "velmora.db").string();

    sqlite::Connection open() {
        auto db = open_store(db_path);
        EXPECT_TRUE(db) << (db ? "" : db.error().message);
        return std::move(*db);
    }

    static void exec(sqlite::Connection& db, const char* sql) {
        auto r = db.execute_batch(sql);
        ASSERT_TRUE(r) << r.error().message;
    }

    static std::string stored_key(sqlite::Connection& db) {
        auto q = db.prepare_cached("SELECT session_key FROM settings WHERE id = 1");
        EXPECT_TRUE(q && q->step().value_or(false));
        return q->column_text(0).value_or("<unreadable>");
    }
};

TEST_F(StoreTest, NewFileGetsTablesIndexesAndDefaultSettings) {
    auto db = open();
    auto q =
        db.prepare_cached("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
    ASSERT_TRUE(q);
    std::vector<std::string> indexes;
    while (q->step().value_or(false)) {
        indexes.push_back(q->column_text(0).value());
    }
    EXPECT_EQ(indexes, (std::vector<std::string>{"idx_model", "idx_response_key", "idx_session", "idx_timestamp",
                                                 "idx_usage_report"}));
    auto settings = load_settings(db);
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, Settings{});
    EXPECT_EQ(settings->subscription_cost_eur, 20.0);
    EXPECT_EQ(settings->session_limit_tokens, 5000000);
    EXPECT_TRUE(settings->notify_enabled);
}

TEST_F(StoreTest, OldLayoutIsMigratedKeepingItsRows) {
    {
        auto raw = sqlite::Connection::open(db_path);
        ASSERT_TRUE(raw);
        exec(*raw, R"sql(
            CREATE TABLE usage_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT UNIQUE NOT NULL,
                session_id TEXT NOT NULL, timestamp TEXT NOT NULL, model TEXT NOT NULL,
                input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
                cache_creation_tokens INTEGER NOT NULL DEFAULT 0, cache_read_tokens INTEGER NOT NULL DEFAULT 0,
                cost_usd REAL NOT NULL DEFAULT 0.0, created_at TEXT NOT NULL DEFAULT (datetime('now')));
            CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1), subscription_cost_eur REAL NOT NULL,
                usd_to_eur_rate REAL NOT NULL, autostart INTEGER NOT NULL);
            INSERT INTO settings VALUES (1, 100.0, 0.9, 0);
            INSERT INTO usage_entries (uuid, session_id, timestamp, model) VALUES ('u1', 's', 't', 'm');
        )sql");
    }
    auto db = open();
    auto settings = load_settings(db);
    ASSERT_TRUE(settings) << settings.error().message;
    Settings expected;
    expected.subscription_cost_eur = 100.0;
    expected.usd_to_eur_rate = 0.9;
    expected.autostart = false;
    EXPECT_EQ(*settings, expected);
    auto q = db.prepare_cached("SELECT project, response_key IS NULL FROM usage_entries WHERE uuid = 'u1'");
    ASSERT_TRUE(q && q->step().value_or(false));
    EXPECT_EQ(q->column_text(0).value(), "");
    EXPECT_EQ(q->column_i64(1).value(), 1);
    // The reports' index names `project`, so it comes after the migration that adds it.
    auto report_index = db.prepare_cached("SELECT count(*) FROM sqlite_master WHERE name = 'idx_usage_report'");
    ASSERT_TRUE(report_index && report_index->step().value_or(false));
    EXPECT_EQ(report_index->column_i64(0).value(), 1);
}

// Without the unique response-key index a response could be stored twice, so a store that cannot have it does not
// open (here rows stored while the index was missing hold one response twice).
TEST_F(StoreTest, ResponseKeyIndexThatCannotBeMadeFailsTheOpening) {
    {
        auto db = open();
        exec(db, "DROP INDEX idx_response_key; "
                 "INSERT INTO usage_entries (uuid, session_id, timestamp, model, response_key) "
                 "VALUES ('a', 's', 't', 'm', 'k'), ('b', 's', 't', 'm', 'k')");
    }
    auto db = open_store(db_path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "UNIQUE constraint failed: usage_entries.response_key");
}

TEST_F(StoreTest, SavedValuesSurviveTheNextStart) {
    Settings mine;
    mine.subscription_cost_eur = 200.0;
    mine.plan = "max_20x";
    mine.notify_threshold_pct = 95.5;
    {
        auto db = open();
        ASSERT_TRUE(save_settings_row(db, mine));
    }
    auto db = open();
    EXPECT_EQ(load_settings(db).value(), mine);
}

TEST_F(StoreTest, SettingsRowIdIsCheckedToBeOne) {
    auto db = open();
    auto r = db.execute_batch("INSERT INTO settings (id, subscription_cost_eur, usd_to_eur_rate, autostart) "
                              "VALUES (2, 1.0, 1.0, 1)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, SQLITE_CONSTRAINT_CHECK);
    EXPECT_NE(r.error().message.find("CHECK constraint failed"), std::string::npos) << r.error().message;
}

TEST_F(StoreTest, ColumnStorageClassesAreChecked) {
    struct Case {
        const char* update;
        bool readable;
        const char* message_part;
    };
    const Case cases[] = {
        {"UPDATE settings SET autostart = 2", true, ""},
        {"UPDATE settings SET autostart = 'yes'", false, "Invalid column type Text at index: 2, name: autostart"},
        {"UPDATE settings SET subscription_cost_eur = 30", true, ""},
        {"UPDATE settings SET session_limit_tokens = 2.5", false, "Invalid column type Real at index: 3"},
        {"UPDATE settings SET plan = x'41'", false, "Invalid column type Blob at index: 5, name: plan"},
        {"UPDATE settings SET session_key = x'00ff'", false, "Invalid column type Blob at index: 8"},
    };
    for (const Case& c : cases) {
        auto db = open();
        exec(db, "UPDATE settings SET autostart = 1, subscription_cost_eur = 20.0, session_limit_tokens = 5000000, "
                 "plan = '', session_key = ''");
        exec(db, c.update);
        auto settings = load_settings(db);
        ASSERT_EQ(settings.has_value(), c.readable) << c.update;
        if (c.readable) {
            EXPECT_TRUE(settings->autostart);
        } else {
            EXPECT_NE(settings.error().message.find(c.message_part), std::string::npos) << settings.error().message;
        }
    }
    auto db = open();
    exec(db, "UPDATE settings SET session_key = '', subscription_cost_eur = 30");
    auto converted = load_settings(db);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->subscription_cost_eur, 30.0); // INTEGER storage read as a float
}

TEST_F(StoreTest, SessionKeyIsNeverStoredInTheClear) {
    auto db = open();
    exec(db, "UPDATE settings SET session_key = 'sk-ant-legacy-clear'");
    auto legacy = load_settings(db);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->session_key, "sk-ant-legacy-clear");

    ASSERT_TRUE(save_settings_row(db, *legacy));
    const std::string at_rest = stored_key(db);
    EXPECT_EQ(at_rest.find("sk-ant-legacy-clear"), std::string::npos) << at_rest;
    EXPECT_NE(at_rest, "");
    EXPECT_EQ(load_settings(db)->session_key, "sk-ant-legacy-clear");

    // Two saves of one key differ at rest (fresh nonce) and both read back.
    ASSERT_TRUE(save_settings_row(db, *legacy));
    EXPECT_NE(stored_key(db), at_rest);
    EXPECT_EQ(load_settings(db)->session_key, "sk-ant-legacy-clear");
}

/// Collects what is written to standard error while it lives.
class CapturedStderr {
public:
    CapturedStderr() : m_previous(std::cerr.rdbuf(m_text.rdbuf())) {}
    ~CapturedStderr() { std::cerr.rdbuf(m_previous); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    [[nodiscard]] std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_previous;
};

// A protected key that can no longer be opened is no key at all: neither the page nor the web request may get the
// stored text in its place.
TEST_F(StoreTest, AProtectedKeyThatCannotBeOpenedReadsAsEmpty) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP()
            << "the key file is the Linux scheme's; DPAPI has no file to lose (its own tests refuse foreign values)";
    }
    const std::filesystem::path key_file = dir.path() / "config" / "com.quimbel.velmora" / "secret.key";
    struct Case {
        const char* name;
        std::function<void(sqlite::Connection&)> spoil;
    };
    const Case cases[] = {
        {"key file lost", [&](sqlite::Connection&) { std::filesystem::remove(key_file); }},
        {"key file replaced",
         [&](sqlite::Connection&) {
             std::filesystem::remove(key_file);
             test::write_file(key_file, std::string(32, 'k'));
             std::filesystem::permissions(key_file,
                                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         }},
        {"protected text cut short",
         [](sqlite::Connection& db) {
             exec(db, "UPDATE settings SET session_key = substr(session_key, 1, length(session_key) - 8)");
         }},
    };
    for (const Case& c : cases) {
        auto db = open();
        Settings saved;
        saved.session_key = "sk-ant-will-be-lost";
        saved.plan = "pro";
        ASSERT_TRUE(save_settings_row(db, saved)) << c.name;
        c.spoil(db);
        const std::string at_rest = stored_key(db);

        CapturedStderr err;
        auto settings = load_settings(db);
        ASSERT_TRUE(settings) << c.name;
        EXPECT_EQ(settings->session_key, "") << c.name;
        EXPECT_EQ(settings->plan, "pro") << c.name;
        const std::string printed = err.text();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << c.name << ": " << printed;
        EXPECT_NE(printed.find("could not be decrypted"), std::string::npos) << c.name << ": " << printed;
        EXPECT_EQ(printed.find(at_rest), std::string::npos) << c.name;
        EXPECT_EQ(printed.find("velmora-secretbox"), std::string::npos) << c.name;
    }
}

// A key file that cannot be read just now is not a lost key: the read fails, and what is stored stays as it is.
TEST_F(StoreTest, AKeyFileThatCannotBeReadNowFailsTheReadAndKeepsTheStoredKey) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the key file is the Linux scheme's; DPAPI has no file";
    }
    const std::filesystem::path key_file = dir.path() / "config" / "com.quimbel.velmora" / "secret.key";
    const std::filesystem::path aside = dir.path() / "secret.key.aside";
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"a folder in the key file's place",
         [&] {
             std::filesystem::rename(key_file, aside);
             std::filesystem::create_directory(key_file);
         }},
        {"a key file readable by others",
         [&] {
             std::filesystem::copy_file(key_file, aside);
             std::filesystem::permissions(key_file, std::filesystem::perms::group_read,
                                          std::filesystem::perm_options::add);
         }},
    };
    for (const Case& c : cases) {
        auto db = open();
        Settings saved;
        saved.session_key = "sk-ant-kept";
        saved.plan = "pro";
        ASSERT_TRUE(save_settings_row(db, saved)) << c.name;
        const std::string at_rest = stored_key(db);
        c.spoil();

        CapturedStderr err;
        auto settings = load_settings(db);
        ASSERT_FALSE(settings) << c.name;
        EXPECT_TRUE(is_session_key_unavailable(settings.error())) << c.name;
        EXPECT_NE(settings.error().message.find(key_file.string()), std::string::npos) << settings.error().message;
        EXPECT_EQ(settings.error().message.find("sk-ant-kept"), std::string::npos);
        EXPECT_EQ(err.text(), "") << c.name;
        // A save that needs the key fails too, rather than making a new key or storing anything.
        Settings changed = saved;
        changed.plan = "max";
        EXPECT_FALSE(save_settings_row(db, changed)) << c.name;
        EXPECT_EQ(stored_key(db), at_rest) << c.name;

        std::filesystem::remove_all(key_file);
        std::filesystem::rename(aside, key_file);
        auto again = load_settings(db);
        ASSERT_TRUE(again) << c.name << ": " << again.error().message;
        EXPECT_EQ(again->session_key, "sk-ant-kept") << c.name;
        EXPECT_EQ(again->plan, "pro") << c.name;
    }
}

TEST_F(StoreTest, SaveFailsRatherThanStoringTheKeyInTheClear) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP()
            << "the key file is the Linux scheme's; DPAPI has no file to lose (its own tests refuse foreign values)";
    }
    auto db = open();
    // A key file that is not ours to use (readable by others) makes protection fail.
    test::write_file(dir.path() / "config" / "com.quimbel.velmora" / "secret.key", std::string(32, 'k'));
    Settings s;
    s.session_key = "sk-ant-secret";
    auto saved = save_settings_row(db, s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message.find("sk-ant-secret"), std::string::npos);
    EXPECT_EQ(stored_key(db), "");
}

TEST_F(StoreTest, DeletedSettingsRowFailsReadsAndIgnoresSaves) {
    auto db = open();
    exec(db, "DELETE FROM settings");
    auto settings = load_settings(db);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, "Query returned no rows");
    EXPECT_TRUE(save_settings_row(db, Settings{}));
    EXPECT_FALSE(load_settings(db));
}

TEST_F(StoreTest, OpeningAPathThatIsNotADatabaseFails) {
    test::write_file(dir.path() / "junk.db", std::string(4096, 'x'));
    auto db = open_store((dir.path() / "junk.db").string());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "file is not a database");
    EXPECT_FALSE(open_store((dir.path() / "missing" / "velmora.db").string()));
}

TEST(DbState, ExceptionInsideTheLockPoisonsItForGood) {
    TempDir dir;
    auto state = open_db_state((dir.path() / "velmora.db").string());
    ASSERT_TRUE(state);
    {
        auto guard = (*state)->lock();
        ASSERT_TRUE(guard);
        EXPECT_TRUE(load_settings(guard->connection()));
    }
    EXPECT_FALSE((*state)->is_poisoned());
    try {
        auto guard = (*state)->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE((*state)->is_poisoned());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = (*state)->lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "poisoned lock: another task failed inside");
    }
}

// No two holders are ever inside the lock at once, and the work of every holder is kept.
TEST(DbState, LockSerialisesThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    TempDir dir;
    auto state = open_db_state((dir.path() / "velmora.db").string()).value();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                auto guard = state->lock();
                ASSERT_TRUE(guard);
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                // Stay inside a little, so that a second holder let in would be seen here.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                const std::string sql = "INSERT INTO usage_entries (uuid, session_id, timestamp, model) VALUES ('" +
                                        std::to_string(t) + "-" + std::to_string(i) + "', 's', 't', 'm')";
                EXPECT_TRUE(guard->connection().execute(sql));
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    auto guard = state->lock();
    auto q = guard->connection().prepare_cached("SELECT COUNT(*) FROM usage_entries");
    ASSERT_TRUE(q && q->step().value_or(false));
    EXPECT_EQ(q->column_i64(0).value(), kThreads * kRounds);
}

std::int64_t count_of(sqlite::Connection& db, const std::string& sql) {
    auto q = db.prepare_cached(sql);
    EXPECT_TRUE(q && q->step().value_or(false));
    return q ? q->column_i64(0).value_or(-1) : -1;
}

std::string text_of(sqlite::Connection& db, const std::string& sql) {
    auto q = db.prepare_cached(sql);
    EXPECT_TRUE(q && q->step().value_or(false));
    return q ? q->column_text(0).value_or("<unreadable>") : "<no query>";
}

/// Inserts `rows` usage rows of about a kilobyte each, `first` on, in one transaction.
void insert_rows(sqlite::Connection& db, int first, int rows) {
    ASSERT_TRUE(db.execute("BEGIN IMMEDIATE"));
    for (int i = first; i < first + rows; ++i) {
        const std::string sql = "INSERT INTO usage_entries (uuid, session_id, timestamp, model) VALUES ('u" +
                                std::to_string(i) + "', '" + std::string(1000, 's') + "', 't', 'm')";
        ASSERT_TRUE(db.execute(sql));
    }
    ASSERT_TRUE(db.execute("COMMIT"));
}

// A reader of another connection is never shut out by a writer: the store keeps a write-ahead log.
TEST(DbState, AnotherConnectionReadsWhileTheProgramWrites) {
    TempDir dir;
    const std::string path = (dir.path() / "velmora.db").string();
    auto state = open_db_state(path).value();
    auto guard = state->lock().value();
    ASSERT_TRUE(guard->execute("BEGIN IMMEDIATE"));
    ASSERT_TRUE(guard->execute("INSERT INTO usage_entries (uuid, session_id, timestamp, model) VALUES "
                               "('u1', 's', 't', 'm')"));
    auto other = sqlite::Connection::open(path).value();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(count_of(other, "SELECT COUNT(*) FROM usage_entries"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_TRUE(guard->execute("COMMIT"));
    EXPECT_EQ(count_of(other, "SELECT COUNT(*) FROM usage_entries"), 1);
}

// The log is copied back into the file by a thread and a connection of the store's own, while the program's
// connection stays locked by its holder, who never waits for that copy; the log file stays small after it.
TEST(DbState, TheLogIsCopiedBackOutsideTheLock) {
    TempDir dir;
    const std::string path = (dir.path() / "velmora.db").string();
    auto state = open_db_state(path).value();
    auto guard = state->lock().value();
    insert_rows(guard.connection(), 0, 6000); // some 6 MB of pages: past the log's threshold
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state->log_checkpoints() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(state->log_checkpoints(), 0) << "no copy while the lock was held";
    // The next write starts the log again from its beginning, and cuts its file back.
    insert_rows(guard.connection(), 6000, 1);
    EXPECT_LE(std::filesystem::file_size(path + "-wal"), 4'194'304U + 65'536U);
    // The file itself holds the rows now: a copy of it alone reads them.
    const auto copy = dir.path() / "copy.db";
    std::filesystem::copy_file(path, copy);
    auto copied = sqlite::Connection::open(copy.string()).value();
    EXPECT_EQ(count_of(copied, "SELECT COUNT(*) FROM usage_entries"), 6000);
}

// A store replaced by another file while open: its log and index, left at the path by this process's connection,
// are not read as the new file's.
TEST(DbState, AStoreReplacedWhileOpenIsReadAsTheNewFile) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "Windows does not let an open store be replaced";
    }
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    const std::string path = (dir.path() / "velmora.db").string();
    auto state = open_db_state(path).value();
    auto guard = state->lock().value();
    insert_rows(guard.connection(), 0, 50); // in the log, not yet in the file
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    {
        auto other = open_store((dir.path() / "other.db").string()).value();
        Settings settings;
        settings.plan = "replacement";
        ASSERT_TRUE(save_settings_row(other, settings));
        insert_rows(other, 1000, 3);
    }
    std::filesystem::rename(dir.path() / "other.db", path);

    ASSERT_EQ(guard.reopen_if_replaced(), true);
    EXPECT_EQ(text_of(guard.connection(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(load_settings(guard.connection()).value().plan, "replacement");
    EXPECT_EQ(count_of(guard.connection(), "SELECT COUNT(*) FROM usage_entries"), 3);
    insert_rows(guard.connection(), 2000, 2);
    EXPECT_EQ(count_of(guard.connection(), "SELECT COUNT(*) FROM usage_entries"), 5);
}

// Letting the others through gives the lock to the thread that asked for it meanwhile, and takes it back after it.
TEST(DbState, LetOthersThroughServesTheWaitingThreadsFirst) {
    TempDir dir;
    auto state = open_db_state((dir.path() / "velmora.db").string()).value();
    auto guard = state->lock().value();
    EXPECT_FALSE(guard.others_wait());
    EXPECT_TRUE(guard.let_others_through()); // nobody waits: at once

    std::vector<std::string> order;
    std::mutex order_mutex;
    const auto note = [&](std::string what) {
        const std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };
    std::thread waiting([&] {
        auto turn = state->lock();
        ASSERT_TRUE(turn);
        note("waiter");
    });
    while (!guard.others_wait()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(guard.let_others_through());
    note("holder again");
    waiting.join();
    EXPECT_EQ(order, (std::vector<std::string>{"waiter", "holder again"}));
}

// A holder who let the others through learns that the store was opened again, or poisoned, meanwhile.
TEST(DbState, LetOthersThroughTellsWhenTheStoreChangedMeanwhile) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "Windows does not let an open store be deleted";
    }
    TempDir dir;
    const std::string path = (dir.path() / "velmora.db").string();
    auto state = open_db_state(path).value();
    const std::function<void(DbState::Guard&)> meanwhile[] = {
        [&](DbState::Guard& other) {
            std::filesystem::remove(path);
            EXPECT_EQ(other.reopen_if_replaced(), true);
        },
        [](DbState::Guard&) { throw std::runtime_error("the other holder failed"); },
    };
    for (const auto& change : meanwhile) {
        auto guard = state->lock().value();
        std::thread other([&] {
            try {
                auto turn = state->lock().value();
                change(turn);
            } catch (const std::runtime_error&) {
            }
        });
        while (!guard.others_wait()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(guard.let_others_through());
        other.join();
    }
    EXPECT_TRUE(state->is_poisoned());
    EXPECT_FALSE(state->lock());
}

} // namespace
} // namespace velmora

namespace velmora::sqlite {
namespace {

// Text columns read as copies and as views agree on values and on failures (wrong type, invalid UTF-8).
TEST(SqliteColumns, TextViewsAndCopiesAgree) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db);
    auto q = db->prepare_cached("SELECT 'abc', '', NULL, 5, CAST(x'ff' AS TEXT)");
    ASSERT_TRUE(q && q->step().value_or(false));
    EXPECT_EQ(q->column_text_view(0).value(), "abc");
    EXPECT_EQ(q->column_text(0).value(), "abc");
    EXPECT_EQ(q->column_text_view(1).value(), "");
    EXPECT_EQ(q->column_optional_text_view(0).value(), std::optional<std::string_view>("abc"));
    EXPECT_EQ(q->column_optional_text_view(2).value(), std::nullopt);
    EXPECT_EQ(q->column_optional_text(2).value(), std::nullopt);
    for (const int index : {2, 3, 4}) {
        EXPECT_FALSE(q->column_text_view(index)) << index;
        EXPECT_FALSE(q->column_text(index)) << index;
    }
    for (const int index : {3, 4}) {
        EXPECT_FALSE(q->column_optional_text_view(index)) << index;
        EXPECT_FALSE(q->column_optional_text(index)) << index;
    }
    EXPECT_EQ(q->column_text_view(4).error().message, q->column_text(4).error().message);
}

int prepared_statements(const Connection& db) {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db.handle(), s)) {
        ++count;
    }
    return count;
}

// A statement taken before its connection moves (by construction, then by assignment) keeps working through the
// object that now holds the connection, and goes back to that object's cache, after the objects it was taken
// from are gone.
TEST(SqliteConnection, StatementsTakenBeforeAMoveFollowTheConnection) {
    constexpr std::string_view insert_sql = "INSERT INTO t VALUES (?1)";
    auto first = std::make_unique<Connection>(Connection::open(":memory:").value());
    ASSERT_TRUE(first->execute_batch("CREATE TABLE t (a INTEGER)"));
    std::optional<Statement> insert;
    insert.emplace(first->prepare_cached(insert_sql).value());

    auto second = std::make_unique<Connection>(std::move(*first));
    first.reset();
    Connection last = Connection::open(":memory:").value();
    last = std::move(*second);
    second.reset();

    ASSERT_TRUE(insert->bind(1, std::int64_t{7}));
    ASSERT_TRUE(insert->run());
    const auto out_of_range = insert->bind(9, std::int64_t{1});
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().message, "column index out of range");
    insert.reset();

    EXPECT_EQ(prepared_statements(last), 1);
    auto again = last.prepare_cached(insert_sql);
    ASSERT_TRUE(again);
    EXPECT_EQ(prepared_statements(last), 1) << "the statement did not come back to the connection's cache";
    ASSERT_TRUE(again->bind(1, std::int64_t{8}) && again->run());
    auto count = last.prepare_cached("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(count && count->step().value_or(false));
    EXPECT_EQ(count->column_i64(0).value(), 2);
}

// Unowned text is stored as bound, like copied text, and several statements may bind it in turn.
TEST(SqliteBinding, UnownedTextIsStoredAsBound) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db && db->execute_batch("CREATE TABLE t (a TEXT, b TEXT)"));
    const std::string first = "caf\xC3\xA9";
    const std::string second(5000, 'x');
    for (int round = 0; round < 2; ++round) {
        auto insert = db->prepare_cached("INSERT INTO t VALUES (?1, ?2)");
        ASSERT_TRUE(insert && insert->bind_unowned(1, first) && insert->bind(2, std::string_view(second)));
        ASSERT_TRUE(insert->run());
    }
    auto q = db->prepare_cached("SELECT a, b FROM t");
    int rows = 0;
    while (q->step().value_or(false)) {
        EXPECT_EQ(q->column_text(0).value(), first);
        EXPECT_EQ(q->column_text(1).value(), second);
        ++rows;
    }
    EXPECT_EQ(rows, 2);
}

} // namespace
} // namespace velmora::sqlite
