#pragma once

#include "store/sqlite.h"

namespace velmora::sqlite {

/// An explicit write transaction, rolled back on destruction unless committed. It begins with "BEGIN IMMEDIATE",
/// which takes the write lock at once and so waits for another writer within the busy time-out: a transaction that
/// read first would be refused the lock at once instead, SQLite's way of never waiting on a reader.
class WriteTransaction {
public:
    explicit WriteTransaction(Connection& db) : m_db(db) {}
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction() { rollback(); }

    Result<void> begin();
    Result<void> commit();
    /// Runs "ROLLBACK" only while the connection is inside the transaction; its own failure is ignored.
    void rollback();

    /// True while begun and not ended, also not by SQLite itself (which rolls back on some failures).
    [[nodiscard]] bool is_open() const { return m_begun && !m_db.is_autocommit(); }
    /// True from a successful `begin` until `commit` or `rollback`.
    [[nodiscard]] bool was_begun() const { return m_begun; }

private:
    Connection& m_db;
    bool m_begun = false;
};

} // namespace velmora::sqlite
