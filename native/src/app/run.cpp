#include "app/run.h"

#include "app/ipc_handler.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "platform/thread.h"
#include "shell/builder.h"
#include "shell/qt/desktop_notifier.h"
#include "shell/qt/qt_application.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>

namespace velmora {
namespace {

constexpr std::size_t configuration_stack_bytes = 8 * 1024 * 1024;
constexpr std::uint32_t window_icon_side = 16;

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

} // namespace

void run() {
    auto builder = shell::Builder::default_builder();
    builder.facility(shell::autostart_facility({"--autostarted"}));
    builder.facility(shell::notification_facility([] { return desktop_notifier(default_window_icon()); }));
    builder.invoke_handler([](shell::Call call) { return handle_invoke(std::move(call)); });
    builder.on_window_event(
        [](shell::Window& window, shell::WindowEvent& event) { handle_window_event(window, event); });
    builder.setup([](const shell::AppHandle& app) { return setup_app(app); });

    shell::AppContext context = build_configuration();

    auto application = shell::build_application(std::move(builder), std::move(context));
    if (!application) {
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
