#pragma once

#include "reports/periods.h"
#include "store/recent_usage.h"
#include "store/sqlite.h"
#include "store/store.h"

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace velmora {

/// The result of a command body: its value, or the error text the page's promise rejects with.
template <typename T> using CommandResult = std::expected<T, std::string>;

/// Runs `work(guard)` under the `DbState` lock. `work` returns `sqlite::Result<T>`; its value is moved out and the
/// lock released before this returns, so nothing is written or sent while the lock is held. A poisoned lock answers
/// its text without running `work`; a database error answers the error's text.
template <typename Work> auto with_locked_guard(DbState& db, Work&& work) {
    using Value = typename std::invoke_result_t<Work, DbState::Guard&>::value_type;
    auto result = [&]() -> CommandResult<Value> {
        auto guard = db.lock();
        if (!guard) {
            return std::unexpected(std::string(guard.error().message()));
        }
        auto done = std::forward<Work>(work)(*guard);
        if (!done) {
            return std::unexpected(std::move(done.error().message));
        }
        if constexpr (std::is_void_v<Value>) {
            return {};
        } else {
            return std::move(*done);
        }
    }();
    return result;
}

/// As `with_locked_guard`, running `work(connection)`.
template <typename Work> auto with_locked_db(DbState& db, Work&& work) {
    return with_locked_guard(db,
                             [&work](DbState::Guard& guard) { return std::forward<Work>(work)(guard.connection()); });
}

/// As `with_locked_guard`, running `work(source)` for a report body: the source reads through the state's copy of
/// the recent rows, which keeps the stretch of one dashboard refresh (`dashboard_range`) between the calls.
template <typename Work> auto with_locked_reports(DbState& db, const TimeContext& time, Work&& work) {
    return with_locked_guard(db, [&work, &time](DbState::Guard& guard) {
        return std::forward<Work>(work)(UsageSource(guard.connection(), guard.recent_usage(), dashboard_range(time)));
    });
}

} // namespace velmora
