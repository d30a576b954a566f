/*
 * Wraps the SQLite C interface in `Connection` and `Statement` and turns failing result codes into
 * `Error` values. A `Connection` owns a heap `ConnectionCore` that holds the handle and a pool of
 * idle prepared statements keyed by their SQL text. `prepare_cached` lends a handle out of that
 * pool as a `Statement`; when the `Statement` is destroyed, it resets the handle, clears its
 * bindings and gives it back. Because the core never moves, borrowed statements stay valid when
 * their `Connection` object is moved. The column readers accept only the expected storage class
 * and never let SQLite coerce a value.
 */
#include "store/sqlite.h"

#include "text/unicode.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

namespace velmora::sqlite {

namespace detail {

// Not copyable, because the destructor finalizes the pooled handles and closes the database, and
// two copies would do both twice.
struct ConnectionCore {
    explicit ConnectionCore(sqlite3* handle) : db(handle) {}
    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;
    // Only idle handles are finalized here, since a handle that is lent out is not in `idle`.
    // `sqlite3_close_v2` then closes the handle.
    ~ConnectionCore() {
        for (auto& [sql, handles] : idle) {
            for (sqlite3_stmt* handle : handles) {
                sqlite3_finalize(handle);
            }
        }
        sqlite3_close_v2(db);
    }

    // More than one handle can wait under the same text when the same query was borrowed again
    // while a first borrow was still alive; the vector serves them as a stack.
    void give_back(std::string sql, sqlite3_stmt* handle) { idle[std::move(sql)].push_back(handle); }

    // Open connections have extended result codes switched on, so a current message comes with a
    // code equal to the `code` passed in.
    [[nodiscard]] Error last_error(int code) const {
        const char* message = sqlite3_errmsg(db);
        // The connection's message may belong to an older call when the code came from elsewhere.
        if (sqlite3_extended_errcode(db) != code || message == nullptr) {
            message = sqlite3_errstr(code);
        }
        return Error{code, message};
    }

    sqlite3* db;
    // Maps the SQL text to the handles that no `Statement` holds at the moment.
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
    // Reached through `call_commit_log_hook`; empty when no hook is set.
    std::function<void(int)> commit_log_hook;
};

} // namespace detail

namespace {

/// SQLite's own threshold of its automatic checkpoint.
constexpr int sqlite_default_autocheckpoint_pages = 1000;

// `core` is the pointer registered in `set_commit_log_hook`. The hook returns `SQLITE_OK` so that
// the commit itself is reported as a success.
int call_commit_log_hook(void* core, sqlite3*, const char*, int log_pages) {
    static_cast<detail::ConnectionCore*>(core)->commit_log_hook(log_pages);
    return SQLITE_OK;
}

// Used only for error texts. Any other type, including `SQLITE_NULL`, reads as "Null".
const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

} // namespace

// `SQLITE_DONE` as the code keeps "no row" apart from real failures.
Error no_rows_error() {
    return Error{SQLITE_DONE, "Query returned no rows"};
}

// ---- Statement ----

Statement::Statement(detail::ConnectionCore* owner, std::string sql, sqlite3_stmt* handle)
    : m_owner(owner), m_sql(std::move(sql)), m_handle(handle) {}

// The moved-from statement keeps a null handle, so its destructor gives nothing back. The SQL text
// moves along, because `give_back` needs it as the pool key.
Statement::Statement(Statement&& other) noexcept
    : m_owner(other.m_owner), m_sql(std::move(other.m_sql)), m_handle(other.m_handle) {
    other.m_handle = nullptr;
}

// The reset and the cleared bindings give the next borrower a fresh statement and drop any text
// bound by `bind_unowned`.
Statement::~Statement() {
    if (m_handle != nullptr) {
        sqlite3_reset(m_handle);
        sqlite3_clear_bindings(m_handle);
        m_owner->give_back(std::move(m_sql), m_handle);
    }
}

// A failing bind, such as an index out of range, is reported with the connection's message when
// that message is current.
Result<void> Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(m_handle, index, value);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_owner->last_error(rc));
    }
    return {};
}

Result<void> Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(m_handle, index, value);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_owner->last_error(rc));
    }
    return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
    // `SQLITE_TRANSIENT` makes SQLite copy the bytes. The explicit length means the view needs no
    // terminating zero.
    const int rc = sqlite3_bind_text64(m_handle, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_owner->last_error(rc));
    }
    return {};
}

Result<void> Statement::bind_unowned(int index, std::string_view value) {
    // `SQLITE_STATIC` makes SQLite read the caller's bytes in place, hence the lifetime rule in
    // the header.
    const int rc = sqlite3_bind_text64(m_handle, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_owner->last_error(rc));
    }
    return {};
}

