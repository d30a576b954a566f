#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::sqlite {

/// A failure of the database layer; `message` is the text the commands answer (SQLite's own wording).
struct Error {
    int code = 0; ///< SQLite extended result code, or 0 for errors of this layer
    std::string message;
};

template <typename T> using Result = std::expected<T, Error>;

class Connection;

namespace detail {
/// The SQLite handle and the idle statements of one connection, at one address for the connection's whole life,
/// whichever `Connection` object holds it.
struct ConnectionCore;
} // namespace detail

/// A prepared statement borrowed from its connection's cache; reset, unbound and returned to the cache on
/// destruction. It must not outlive its connection, but may outlive a move of it. Parameters are numbered from 1,
/// columns from 0.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    /// As `bind` without a copy: the text must stay alive and unchanged until the statement is bound again, reset
    /// or destroyed.
    Result<void> bind_unowned(int index, std::string_view value);
    Result<void> bind_null(int index);
    /// Binds a pointer that only an application-defined SQL function reading `type` can see (SQLite's
    /// pointer-passing interface); `type` must be a string literal.
    Result<void> bind_pointer(int index, void* pointer, const char* type);

    /// Runs one step: true when a row is ready, false when the statement is done.
    Result<bool> step();
    /// Runs the statement to its end, for statements that yield no row.
    Result<void> run();
    /// Resets the statement so it can run again with new bindings.
    void reset();

    /// INTEGER storage only.
    [[nodiscard]] Result<std::int64_t> column_i64(int index) const;
    /// REAL storage, or INTEGER converted.
    [[nodiscard]] Result<double> column_f64(int index) const;
    /// TEXT storage only, valid UTF-8.
    [[nodiscard]] Result<std::string> column_text(int index) const;
    /// TEXT storage or NULL.
    [[nodiscard]] Result<std::optional<std::string>> column_optional_text(int index) const;
    /// As `column_text` without a copy: the view is valid until the statement steps again, is reset or destroyed.
    [[nodiscard]] Result<std::string_view> column_text_view(int index) const;
    /// As `column_optional_text` without a copy, valid as long as `column_text_view`'s.
    [[nodiscard]] Result<std::optional<std::string_view>> column_optional_text_view(int index) const;
    /// TEXT storage as its bytes, neither copied nor checked for UTF-8 (for grouping and comparing); none for any
    /// other storage class. Valid as long as `column_text_view`'s.
    [[nodiscard]] std::optional<std::string_view> column_unchecked_text(int index) const;

private:
    friend class Connection;
    Statement(detail::ConnectionCore* owner, std::string sql, sqlite3_stmt* handle);
    [[nodiscard]] Error column_type_error(int index) const;

    detail::ConnectionCore* m_owner;
    std::string m_sql;
    sqlite3_stmt* m_handle;
};

/// One open SQLite connection (RAII) with a cache of prepared statements keyed by their text. Moving it keeps
/// its statements valid; a moved-from connection may only be destroyed or assigned to.
class Connection {
public:
    /// Opens read-write, creating the file when missing, URI names accepted, without SQLite's own mutex;
    /// extended result codes on.
    static Result<Connection> open(const std::string& path);
    /// As `open`, for a file that exists: none is created.
    static Result<Connection> open_existing(const std::string& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Result<void> set_busy_timeout(int milliseconds);
    /// Runs a text of one or more statements; the first failing statement stops the batch.
    Result<void> execute_batch(const char* sql);
    /// A statement from the cache, prepared on first use.
    Result<Statement> prepare_cached(std::string_view sql);
    /// Prepares, binds nothing and runs a statement that yields no row.
    Result<void> execute(std::string_view sql);

    /// A cached query stepped to its first row; the no-rows error when it has none.
    Result<Statement> first_row(std::string_view sql);
    /// The text of the first column of the first row of a query (a PRAGMA's answer, for instance).
    Result<std::string> query_text(std::string_view sql);

    /// Calls `hook` after each commit in write-ahead-log mode with the number of pages the log then holds, on the
    /// committing thread, instead of SQLite's automatic checkpoint, which would copy the log back into the file
    /// inside the commit. An empty hook gives the automatic checkpoint back.
    void set_commit_log_hook(std::function<void(int log_pages)> hook);

    /// How far a checkpoint got: the pages in the write-ahead log, and how many of them are now in the file.
    struct CheckpointProgress {
        int log_pages = 0;
        int copied_pages = 0;
    };

    /// Copies the write-ahead log back into the database file as far as no reader still needs it, neither waiting
    /// for the other connections nor holding them up (SQLite's passive checkpoint). Outside write-ahead-log mode it
    /// does nothing.
    Result<CheckpointProgress> checkpoint_passive();

    /// What identifies the database's content as this connection sees it: its own changes, the commits of other
    /// connections, the schema. Equal versions mean nothing was written in between.
    struct ContentVersion {
        std::int64_t changes = 0;
        std::int64_t data_version = 0;
        std::int64_t schema_version = 0;

        bool operator==(const ContentVersion&) const = default;
    };

    [[nodiscard]] Result<ContentVersion> content_version();

    /// False while an explicit transaction is open.
    [[nodiscard]] bool is_autocommit() const;
    /// Rows changed by the most recent INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changes() const;
    /// Rows changed by every INSERT, UPDATE and DELETE of this connection since it was opened.
    [[nodiscard]] std::int64_t total_changes() const;
    /// The rowid of the most recent successful INSERT.
    [[nodiscard]] std::int64_t last_insert_rowid() const;

    [[nodiscard]] sqlite3* handle() const;

private:
    explicit Connection(sqlite3* db);

    std::unique_ptr<detail::ConnectionCore> m_core;
};

/// The error a single-row query reports when it finds no row.
[[nodiscard]] Error no_rows_error();

} // namespace velmora::sqlite
