#pragma once

#include "claude_api/get_real_limits.h"
#include "framework/ipc_call.h"
#include "timeutil/clock.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace velmora {

/// What the commands read from outside the store, so that tests and the headless driver can choose it.
struct CommandEnvironment {
    /// The projects folder list (`get_scan_dirs`, `trigger_rescan`).
    std::function<std::vector<std::filesystem::path>()> projects_roots;
    /// The clock and the local zone of the statistics, limits and breakdowns.
    TimeContext time;
    /// The candidate `.claude.json` files, in order, read by `get_detected_plan` and `get_real_limits`.
    claude_api::AccountFileCandidates account_files;
    /// The usage request of `get_real_limits` to the web service; called on the command's own task.
    claude_api::UsageRequest usage_request;

    /// The running system: its clock and local zone, the process's projects folders and account files, and
    /// `usage_request` for the web service (the web-service client's, which the core does not link).
    [[nodiscard]] static CommandEnvironment system(claude_api::UsageRequest usage_request);
};

/// Matches the command name against the program's fifteen commands, decodes the arguments, takes the state named
/// `db` and answers the call exactly once. `get_real_limits` instead moves the call into a task that answers it
/// later. False, and the call dropped unanswered, when the name is no command. Runs on the main thread.
bool dispatch_command(framework::Call call, const CommandEnvironment& environment);

} // namespace velmora
