/*
 * Routes a command name to its body and hands the result to the answer sink as JSON or an error
 * text. `dispatch_command` matches the name with `match_command`, then `run_command` handles the
 * commands that take arguments or need no report, and falls through to `run_statistics` for the
 * six report commands. A body that needs the store first fetches the shared `DbState` from
 * `CommandState::db`, and answers that call's error text when there is no store. Results are
 * turned into JSON by `answer_of` only after `with_locked_guard` has released the lock.
 * `get_real_limits` answers nothing here; its runner calls the sink later.
 */
#include "ipc/dispatch.h"

#include "account/claude_user_config.h"
#include "account/plan_detection.h"
#include "ipc/ipc_args.h"
#include "ipc/settings_commands.h"
#include "ipc/settings_reader.h"
#include "ipc/window_pin.h"
#include "json/json_writer.h"
#include "reports/breakdowns.h"
#include "reports/limits.h"
#include "reports/stats.h"
#include "sources/discovery.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {
namespace {

// Each value answers to exactly one name in `match_command`, so a new command needs a case there
// and one in `run_command`'s switch.
enum class Command {
    get_stats_today,
    get_stats_week,
    get_stats_month,
    get_all_time,
    get_limits,
    get_burn,
    get_model_breakdown,
    get_project_breakdown,
    get_settings,
    save_settings,
    get_detected_plan,
    set_pinned,
    trigger_rescan,
    get_scan_dirs,
    get_real_limits,
};

/// The command named exactly `name`: one switch on the length, then at most three comparisons.
std::optional<Command> match_command(std::string_view name) {
    // For example, "set_pinned" has 10 characters, so only case 10 runs, comparing it with
    // "get_limits" and then with "set_pinned". A name of any other length, the empty one included,
    // reaches `default` and matches nothing.
    switch (name.size()) {
    case 8:
        if (name == "get_burn") return Command::get_burn;
        break;
    case 10:
        if (name == "get_limits") return Command::get_limits;
        if (name == "set_pinned") return Command::set_pinned;
        break;
    case 12:
        if (name == "get_all_time") return Command::get_all_time;
        if (name == "get_settings") return Command::get_settings;
        break;
    case 13:
        if (name == "save_settings") return Command::save_settings;
        if (name == "get_scan_dirs") return Command::get_scan_dirs;
        break;
    case 14:
        if (name == "get_stats_week") return Command::get_stats_week;
        if (name == "trigger_rescan") return Command::trigger_rescan;
        break;
    case 15:
        if (name == "get_stats_today") return Command::get_stats_today;
        if (name == "get_stats_month") return Command::get_stats_month;
        if (name == "get_real_limits") return Command::get_real_limits;
        break;
    case 17:
        if (name == "get_detected_plan") return Command::get_detected_plan;
        break;
    case 19:
        if (name == "get_model_breakdown") return Command::get_model_breakdown;
        break;
    case 21:
        if (name == "get_project_breakdown") return Command::get_project_breakdown;
        break;
    default: break;
    }
    // An unmatched name ends here, and `dispatch_command` turns that into false.
    return std::nullopt;
}

std::string null_json() {
    // The answer of a command that succeeds without a value, such as `save_settings` and
    // `set_pinned`.
    return "null";
}

/// Turns a body's result into the call's answer, writing a success with `write` (after the lock is gone).
template <typename T, typename Write> CommandAnswer answer_of(CommandResult<T> result, Write&& write) {
    // An error passes through as it is, and `write` is not called.
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    // A void body calls `write` with no argument, which is why `null_json` can be given directly
    // for `save_settings`.
    if constexpr (std::is_void_v<T>) {
        return write();
    } else {
        return write(*result);
    }
}

/// A record as JSON by its `write_json`.
template <typename T> std::string json_of(const T& record) {
    json::Writer out;
    write_json(out, record);
    return out.take();
}

template <typename T> CommandAnswer answer_json(CommandResult<T> result) {
    return answer_of(std::move(result), [](const T& record) { return json_of(record); });
}

// Used for the integer result of `trigger_rescan`.
std::string integer_json(std::int64_t value) {
    json::Writer out;
    out.value(value);
    return out.take();
}

/// The six commands without arguments that read the store under the lock and answer a report.
CommandAnswer run_statistics(Command command, const CommandState& app, const CommandEnvironment& environment) {
    // The store is looked up before any lock is taken, and when there is none its text is the
    // answer and no report runs.
    auto db = app.db();
    if (!db) {
        return std::unexpected(db.error());
    }
    DbState& state = **db;
    const TimeContext& time = environment.time;
    switch (command) {
    case Command::get_stats_today:
        return answer_json(
            with_locked_reports(state, time, [&](const UsageSource& u) { return get_stats_today(u, time); }));
    case Command::get_stats_week:
        return answer_json(
            with_locked_reports(state, time, [&](const UsageSource& u) { return get_stats_week(u, time); }));
    case Command::get_stats_month:
        return answer_json(
            with_locked_reports(state, time, [&](const UsageSource& u) { return get_stats_month(u, time); }));
    case Command::get_all_time:
        return answer_json(with_locked_reports(state, time, [](const UsageSource& u) { return get_all_time(u); }));
    case Command::get_burn:
        return answer_json(with_locked_reports(state, time, [&](const UsageSource& u) { return get_burn(u, time); }));
    case Command::get_limits:
    default: // only the six report commands are routed here
        // `compute_limits` gives a plain `LimitsAnswer`, so it is wrapped as a successful
        // `sqlite::Result` to give `with_locked_guard` a `value_type`.
        return answer_json(with_locked_reports(
            state, time, [&](const UsageSource& u) { return sqlite::Result<LimitsAnswer>(compute_limits(u, time)); }));
    }
}

/// Runs one matched command and gives its answer; none for `get_real_limits`, whose task answers later.
std::optional<CommandAnswer> run_command(Command command, std::string_view name, const CommandArguments& args,
                                         const CommandState& app, const CommandEnvironment& environment,
                                         const AnswerSink& answer) {
    ArgumentReader arguments(name, args);
    const auto& db_state = app.db;

    switch (command) {
    case Command::get_settings: {
        auto db = db_state();
        if (!db) {
            return std::unexpected(db.error());
        }
        return answer_of(get_settings(**db), [](const Settings& s) { return settings_json(s); });
    }
    case Command::save_settings: {
        // A missing `settings` argument is answered with the reader's own error. A present but
        // unreadable one is answered with `error_text` naming the field. Both checks come before
        // the store lookup.
        auto value = arguments.value("settings");
        if (!value) {
            return std::unexpected(value.error());
        }
        auto settings = read_settings(*value);
        if (!settings) {
            return std::unexpected(arguments.error_text("settings", settings.error()));
        }
        auto db = db_state();
        if (!db) {
            return std::unexpected(db.error());
        }
        // The saved settings also switch the start-at-log-on registration, which is why the
        // autostart handle goes along with the store.
        return answer_of(save_settings(**db, *app.autostart, *settings), null_json);
    }
    case Command::set_pinned: {
        auto pinned = arguments.boolean("pinned");
        if (!pinned) {
            return std::unexpected(pinned.error());
        }
        // Touches no store and cannot fail once the argument is read, so it answers "null" at
        // once.
        set_window_pinned(*pinned);
        return null_json();
    }
    case Command::trigger_rescan: {
        auto db = db_state();
        if (!db) {
            return std::unexpected(db.error());
        }
        // The projects roots are discovered again before the body runs. The body's integer result
        // becomes the JSON answer.
        return answer_of(trigger_rescan(**db, environment.rediscover_projects_roots()), integer_json);
    }
    case Command::get_scan_dirs: return scan_dirs_json(environment.projects_roots());
    case Command::get_real_limits: {
        auto db = db_state();
        if (!db) {
            return std::unexpected(db.error());
        }
        // The store handle is moved into the runner's task, which calls `answer` later, or calls
        // it at once on this thread when the task cannot be started.
        environment.real_limits->call(app.spawn, answer, std::move(*db), environment.account_files,
                                      environment.usage_request);
        // No value here, so that `dispatch_command` does not answer a second time.
        return std::nullopt;
    }
    case Command::get_model_breakdown:
    case Command::get_project_breakdown: {
        // The period is read before the store is looked up, so a bad argument is answered even
        // without a store.
        auto period = arguments.string("period");
        if (!period) {
            return std::unexpected(period.error());
        }
        auto db = db_state();
        if (!db) {
            return std::unexpected(db.error());
        }
        const TimeContext& time = environment.time;
        if (command == Command::get_model_breakdown) {
            return answer_json(with_locked_reports(
                **db, time, [&](const UsageSource& u) { return get_model_breakdown(u, time, *period); }));
        }
        return answer_json(with_locked_reports(
            **db, time, [&](const UsageSource& u) { return get_project_breakdown(u, time, *period); }));
    }
    case Command::get_detected_plan:
        // Reads the account files and not the store, so neither the store nor its lock is needed.
        return json_of(account::detect_plan(environment.account_files(), account::read_utf8_file));
    case Command::get_stats_today:
    case Command::get_stats_week:
    case Command::get_stats_month:
    case Command::get_all_time:
    case Command::get_limits:
    // These six break out of the switch so that `run_statistics` handles them below.
    case Command::get_burn: break;
    }
    return run_statistics(command, app, environment);
}

} // namespace

CommandEnvironment CommandEnvironment::system(web_service::UsageRequest usage_request) {
    CommandEnvironment environment;
    // Each field wraps a call instead of a value, so every command reads the folders or files
    // again when it runs.
    environment.projects_roots = [] { return sources::projects_roots(); };
    environment.rediscover_projects_roots = [] { return sources::rediscover_projects_roots(); };
    environment.time = TimeContext::system();
    environment.account_files = [] { return account::claude_json_candidates(); };
    environment.usage_request = std::move(usage_request);
    return environment;
}

bool is_command_name(std::string_view name) {
    return match_command(name).has_value();
}

bool dispatch_command(std::string_view command, const CommandArguments& arguments, const CommandState& state,
                      const CommandEnvironment& environment, const AnswerSink& answer) {
    // Only a name that matches reaches `run_command`, so true means `answer` is called exactly
    // once, now or later.
    const auto matched = match_command(command);
    if (!matched) {
        return false;
    }
    // A value is the immediate answer. No value means `get_real_limits`, whose runner answers
    // instead.
    if (auto now = run_command(*matched, command, arguments, state, environment, answer)) {
        answer(std::move(*now));
    }
    return true;
}

} // namespace velmora
