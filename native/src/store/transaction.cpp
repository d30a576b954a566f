/*
 * Records in `m_begun` whether this object began a transaction, so `rollback`, run again by the
 * destructor, issues nothing after a commit or SQLite's own rollback.
 */
#include "store/transaction.h"

namespace velmora::sqlite {

Result<void> WriteTransaction::begin() {
    auto begun = m_db.execute("BEGIN IMMEDIATE");
    m_begun = begun.has_value();
    return begun;
}

Result<void> WriteTransaction::commit() {
    auto committed = m_db.execute("COMMIT");
    if (committed) {
        m_begun = false;
    }
    return committed;
}

void WriteTransaction::rollback() {
    if (m_begun && !m_db.is_autocommit()) {
        (void)m_db.execute("ROLLBACK");
    }
    m_begun = false;
}

} // namespace velmora::sqlite
