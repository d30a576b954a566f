#include "store/store.h"

#include "platform/secret.h"
#include "store/usage_scan.h"

#include <filesystem>
#include <iostream>
#include <optional>

namespace velmora {
namespace {

constexpr const char* schema_script = R"sql(
CREATE TABLE IF NOT EXISTS usage_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT UNIQUE NOT NULL,
    session_id TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    model TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0.0,
    project TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    response_key TEXT
);
CREATE INDEX IF NOT EXISTS idx_timestamp ON usage_entries(timestamp);
CREATE INDEX IF NOT EXISTS idx_session ON usage_entries(session_id);
CREATE INDEX IF NOT EXISTS idx_model ON usage_entries(model);
CREATE TABLE IF NOT EXISTS settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    subscription_cost_eur REAL NOT NULL,
    usd_to_eur_rate REAL NOT NULL,
    autostart INTEGER NOT NULL,
    session_limit_tokens INTEGER NOT NULL DEFAULT 5000000,
    weekly_limit_tokens INTEGER NOT NULL DEFAULT 50000000,
    plan TEXT NOT NULL DEFAULT '',
    notify_enabled INTEGER NOT NULL DEFAULT 1,
    notify_threshold_pct REAL NOT NULL DEFAULT 80.0,
    session_key TEXT NOT NULL DEFAULT ''
);
)sql";

constexpr const char* migrations[] = {
    "ALTER TABLE settings ADD COLUMN session_limit_tokens INTEGER NOT NULL DEFAULT 5000000",
    "ALTER TABLE settings ADD COLUMN weekly_limit_tokens INTEGER NOT NULL DEFAULT 50000000",
    "ALTER TABLE settings ADD COLUMN plan TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE settings ADD COLUMN notify_enabled INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE settings ADD COLUMN notify_threshold_pct REAL NOT NULL DEFAULT 80.0",
    "ALTER TABLE settings ADD COLUMN session_key TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE usage_entries ADD COLUMN project TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE usage_entries ADD COLUMN response_key TEXT",
};

// One row per API response: lines of one response share this key. NULL keys (older rows, lines without a
// response id) never conflict.
constexpr const char* response_key_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_response_key ON usage_entries(response_key)";

constexpr std::string_view default_row_sql =
    "INSERT OR IGNORE INTO settings (id, subscription_cost_eur, usd_to_eur_rate, autostart, session_limit_tokens, "
    "weekly_limit_tokens, plan, notify_enabled, notify_threshold_pct, session_key) "
    "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

constexpr std::string_view load_settings_sql =
    "SELECT subscription_cost_eur, usd_to_eur_rate, autostart, session_limit_tokens, weekly_limit_tokens, plan, "
    "notify_enabled, notify_threshold_pct, session_key FROM settings WHERE id = 1";

constexpr std::string_view save_settings_sql =
    "UPDATE settings SET subscription_cost_eur = ?1, usd_to_eur_rate = ?2, autostart = ?3, "
    "session_limit_tokens = ?4, weekly_limit_tokens = ?5, plan = ?6, notify_enabled = ?7, "
    "notify_threshold_pct = ?8, session_key = ?9 WHERE id = 1";

/// Puts the store into write-ahead-log mode with commits that do not wait for the disk: a commit appends to the log,
/// and the syncs happen when the log is copied back into the file (see `LogCheckpointer`), so that no holder of the
/// `DbState` lock waits for the disk. A power cut may lose the last commits, never the file's consistency: imported
/// rows come back from the logs at the next import, and the settings are written with a sync of their own. A file
/// that cannot take the mode (its file system offers no shared memory, another program holds it in its journal) keeps
/// SQLite's rollback journal and its syncs.
void use_write_ahead_log(sqlite::Connection& db) {
    const auto mode = db.query_text("PRAGMA journal_mode = WAL");
    if (!mode || *mode != "wal") {
        return;
    }
    (void)db.execute("PRAGMA synchronous = NORMAL");
    // The log is emptied after each complete checkpoint; its file is cut back to this size then, so that one large
    // import does not leave a large file behind.
    (void)db.execute("PRAGMA journal_size_limit = 4194304");
}

/// SQLite's synchronous level FULL: a commit returns once its bytes are on the disk.
constexpr std::int64_t synchronous_full = 2;

/// While alive, the commits of a connection wait for the disk whatever its synchronous level.
class DurableCommits {
public:
    explicit DurableCommits(sqlite::Connection& db) : m_db(db) {
        auto level = db.prepare_cached("PRAGMA synchronous");
        if (level && level->step().value_or(false)) {
            m_restore = level->column_i64(0).value_or(synchronous_full);
        }
        if (m_restore < synchronous_full) {
            (void)db.execute("PRAGMA synchronous = FULL");
        }
    }
    DurableCommits(const DurableCommits&) = delete;
    DurableCommits& operator=(const DurableCommits&) = delete;
    ~DurableCommits() {
        if (m_restore < synchronous_full) {
            (void)m_db.execute("PRAGMA synchronous = " + std::to_string(m_restore));
        }
    }

private:
    sqlite::Connection& m_db;
    std::int64_t m_restore = synchronous_full;
};

