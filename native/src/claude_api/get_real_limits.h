#pragma once

#include "claude_api/real_limits.h"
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

/// The usage request to the web service, given the session key (trimmed) and the organisation id: the answer read
/// by `parse_usage_response`, or the failure's message. Blocks the calling thread until the exchange ends. The
/// program makes it with the web-service client (`https_usage_request`); tests may put their own in its place.
using UsageRequest = std::function<std::expected<RealLimits, std::string>(std::string_view session_key,
                                                                          std::string_view organization_id)>;

/// The body of `get_real_limits`: the session key from the settings (the lock held for that read alone), the
/// organisation id from the first fitting account file, then `request`. Every failure but a poisoned lock is an
/// answer with `available` false and its message. Blocks the calling thread for the request; run it off the main
/// thread. Account files are looked for, and the request made, only when a key is set.
[[nodiscard]] std::expected<RealLimits, std::string>
fetch_real_limits(DbState& db, const AccountFileCandidates& candidates, const UsageRequest& request);

/// The answer of `get_real_limits`: the `RealLimits` JSON text, or the call's error text.
using RealLimitsReply = std::function<void(std::expected<std::string, std::string>)>;

/// Runs `fetch_real_limits` on a thread of its own and calls `reply` exactly once from that thread with the
/// record's JSON, or the error text. Calls are independent and may overlap; `db` is kept alive by the task.
void spawn_get_real_limits(RealLimitsReply reply, SharedDbState db, AccountFileCandidates candidates,
                           UsageRequest request);

} // namespace velmora::claude_api
