#pragma once

#include "platform/fs.h"
#include "store/recent_usage.h"
#include "store/sqlite.h"
#include "store/stored_log_files.h"

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// The user's settings: the single row of table `settings`. Field order is the column order of the settings
/// statements and the key order of the record's JSON form. Money in euros.
struct Settings {
    double subscription_cost_eur = 20.0;
    double usd_to_eur_rate = 0.93;
    bool autostart = true;
    std::int64_t session_limit_tokens = 5000000;
    std::int64_t weekly_limit_tokens = 50000000;
    std::string plan;
    bool notify_enabled = true;
    double notify_threshold_pct = 80.0;
    std::string session_key; ///< clear text in memory; protected at rest

    bool operator==(const Settings&) const = default;
};

/// The text every command answers once a holder of the database lock has failed inside it.
inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

/// Opens `velmora.db` at `path` and brings it to the current layout: open, busy time-out, schema script,
/// column migrations (errors dropped), the response-key index, the reports' index (errors dropped), the default
/// settings row. Fails with the first error of any other step.
[[nodiscard]] sqlite::Result<sqlite::Connection> open_store(const std::string& path);

/// The code of the error of a settings read whose protected session key could not be read just now (see
/// `load_settings`). Not an SQLite result code.
inline constexpr int session_key_unavailable_code = -1;

/// Reads the settings row (id 1). Fails as a whole on any unreadable column. A protected session key that this
/// user's protection key no longer opens (key file gone or replaced) reads as empty, with one line on standard
/// error (never the value); one whose key file cannot be read now (no descriptor left, a read error, a file that is
/// not the user's own) fails the read with `session_key_unavailable_code`, so that nothing reads it as no key.
/// The caller holds the `DbState` lock.
[[nodiscard]] sqlite::Result<Settings> load_settings(sqlite::Connection& db);

/// True for the error of `load_settings` whose session key could not be read just now.
[[nodiscard]] inline bool is_session_key_unavailable(const sqlite::Error& error) {
    return error.code == session_key_unavailable_code;
}

/// Writes all nine fields into the settings row (id 1), the session key protected. An update that matches no row
/// succeeds. The caller holds the `DbState` lock.
[[nodiscard]] sqlite::Result<void> save_settings_row(sqlite::Connection& db, const Settings& settings);

/// The one connection to the store behind a mutex, with what the process remembers of the log files it imported
/// and the reports' copy of its recent rows. A holder that leaves its locked region by an exception poisons it: every
/// later `lock` then fails.
class DbState {
public:
    /// Exclusive use of the connection while alive.
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

        [[nodiscard]] sqlite::Connection& connection() { return m_state->m_connection; }
        /// The log files this process imported completely into the store.
        [[nodiscard]] StoredLogFiles& stored_log_files() { return m_state->m_stored_log_files; }
        /// The in-memory copy of recent rows that the reports share between calls.
        [[nodiscard]] RecentUsage& recent_usage() { return m_state->m_recent_usage; }
        /// What the program says while imports cannot store entries (on standard error once, in the tooltip while
        /// it lasts); none while they can.
        [[nodiscard]] std::optional<std::string>& storage_failure() { return m_state->m_storage_failure; }
        /// When the store's file was deleted or replaced since it was opened (the file at its path, if any, is not
        /// the one open), opens the store at its path again, created as at first start, and forgets what the
        /// process remembered of the log tree, so that the next import reads every log again. True when it did;
        /// the error of the opening when it could not (the old connection is kept, to try again later).
        [[nodiscard]] sqlite::Result<bool> reopen_if_replaced();
        /// The store's path; empty for a state made from a connection alone.
        [[nodiscard]] const std::string& path() const { return m_state->m_path; }
        sqlite::Connection* operator->() { return &m_state->m_connection; }
        sqlite::Connection& operator*() { return m_state->m_connection; }

    private:
        friend class DbState;
        Guard(DbState* state, std::unique_lock<std::mutex> lock);

        DbState* m_state;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_entry;
    };

    struct Poisoned {
        [[nodiscard]] std::string_view message() const { return poisoned_lock_text; }
    };

    explicit DbState(sqlite::Connection connection) : m_connection(std::move(connection)) {}
    /// The connection `connection` to the store at `path`, just opened.
    DbState(sqlite::Connection connection, std::string path);
    DbState(const DbState&) = delete;
    DbState& operator=(const DbState&) = delete;

    /// Waits for the lock; fails once the state is poisoned (the lock is then released at once).
    [[nodiscard]] std::expected<Guard, Poisoned> lock();
    [[nodiscard]] bool is_poisoned() const;

private:
    mutable std::mutex m_mutex;
    sqlite::Connection m_connection;
    std::string m_path;
    std::optional<platform::FileStamp> m_opened_file; ///< the file at `m_path` when it was opened
    StoredLogFiles m_stored_log_files;
    RecentUsage m_recent_usage;
    std::optional<std::string> m_storage_failure;
    bool m_poisoned = false; // written and read under m_mutex
};

using SharedDbState = std::shared_ptr<DbState>;

/// The full opening sequence, wrapped into a shared `DbState`.
[[nodiscard]] sqlite::Result<SharedDbState> open_db_state(const std::string& path);

} // namespace velmora