/// Binds the nine fields in field order; `stored_key` is the session key as it is kept at rest.
sqlite::Result<void> bind_settings(sqlite::Statement& statement, const Settings& s, std::string_view stored_key) {
    const sqlite::Result<void> binds[] = {
        statement.bind(1, s.subscription_cost_eur),
        statement.bind(2, s.usd_to_eur_rate),
        statement.bind(3, std::int64_t{s.autostart ? 1 : 0}),
        statement.bind(4, s.session_limit_tokens),
        statement.bind(5, s.weekly_limit_tokens),
        statement.bind(6, std::string_view(s.plan)),
        statement.bind(7, std::int64_t{s.notify_enabled ? 1 : 0}),
        statement.bind(8, s.notify_threshold_pct),
        statement.bind(9, stored_key),
    };
    for (const auto& bound : binds) {
        if (!bound) {
            return bound;
        }
    }
    return {};
}

/// Stores a column read into `field`, or keeps the first failure in `error`.
template <typename T, typename U>
void take_column(sqlite::Result<T> read, U& field, std::optional<sqlite::Error>& error) {
    if (!read) {
        if (!error) {
            error = std::move(read.error());
        }
        return;
    }
    field = static_cast<U>(std::move(*read));
}

} // namespace

sqlite::Result<sqlite::Connection> open_store(const std::string& path) {
    auto db = sqlite::Connection::open(path);
    if (!db) {
        return db;
    }
    if (auto r = db->set_busy_timeout(5000); !r) {
        return std::unexpected(r.error());
    }
    use_write_ahead_log(*db);
    if (auto r = db->execute_batch(schema_script); !r) {
        return std::unexpected(r.error());
    }
    for (const char* migration : migrations) {
        (void)db->execute_batch(migration); // "duplicate column name" on an up-to-date file
    }
    // Without it a response could be stored twice, so only its existence is harmless (IF NOT EXISTS), never a
    // failure such as a busy store.
    if (auto r = db->execute_batch(response_key_index); !r) {
        return std::unexpected(r.error());
    }
    // After the migrations, as it names `project`; a store without it still answers, only slower.
    (void)db->execute_batch(usage_report_index_sql);

    auto insert = db->prepare_cached(default_row_sql);
    if (!insert) {
        return std::unexpected(insert.error());
    }
    if (auto r = bind_settings(*insert, Settings{}, ""); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = insert->run(); !r) {
        return std::unexpected(r.error());
    }
    return db;
}

sqlite::Result<Settings> load_settings(sqlite::Connection& db) {
    auto query = db.prepare_cached(load_settings_sql);
    if (!query) {
        return std::unexpected(query.error());
    }
    auto row = query->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return std::unexpected(sqlite::no_rows_error());
    }
    Settings s;
    std::string stored_key;
    std::int64_t autostart = 0;
    std::int64_t notify = 0;
    std::optional<sqlite::Error> error;
    take_column(query->column_f64(0), s.subscription_cost_eur, error);
    take_column(query->column_f64(1), s.usd_to_eur_rate, error);
    take_column(query->column_i64(2), autostart, error);
    take_column(query->column_i64(3), s.session_limit_tokens, error);
    take_column(query->column_i64(4), s.weekly_limit_tokens, error);
    take_column(query->column_text(5), s.plan, error);
    take_column(query->column_i64(6), notify, error);
    take_column(query->column_f64(7), s.notify_threshold_pct, error);
    take_column(query->column_text(8), stored_key, error);
    if (error) {
        return std::unexpected(std::move(*error));
    }
    s.autostart = autostart != 0;
    s.notify_enabled = notify != 0;
    if (auto clear = platform::unprotect_secret(stored_key)) {
        s.session_key = std::move(*clear);
    } else if (clear.error().failure == platform::UnprotectFailure::lost) {
        // The protection key was lost or replaced: the stored text is no key, and must reach neither the page nor
        // the web service. The user enters the key again.
        std::cerr << "session key could not be decrypted; it reads as empty until it is entered again\n";
    } else if (clear.error().failure == platform::UnprotectFailure::unavailable) {
        // The key may open again at the next read: this read fails, and the page gets no empty key to save back.
        return std::unexpected(
            sqlite::Error{session_key_unavailable_code, "the session key cannot be read now: " + clear.error().text});
    } else {
        // The empty default and a clear key left by an older store are not protected: taken unchanged.
        s.session_key = std::move(stored_key);
    }
    return s;
}