Result<void> Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(m_handle, index);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_owner->last_error(rc));
    }
    return {};
}

Result<void> Statement::bind_pointer(int index, void* pointer, const char* type) {
    // No destructor is passed, so SQLite never frees `pointer`; the caller keeps ownership.
    const int rc = sqlite3_bind_pointer(m_handle, index, pointer, type, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_owner->last_error(rc));
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(m_handle);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The error is read before the reset, so the reset cannot replace the message. The reset
    // leaves the statement ready to run again.
    Error error = m_owner->last_error(rc);
    sqlite3_reset(m_handle);
    return std::unexpected(std::move(error));
}

// Any rows are stepped over and thrown away. Bindings are kept, unlike with `reset`, so the same
// bound statement can run again. A failing step has already reset the statement.
Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            sqlite3_reset(m_handle);
            return {};
        }
    }
}

void Statement::reset() {
    sqlite3_reset(m_handle);
    sqlite3_clear_bindings(m_handle);
}

// Gives for example "Invalid column type Null at index: 2, name: plan" with `SQLITE_MISMATCH`.
Error Statement::column_type_error(int index) const {
    const char* name = sqlite3_column_name(m_handle, index);
    return Error{SQLITE_MISMATCH, std::string("Invalid column type ") +
                                      storage_class_name(sqlite3_column_type(m_handle, index)) +
                                      " at index: " + std::to_string(index) + ", name: " + (name ? name : "")};
}

// No conversion: REAL 3.0 or TEXT "3" fails instead of reading as 3.
Result<std::int64_t> Statement::column_i64(int index) const {
    if (sqlite3_column_type(m_handle, index) != SQLITE_INTEGER) {
        return std::unexpected(column_type_error(index));
    }
    return sqlite3_column_int64(m_handle, index);
}

// INTEGER 5 reads as 5.0; TEXT and NULL fail.
Result<double> Statement::column_f64(int index) const {
    const int type = sqlite3_column_type(m_handle, index);
    if (type == SQLITE_FLOAT) {
        return sqlite3_column_double(m_handle, index);
    }
    if (type == SQLITE_INTEGER) {
        return static_cast<double>(sqlite3_column_int64(m_handle, index));
    }
    return std::unexpected(column_type_error(index));
}

Result<std::string_view> Statement::column_text_view(int index) const {
    // The type is checked before `sqlite3_column_text`, which would otherwise convert a number
    // into text. A null pointer from SQLite becomes an empty view. Each call scans the bytes for
    // valid UTF-8.
    if (sqlite3_column_type(m_handle, index) != SQLITE_TEXT) {
        return std::unexpected(column_type_error(index));
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_handle, index));
    std::string_view value(bytes ? bytes : "", bytes ? size : 0);
    if (!text::is_valid_utf8(value)) {
        return std::unexpected(Error{SQLITE_MISMATCH, "invalid utf-8 sequence in column " + std::to_string(index)});
    }
    return value;
}

// Skips the UTF-8 scan, so grouping by a column costs no more than a length read.
std::optional<std::string_view> Statement::column_unchecked_text(int index) const {
    if (sqlite3_column_type(m_handle, index) != SQLITE_TEXT) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_handle, index));
    return bytes ? std::string_view(bytes, size) : std::string_view();
}

// NULL gives an empty optional; any other storage class except TEXT is an error.
Result<std::optional<std::string_view>> Statement::column_optional_text_view(int index) const {
    if (sqlite3_column_type(m_handle, index) == SQLITE_NULL) {
        return std::optional<std::string_view>();
    }
    auto value = column_text_view(index);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return std::optional<std::string_view>(*value);
}

Result<std::string> Statement::column_text(int index) const {
    auto value = column_text_view(index);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return std::string(*value);
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
    auto value = column_optional_text_view(index);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return *value ? std::optional<std::string>(std::string(**value)) : std::nullopt;
}

// ---- Connection ----

namespace {

Result<sqlite3*> open_handle(const std::string& path, int flags) {
    // `c_str` would cut the path at an embedded zero, and SQLite expects file names in UTF-8.
    // `SQLITE_OPEN_NOMUTEX` leaves it to the callers to keep two threads off the connection at
    // once.
    if (path.find('\0') != std::string::npos || !text::is_valid_utf8(path)) {
        return std::unexpected(Error{SQLITE_MISUSE, "invalid database path: " + path});
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand out a handle even when the open fails, so the handle is closed; with no
        // handle the close call does nothing.
        Error error{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close(db);
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}

} // namespace

Result<Connection> Connection::open(const std::string& path) {
    auto db = open_handle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) {
        return std::unexpected(std::move(db.error()));
    }
    return Connection(*db);
}

Result<Connection> Connection::open_existing(const std::string& path) {
    auto db = open_handle(path, SQLITE_OPEN_READWRITE);
    if (!db) {
        return std::unexpected(std::move(db.error()));
    }
    return Connection(*db);
}

// The core lives on the heap, so the owner pointer held by a `Statement` survives moves of the
// `Connection`.
Connection::Connection(sqlite3* db) : m_core(std::make_unique<detail::ConnectionCore>(db)) {}

// The defaulted moves carry the `unique_ptr`; the moved-from object is left with a null core.
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

sqlite3* Connection::handle() const {
    return m_core->db;
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(m_core->db, milliseconds);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_core->last_error(rc));
    }
    return {};
}

