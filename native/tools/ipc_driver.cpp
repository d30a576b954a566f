/*
 * Runs the headless driver: parse_request turns the argument list into a DriverRequest,
 * open_data_store opens the database in the chosen or default data folder, and run_ipc_driver then
 * imports log entries, triggers a rescan, or hands the command to dispatch_command. For dispatched
 * commands, run_ipc_command builds a CommandState whose db callback returns the store already
 * opened, whose autostart targets the tray program beside the driver, and whose spawn runs tasks
 * on detached threads. It then blocks on a promise that the dispatcher's answer callback fulfils.
 */
#include "tools/ipc_driver.h"

#include "importer/log_import.h"
#include "ipc/dispatch.h"
#include "ipc/settings_commands.h"
#include "platform/autostart.h"
#include "platform/current_process.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "sources/discovery.h"
#include "web_service/usage_client.h"
#include "web_service/web_service.h"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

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

// Options come first as flag-value pairs, and each flag is allowed once. An unknown or repeated
// flag, a flag without a value, an empty or missing command, or any leftover argument gives
// nullopt. Example: "--data-dir d rescan {}" fails because rescan takes no JSON, so "{}" is left
// over and i ends at 3 of 4.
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
    // Other commands keep the default "{}" when no JSON follows them.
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
        folder = platform::path_from_text(*data_dir);
    } else {
        auto found = platform::app_data_folder();
        if (!found) {
            return std::unexpected(found.error());
        }
        folder = std::move(*found);
    }
    // create_directories reports no error when the folder already exists, so only a real creation
    // failure stops here.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected("cannot create " + platform::path_text(folder) + ": " + error.message());
    }
    auto db = open_db_state(platform::path_text(folder / "velmora.db"));
    if (!db) {
        return std::unexpected(std::move(db.error().message));
    }
    return std::move(*db);
}

/// Start at log-on as `save_settings` switches it from the driver: the entry starts the tray program, the `velmora`
/// beside the driver, never the driver itself. Without a tray program there, the entry is left as it is and
/// `err` is told.
class TrayProgramAutostart final : public platform::Autostart {
public:
    // The entry is built only when a regular file exists at the computed path; if the running
    // executable is unknown, m_program stays empty and left_alone reports it as missing beside
    // velmora-ipc.
    explicit TrayProgramAutostart(std::ostream& err) : m_err(err) {
        if (auto driver = platform::running_executable()) {
            m_program = driver->parent_path() / "velmora";
            m_program.replace_extension(driver->extension()); // velmora.exe beside velmora-ipc.exe on Windows
            std::error_code error;
            // The error_code overload returns false on failure instead of throwing, so an
            // unreadable path also leaves m_entry null.
            if (std::filesystem::is_regular_file(m_program, error)) {
                m_entry = platform::user_autostart(m_program);
            }
        }
    }

    std::expected<void, std::string> enable() override { return m_entry ? m_entry->enable() : left_alone(); }
    std::expected<void, std::string> disable() override { return m_entry ? m_entry->disable() : left_alone(); }

private:
    // The same text goes to err and back to the caller, so the command's answer carries the
    // message as well.
    std::expected<void, std::string> left_alone() {
        std::string text =
            "no tray program " +
            (m_program.empty() ? std::string("beside velmora-ipc") : "at " + platform::path_text(m_program)) +
            ": the start-at-log-on entry is left as it is";
        m_err << text << '\n';
        return std::unexpected(std::move(text));
    }

    std::ostream& m_err;
    std::filesystem::path m_program;
    // Null when no tray program was found; enable and disable then touch no entry.
    std::unique_ptr<platform::Autostart> m_entry;
};

/// One IPC command through the real dispatcher, waiting for its answer (also one given later by a task).
CommandAnswer run_ipc_command(const DriverRequest& request, SharedDbState db, std::ostream& err) {
    TrayProgramAutostart autostart(err);
    CommandState state;
    // Hands back the store opened by the caller instead of opening another one for this command.
    state.db = [&db]() -> std::expected<SharedDbState, std::string> { return db; };
    state.autostart = &autostart;
    state.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };

    // The promise is shared so the answer callback keeps it alive wherever it runs; get() below
    // blocks until set_value is called.
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    std::future<CommandAnswer> answered = answer->get_future();
    const CommandEnvironment environment = CommandEnvironment::system(
        web_service::https_usage_request(request.api_base.value_or(std::string(web_service::kServiceOrigin))));
    const bool known = dispatch_command(request.command, CommandArguments{request.arguments, false}, state, environment,
                                        [answer](CommandAnswer a) { answer->set_value(std::move(a)); });
    // An unknown command returns its not-found text at once instead of waiting on the future.
    if (!known) {
        return std::unexpected("Command " + request.command + " not found");
    }
    return answered.get();
}

} // namespace

int run_ipc_driver(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
    const auto request = parse_request(arguments);
    if (!request) {
        err << usage_line;
        // Exit status 2 marks bad usage, apart from status 1 for a failed command.
        return 2;
    }
    auto db = open_data_store(request->data_dir);
    if (!db) {
        // Store failures go to out, like every other error's text, so a script reads one stream.
        out << db.error() << '\n';
        return 1;
    }

    CommandAnswer answer;
    if (request->command == "import") {
        // The import runs while holding the store's lock on its connection.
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
        // Rows already stored are still printed, but any failed entry makes the exit status 1.
        return report->failures.empty() ? 0 : 1;
    } else if (request->command == "rescan") {
        auto count = trigger_rescan(**db, sources::projects_roots());
        // The rescan's count is printed as decimal text, the same as any command answer.
        answer = count ? CommandAnswer(std::to_string(*count)) : std::unexpected(count.error());
    } else {
        // The store handle is moved into the command, since nothing after this call uses it.
        answer = run_ipc_command(*request, std::move(*db), err);
    }

    if (!answer) {
        out << answer.error() << '\n';
        return 1;
    }
    out << *answer << '\n';
    return 0;
}

} // namespace velmora