sqlite::Result<void> save_settings_row(sqlite::Connection& db, const Settings& settings) {
    std::string stored_key;
    if (!settings.session_key.empty()) {
        auto protected_key = platform::protect_secret(settings.session_key);
        if (!protected_key) {
            // Never store the key in the clear: the save fails instead.
            return std::unexpected(sqlite::Error{0, "cannot protect the session key: " + protected_key.error()});
        }
        stored_key = std::move(*protected_key);
    }
    auto update = db.prepare_cached(save_settings_sql);
    if (!update) {
        return std::unexpected(update.error());
    }
    if (auto r = bind_settings(*update, settings, stored_key); !r) {
        return r;
    }
    // Unlike the imported rows, which the logs give again, saved settings exist nowhere else.
    const DurableCommits durable(db);
    return update->run();
}

DbState::Guard::~Guard() {
    if (m_state != nullptr) {
        m_state->end_turn(std::uncaught_exceptions() > m_exceptions_at_entry);
    }
}

bool DbState::Guard::others_wait() const {
    const std::lock_guard lock(m_state->m_mutex);
    return m_state->m_next_turn - m_state->m_turn > 1;
}

bool DbState::Guard::let_others_through() {
    if (!others_wait()) {
        return true;
    }
    DbState* state = std::exchange(m_state, nullptr);
    const std::uint64_t openings = state->m_openings;
    state->end_turn(false);
    if (!state->take_turn()) {
        return false;
    }
    m_state = state;
    return state->m_openings == openings;
}

namespace {

bool same_file(const std::optional<platform::FileStamp>& a, const std::optional<platform::FileStamp>& b) {
    return a && b && a->device == b->device && a->file == b->file;
}

/// SQLite's names of the write-ahead log and its shared-memory index beside the store.
std::string log_path(const std::string& store) {
    return store + "-wal";
}
std::string log_index_path(const std::string& store) {
    return store + "-shm";
}

/// Removes the file at `path` when it is still the one `stamp` was taken of.
void remove_if_same(const std::string& path, const std::optional<platform::FileStamp>& stamp) {
    if (same_file(platform::file_stamp(path), stamp)) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

} // namespace

DbState::DbState(sqlite::Connection connection, std::string path)
    : m_checkpointer(std::make_unique<LogCheckpointer>(path)), m_connection(std::move(connection)),
      m_path(std::move(path)), m_opened_file(platform::file_stamp(m_path)) {
    follow_log_of_connection();
}

void DbState::follow_log_of_connection() {
    m_connection.set_commit_log_hook(
        [checkpointer = m_checkpointer.get()](int pages) { checkpointer->note_log_pages(pages); });
    m_opened_log = platform::file_stamp(log_path(m_path));
    m_opened_log_index = platform::file_stamp(log_index_path(m_path));
}

sqlite::Result<bool> DbState::Guard::reopen_if_replaced() {
    DbState& state = *m_state;
    if (state.m_path.empty() || same_file(platform::file_stamp(state.m_path), state.m_opened_file)) {
        return false;
    }
    // The log and its index at the path belong to the file this process opened, not to the one there now: SQLite
    // would read them as that file's (a file deleted, or moved away, leaves them behind), so they go first. A log
    // that came with the new file is another file and stays.
    state.m_checkpointer->close();
    remove_if_same(log_path(state.m_path), state.m_opened_log);
    remove_if_same(log_index_path(state.m_path), state.m_opened_log_index);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(state.m_path).parent_path(), ignored);
    auto reopened = open_store(state.m_path);
    if (!reopened) {
        return std::unexpected(std::move(reopened.error()));
    }
    // The old connection closes here; SQLite leaves the log of a file that was moved or deleted as it is.
    state.m_connection = std::move(*reopened);
    state.m_opened_file = platform::file_stamp(state.m_path);
    state.follow_log_of_connection();
    ++state.m_openings;
    state.m_stored_log_files = StoredLogFiles();
    state.m_recent_usage.drop();
    return true;
}

std::expected<DbState::Guard, DbState::Poisoned> DbState::lock() {
    if (!take_turn()) {
        return std::unexpected(Poisoned{});
    }
    return Guard(this);
}

bool DbState::take_turn() {
    std::unique_lock lock(m_mutex);
    if (m_poisoned) {
        return false;
    }
    const std::uint64_t turn = m_next_turn++;
    m_turn_changed.wait(lock, [&] { return m_turn == turn; });
    if (m_poisoned) {
        ++m_turn;
        lock.unlock();
        m_turn_changed.notify_all();
        return false;
    }
    return true;
}

void DbState::end_turn(bool poison) {
    {
        const std::lock_guard lock(m_mutex);
        m_poisoned = m_poisoned || poison;
        ++m_turn;
    }
    m_turn_changed.notify_all();
}

std::uint64_t DbState::turns_queued() const {
    const std::lock_guard lock(m_mutex);
    return m_next_turn - m_turn;
}

bool DbState::is_poisoned() const {
    std::lock_guard lock(m_mutex);
    return m_poisoned;
}

sqlite::Result<SharedDbState> open_db_state(const std::string& path) {
    auto db = open_store(path);
    if (!db) {
        return std::unexpected(db.error());
    }
    return std::make_shared<DbState>(std::move(*db), path);
}

} // namespace velmora
