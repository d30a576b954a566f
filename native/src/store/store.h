#pragma once

#include "platform/fs.h"
#include "store/log_checkpointer.h"
#include "store/recent_usage.h"
#include "store/sqlite.h"
#include "store/stored_log_files.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

/// The one connection to the store behind a lock, with what the process remembers of the log files it imported
/// and the reports' copy of its recent rows. The lock is given in the order it was asked for, so that a long import
/// that lets the others through (`Guard::let_others_through`) cannot take it back before them. A holder that leaves
/// its locked region by an exception poisons it: every later `lock` then fails.
class DbState {
public:
    /// Exclusive use of the connection while alive.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_state(std::exchange(other.m_state, nullptr)), m_exceptions_at_entry(other.m_exceptions_at_entry) {}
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

        /// True while another thread waits for the lock.
        [[nodiscard]] bool others_wait() const;
        /// False once a turn given to the others could not be taken back (`let_others_through`).
        [[nodiscard]] bool holds_lock() const { return m_state != nullptr; }
        /// When other threads wait for the lock, gives it to them and takes it again after them; at once otherwise.
        /// The caller has no transaction open. False when the caller must stop using the store: it was poisoned
        /// meanwhile (the guard then holds nothing) or opened again at its path (what the caller read of it is
        /// another file's).
        [[nodiscard]] bool let_others_through();

    private:
        friend class DbState;
        explicit Guard(DbState* state) : m_state(state), m_exceptions_at_entry(std::uncaught_exceptions()) {}

        DbState* m_state; ///< none once moved from, or after the turn was lost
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

    /// Waits for the lock, after those who asked for it before; fails once the state is poisoned.
    [[nodiscard]] std::expected<Guard, Poisoned> lock();
    [[nodiscard]] bool is_poisoned() const;
    /// Turns of the lock asked for and not yet ended: the holder's and those waiting.
    [[nodiscard]] std::uint64_t turns_queued() const;

    /// Copies of the write-ahead log back into the file made outside the lock so far; none for a state made from a
    /// connection alone, whose commits copy the log back themselves.
    [[nodiscard]] int log_checkpoints() const { return m_checkpointer ? m_checkpointer->checkpoints() : 0; }

private:
    /// Waits for the next turn of the lock; false, with the turn passed on, when the state is poisoned.
    bool take_turn();
    /// Passes the lock on to the next turn, poisoning the state first when `poison`.
    void end_turn(bool poison);
    /// Where the store's connection says how long its log is after each commit, and which log files it uses.
    void follow_log_of_connection();

    mutable std::mutex m_mutex; ///< guards the turns and `m_poisoned`; never held during a turn
    std::condition_variable m_turn_changed;
    std::uint64_t m_next_turn = 0;
    std::uint64_t m_turn = 0; ///< the turn that holds the lock, or is next to
    bool m_poisoned = false;

    // What a turn holds: used only by the holder of the lock.
    std::unique_ptr<LogCheckpointer> m_checkpointer; ///< before the connection, which reports to it
    sqlite::Connection m_connection;
    std::uint64_t m_openings = 0; ///< how often the store was opened again at its path
    std::string m_path;
    std::optional<platform::FileStamp> m_opened_file; ///< the file at `m_path` when it was opened
    /// The write-ahead log and its index at `m_path` when the store was opened: this process's own.
    std::optional<platform::FileStamp> m_opened_log;
    std::optional<platform::FileStamp> m_opened_log_index;
    StoredLogFiles m_stored_log_files;
    RecentUsage m_recent_usage;
    std::optional<std::string> m_storage_failure;
};

using SharedDbState = std::shared_ptr<DbState>;

/// The full opening sequence, wrapped into a shared `DbState`.
[[nodiscard]] sqlite::Result<SharedDbState> open_db_state(const std::string& path);

} // namespace velmora
