#include "tools/ipc_driver.h"

#include "claude_api/usage_client.h"
#include "claude_api/web_service.h"
#include "commands/dispatch.h"
#include "commands/settings_commands.h"
#include "discovery/discovery.h"
#include "framework/ipc_call.h"
#include "importer/log_import.h"
#include "platform/autostart.h"
#include "platform/dirs.h"

#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

namespace velmora {
namespace {

constexpr std::string_view usage_line =
    "usage: velmora-ipc [--data-dir DIR] [--api-base URL] import | rescan | COMMAND [ARGS_JSON]\n";

struct DriverRequest {
    std::optional<std::string> data_dir;
    std::optional<std::string> api_base;
    std::string command;
    std::string arguments = "{}";
};

std::optional<DriverRequest> parse_request(std::span<const std::string_view> arguments) {
    DriverRequest request;
    std::size_t i = 0;
    while (i < arguments.size() && arguments[i].starts_with("--")) {
        const std::string_view option = arguments[i];
        if (i + 1 >= arguments.size()) {
            return std::nullopt;
        }
        if (option == "--data-dir" && !request.data_dir) {
            request.data_dir = std::string(arguments[i + 1]);
        } else if (option == "--api-base" && !request.api_base) {
            request.api_base = std::string(arguments[i + 1]);
        } else {
            return std::nullopt;
        }
        i += 2;
    }
    if (i >= arguments.size() || arguments[i].empty()) {
        return std::nullopt;
    }
    request.command = std::string(arguments[i++]);
    const bool takes_arguments = request.command != "import" && request.command != "rescan";
    if (takes_arguments && i < arguments.size()) {
        request.arguments = std::string(arguments[i++]);
    }
    if (i != arguments.size()) {
        return std::nullopt;
    }
    return request;
}

/// The store in the data folder, the folder created first. The failure is the text to print.
std::expected<SharedDbState, std::string> open_data_store(const std::optional<std::string>& data_dir) {
    std::filesystem::path folder;
    if (data_dir) {
        folder = *data_dir;
    } else {
        auto found = platform::app_data_folder();
        if (!found) {
            return std::unexpected(found.error());
        }
        folder = std::move(*found);
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected("cannot create " + folder.string() + ": " + error.message());
    }
    auto db = open_db_state((folder / "velmora.db").string());
    if (!db) {
        return std::unexpected(std::move(db.error().message));
    }
    return std::move(*db);
}

/// One IPC command through the real dispatcher, waiting for its answer (also one given later by a task).
framework::Answer run_ipc_command(const DriverRequest& request, SharedDbState db) {
    auto states = std::make_shared<framework::StateRegistry>();
    states->manage<DbState>("db", std::move(db));
    framework::AppHandle app(std::move(states), std::shared_ptr<platform::Autostart>(platform::user_autostart()));

    auto answer = std::make_shared<std::promise<framework::Answer>>();
    std::future<framework::Answer> answered = answer->get_future();
    framework::ReplySink sink{
        [answer](framework::Answer a) { answer->set_value(std::move(a)); },
        [answer] { answer->set_value(std::unexpected(std::string("the command was dropped without an answer"))); },
    };
    framework::Call call(request.command, framework::CallArguments{request.arguments, false},
                         framework::Reply(std::move(sink)), std::move(app));

    const CommandEnvironment environment = CommandEnvironment::system(
        claude_api::https_usage_request(request.api_base.value_or(std::string(claude_api::kServiceOrigin))));
    framework::invoke([&environment](framework::Call c) { return dispatch_command(std::move(c), environment); },
                      std::move(call));
    return answered.get();
}

} // namespace

int run_ipc_driver(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
    const auto request = parse_request(arguments);
    if (!request) {
        err << usage_line;
        return 2;
    }
    auto db = open_data_store(request->data_dir);
    if (!db) {
        out << db.error() << '\n';
        return 1;
    }

    framework::Answer answer;
    if (request->command == "import") {
        auto report = with_locked_db(**db, [&](sqlite::Connection& connection) {
            StoredLogFiles none_yet; // one import per process: every file is read
            return sqlite::Result<importer::ImportReport>(importer::import_new_entries(connection, none_yet));
        });
        if (!report) {
            out << report.error() << '\n';
            return 1;
        }
        // Each entry is stored on its own, so some may be missing while the others are stored: a script is told.
        for (const importer::ImportFailure& failure : report->failures) {
            err << failure.entries << (failure.entries == 1 ? " entry" : " entries")
                << " could not be stored: " << failure.reason << '\n';
        }
        out << report->changed_rows << '\n';
        return report->failures.empty() ? 0 : 1;
    } else if (request->command == "rescan") {
        auto count = trigger_rescan(**db, discovery::projects_roots());
        answer = count ? framework::Answer(std::to_string(*count)) : std::unexpected(count.error());
    } else {
        answer = run_ipc_command(*request, std::move(*db));
    }

    if (!answer) {
        out << answer.error() << '\n';
        return 1;
    }
    out << *answer << '\n';
    return 0;
}

} // namespace velmora
