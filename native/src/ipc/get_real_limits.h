#pragma once

#include "account/claude_user_config.h"
#include "store/store.h"
#include "web_service/real_limits.h"

#include <expected>
#include <functional>
#include <string>

namespace velmora {

/// The body of `get_real_limits`: the session key from the settings (the lock held for that read alone), the
/// organisation id from the first fitting account file, then `request`. Every failure but a poisoned lock is an
/// answer with `available` false and its message. Blocks the calling thread for the request; run it off the main
/// thread. Account files are looked for, and the request made, only when a key is set.
[[nodiscard]] std::expected<web_service::RealLimits, std::string>
fetch_real_limits(DbState& db, const account::AccountFileCandidates& candidates,
                  const web_service::UsageRequest& request);

/// The answer of `get_real_limits`: the `RealLimits` JSON text, or the call's error text.
using RealLimitsReply = std::function<void(std::expected<std::string, std::string>)>;

/// Starts a background task and forgets it (the application's task runtime).
using TaskSpawner = std::function<void(std::function<void()>)>;

/// Runs `fetch_real_limits` as a task of `spawn` and calls `reply` exactly once from that task with the record's
/// JSON, or the error text; when the task cannot be started, `reply` gets that failure's text at once. Calls are
/// independent and may overlap; `db` is kept alive by the task.
void spawn_get_real_limits(const TaskSpawner& spawn, RealLimitsReply reply, SharedDbState db,
                           account::AccountFileCandidates candidates, web_service::UsageRequest request);

} // namespace velmora
