#pragma once

#include "account/claude_user_config.h"
#include "ipc/get_real_limits.h"
#include "ipc/ipc_args.h"
#include "platform/autostart.h"
#include "store/store.h"
#include "timeutil/clock.h"
#include "web_service/real_limits.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// What the commands read from outside the store, so that tests and the headless driver can choose it.
struct CommandEnvironment {
    /// The projects folder list (`get_scan_dirs`).
    std::function<std::vector<std::filesystem::path>()> projects_roots;
    /// The projects folder list found again by a whole discovery, which it then stays (`trigger_rescan`).
    std::function<std::vector<std::filesystem::path>()> rediscover_projects_roots;
    /// The clock and the local zone of the statistics, limits and breakdowns.
    TimeContext time;
    /// The candidate `.claude.json` files, in order, read by `get_detected_plan` and `get_real_limits`.
    account::AccountFileCandidates account_files;
    /// The usage request of `get_real_limits` to the web service; called on the command's own task.
    web_service::UsageRequest usage_request;
    /// Where the calls of `get_real_limits` meet: one request at a time, an answer kept for a minute. Shared by
    /// copies of the environment.
    std::shared_ptr<RealLimitsRunner> real_limits = std::make_shared<RealLimitsRunner>();

    /// The running system: its clock and local zone, the process's projects folders and account files, and
    /// `usage_request` for the web service (the web-service client's, which the commands do not link).
    [[nodiscard]] static CommandEnvironment system(web_service::UsageRequest usage_request);
};

/// The parts of the running application that the commands act on.
struct CommandState {
    /// The shared store, or the text that answers a command needing it when there is none.
    std::function<std::expected<SharedDbState, std::string>()> db;
    /// The start-at-log-on registration that `save_settings` switches.
    platform::Autostart* autostart = nullptr;
    /// Starts the task of `get_real_limits`.
    TaskSpawner spawn;
};

/// One answer of a command: its JSON text, or the error text the page's promise rejects with.
using CommandAnswer = std::expected<std::string, std::string>;

/// Receives a command's one answer; `get_real_limits` calls it later, from its task.
using AnswerSink = std::function<void(CommandAnswer)>;

/// Whether `name` is exactly one of the program's fifteen commands.
[[nodiscard]] bool is_command_name(std::string_view name);

/// Matches `command` against the program's fifteen commands, decodes `arguments`, and gives `answer` the command's
/// one answer: at once, or for `get_real_limits` later from its task. False, and `answer` never called, when the
/// name is no command. Runs on the caller's thread, which waits for the store's lock where the command needs it.
bool dispatch_command(std::string_view command, const CommandArguments& arguments, const CommandState& state,
                      const CommandEnvironment& environment, const AnswerSink& answer);

} // namespace velmora
