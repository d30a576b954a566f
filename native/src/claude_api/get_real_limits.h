#pragma once

#include "claude_api/real_limits.h"
#include "claude_api/usage_client.h"
#include "store/store.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::claude_api {

/// The account files to search for the organisation id, in order of preference.
using AccountFileCandidates = std::function<std::vector<std::filesystem::path>()>;

/// The body of `get_real_limits`: the session key from the settings (the lock held for that read alone), the
/// organisation id from the first fitting account file, then the usage request to the service at `origin`.
/// Every failure but a poisoned lock is an answer with `available` false and its message. Blocks the calling
/// thread for the request; run it off the main thread. Account files are looked for only when a key is set.
[[nodiscard]] std::expected<RealLimits, std::string> fetch_real_limits(DbState& db,
                                                                       const AccountFileCandidates& candidates,
                                                                       std::string_view origin,
                                                                       const UsageRequestOptions& options = {});

/// The answer of `get_real_limits`: the `RealLimits` JSON text, or the call's error text.
using RealLimitsReply = std::function<void(std::expected<std::string, std::string>)>;

/// Runs `fetch_real_limits` on a thread of its own and calls `reply` exactly once from that thread with the
/// record's JSON, or the error text. Calls are independent and may overlap; `db` is kept alive by the task.
void spawn_get_real_limits(RealLimitsReply reply, SharedDbState db, AccountFileCandidates candidates,
                           std::string origin, UsageRequestOptions options = {});

} // namespace velmora::claude_api
