#include "app/run.h"

#include "app/ipc_handler.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "platform/env.h"
#include "platform/thread.h"
#include "shell/builder.h"
#include "shell/qt/desktop_notifier.h"
#include "shell/qt/qt_application.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace velmora {
namespace {

constexpr std::size_t configuration_stack_bytes = 8 * 1024 * 1024;
constexpr std::uint32_t window_icon_side = 16;
constexpr std::chrono::seconds tray_wait_at_log_on{120};

/// How long the start-up waits for the desktop's tray: two minutes, or the whole seconds of
/// `VELMORA_TRAY_WAIT_SECONDS`, which the end-to-end tests set so that a desktop without a tray fails quickly.
std::chrono::milliseconds tray_wait_limit() {
    const platform::EnvVar set = platform::read_env("VELMORA_TRAY_WAIT_SECONDS");
    unsigned seconds = 0;
    const char* end = set.text.data() + set.text.size();
    if (set.state == platform::EnvState::text && !set.text.empty() &&
        std::from_chars(set.text.data(), end, seconds).ptr == end) {
        return std::chrono::seconds(seconds);
    }
    return tray_wait_at_log_on;
}

/// The configuration's default window icon, the picture of every notification.
shell::RgbaIcon default_window_icon() {
    const auto rgba = config::default_window_icon_rgba();
    return shell::RgbaIcon{{rgba.begin(), rgba.end()}, window_icon_side, window_icon_side};
}

[[noreturn]] void fatal(const std::string& message) {
    std::cerr << message << '\n';
    std::cerr.flush();
    std::abort();
}

/// The configuration, built on a thread with an 8 MiB stack. A failure there ends the process with code 101.
shell::AppContext build_configuration() {
    std::optional<std::expected<shell::AppContext, std::string>> built;
    auto started = platform::run_on_thread_with_stack(configuration_stack_bytes, [&built] {
        try {
            built.emplace(build_app_context(config::embedded_page()));
        } catch (const std::exception& error) {
            built.emplace(std::unexpected(std::string(error.what())));
        }
    });
    if (!started) {
        fatal("unable to create thread with 8MiB stack: " + started.error());
    }
    if (!built || !*built) {
        std::cerr << "failed to build the generated application configuration during its creation: "
                  << (built ? built->error() : std::string("no result")) << '\n';
        std::cerr.flush();
        std::exit(101);
    }
    return std::move(**built);
}

/// The IPC call handler with its two worker threads, which live as long as the process.
std::shared_ptr<IpcHandler> start_command_workers() {
    try {
        return std::make_shared<IpcHandler>(system_command_environment());
    } catch (const std::system_error& error) {
        fatal(std::string("cannot start the command threads: ") + error.what());
    }
}

} // namespace

void run() {
    auto builder = shell::Builder::default_builder();
    builder.facility(shell::autostart_facility({"--autostarted"}));
    builder.facility(shell::notification_facility([] { return desktop_notifier(default_window_icon()); }));
    const std::shared_ptr<IpcHandler> commands = start_command_workers();
    builder.invoke_handler([commands](shell::Call call) { return commands->handle_invoke(std::move(call)); });
    builder.on_window_event(
        [](shell::Window& window, shell::WindowEvent& event) { handle_window_event(window, event); });
    builder.setup([commands](const shell::AppHandle& app) {
        SetupEnvironment environment = SetupEnvironment::system();
        environment.run_tray_rescan = [commands](std::function<void()> task) {
            commands->post_rescan(std::move(task));
        };
        return setup_app(app, environment);
    });
    builder.tray_wait(tray_wait_limit());
    // One copy per user: a second start (a manual one after the log-on one) shows the running copy's window.
    builder.on_second_start([](const shell::AppHandle& app) { show_main_window(app); });

    shell::AppContext context = build_configuration();

    auto application = shell::build_application(std::move(builder), std::move(context));
    if (!application) {
        if (application.error().kind == shell::BuildFailure::Kind::handed_over) {
            std::cerr << application.error().text << '\n';
            std::cerr.flush();
            std::exit(0);
        }
        if (application.error().kind == shell::BuildFailure::Kind::no_display) {
            std::cerr << "cannot open the display: " << application.error().text << '\n';
            std::cerr.flush();
            std::exit(1);
        }
        fatal("error while running the application: " + application.error().text);
    }
    (*application)->run();
    std::unreachable();
}

} // namespace velmora