Result<void> Connection::execute_batch(const char* sql) {
    char* message = nullptr;
    // `sqlite3_exec` allocates the message, which is copied into the `Error` before it is freed.
    const int rc = sqlite3_exec(m_core->db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error error{rc, message ? message : sqlite3_errstr(rc)};
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    return {};
}

// An idle handle for the same text is reused; otherwise a new one is prepared. Only the first
// statement of `sql` is prepared, and the rest is ignored.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
    std::string key(sql);
    if (auto found = m_core->idle.find(key); found != m_core->idle.end() && !found->second.empty()) {
        sqlite3_stmt* handle = found->second.back();
        found->second.pop_back();
        return Statement(m_core.get(), std::move(key), handle);
    }
    sqlite3_stmt* handle = nullptr;
    const int rc = sqlite3_prepare_v2(m_core->db, key.c_str(), static_cast<int>(key.size()), &handle, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_core->last_error(rc));
    }
    // SQLite returns no handle for a text that holds only spaces or comments.
    if (handle == nullptr) {
        return std::unexpected(Error{SQLITE_MISUSE, "empty statement"});
    }
    return Statement(m_core.get(), std::move(key), handle);
}

Result<void> Connection::execute(std::string_view sql) {
    auto statement = prepare_cached(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return statement->run();
}

// On success the statement stands at its first row for the caller to read. On every other path it
// is destroyed here, which gives it back to the pool.
Result<Statement> Connection::first_row(std::string_view sql) {
    auto statement = prepare_cached(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto row = statement->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::unexpected(no_rows_error());
    }
    return std::move(*statement);
}

Result<std::string> Connection::query_text(std::string_view sql) {
    auto row = first_row(sql);
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // The text is copied before the statement goes back to the pool and its views become invalid.
    return row->column_text(0);
}

// A write-ahead-log hook takes the place of SQLite's automatic checkpoint. The core is passed as
// the hook's context because its address is fixed.
void Connection::set_commit_log_hook(std::function<void(int log_pages)> hook) {
    m_core->commit_log_hook = std::move(hook);
    if (m_core->commit_log_hook) {
        sqlite3_wal_hook(m_core->db, &call_commit_log_hook, m_core.get());
    } else {
        // Setting the automatic checkpoint installs SQLite's own hook in place of ours, so an
        // empty `std::function` is never called.
        sqlite3_wal_autocheckpoint(m_core->db, sqlite_default_autocheckpoint_pages);
    }
}

Result<Connection::CheckpointProgress> Connection::checkpoint_passive() {
    CheckpointProgress progress;
    // A null schema name checkpoints every attached database.
    const int rc = sqlite3_wal_checkpoint_v2(m_core->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &progress.log_pages,
                                             &progress.copied_pages);
    if (rc != SQLITE_OK) {
        return std::unexpected(m_core->last_error(rc));
    }
    // Outside write-ahead-log mode both are -1.
    progress.log_pages = std::max(progress.log_pages, 0);
    progress.copied_pages = std::max(progress.copied_pages, 0);
    return progress;
}

Result<Connection::ContentVersion> Connection::content_version() {
    // Other connections' commits change `data_version`, and schema changes change
    // `schema_version`. This connection's own writes change neither, which is why `total_changes`
    // is added.
    auto row = first_row("SELECT data_version, schema_version FROM pragma_data_version, pragma_schema_version");
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    auto data_version = row->column_i64(0);
    if (!data_version) {
        return std::unexpected(std::move(data_version.error()));
    }
    auto schema_version = row->column_i64(1);
    if (!schema_version) {
        return std::unexpected(std::move(schema_version.error()));
    }
    // Read after the query; a SELECT leaves the count as it was.
    return ContentVersion{total_changes(), *data_version, *schema_version};
}

bool Connection::is_autocommit() const {
    return sqlite3_get_autocommit(m_core->db) != 0;
}

// The count covers only the last completed INSERT, UPDATE or DELETE.
std::int64_t Connection::changes() const {
    return sqlite3_changes64(m_core->db);
}

std::int64_t Connection::total_changes() const {
    return sqlite3_total_changes64(m_core->db);
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(m_core->db);
}

} // namespace velmora::sqlite
