#pragma once

#include "store/store.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::test {

/// Poisons `db` as a holder that fails inside its locked region does.
inline void poison(DbState& db) {
    try {
        auto guard = db.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

/// Whether another thread gets `db`'s lock within `limit`. Returns by then in any case: an attempt still waiting
/// ends by itself once the lock is released, so a caller that holds the lock is told so instead of hanging.
inline bool lock_is_free(const SharedDbState& db, std::chrono::milliseconds limit = std::chrono::seconds(1)) {
    auto taken = std::make_shared<std::promise<void>>();
    auto future = taken->get_future();
    std::thread([db, taken] {
        static_cast<void>(db->lock());
        taken->set_value();
    }).detach();
    return future.wait_for(limit) == std::future_status::ready;
}

/// SQL for a trigger that refuses every insert into `usage_entries` of a row matching `condition`, with
/// `RAISE(action, 'refused')` (ABORT fails the statement, ROLLBACK the whole transaction).
inline std::string refusing_insert_trigger(std::string_view condition, std::string_view action = "ABORT") {
    std::string sql = "CREATE TRIGGER refuse BEFORE INSERT ON usage_entries WHEN ";
    sql += condition;
    sql += " BEGIN SELECT RAISE(";
    sql += action;
    sql += ", 'refused'); END";
    return sql;
}

} // namespace velmora::test
