/*
 * Implementations of `Shell` and `Notifier` for running without a desktop. `HeadlessShell` accepts
 * events and drops them, finds no window or tray icon, and fails tray building and exit requests,
 * yet still resolves the data folder through the platform. `NoNotifier` fails every notification.
 * Neither holds any state.
 */
#include "shell/shell.h"

#include "platform/dirs.h"

#include <cstdlib>

namespace velmora::shell {
namespace {

class HeadlessShell final : public Shell {
public:
    // Emits succeed without being delivered, so callers that send to the page don't fail in
    // headless runs.
    Status emit_to(std::string_view, std::string_view, std::string) override { return {}; }
    Status emit_all(std::string_view, std::string) override { return {}; }
    std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
    Status build_tray_icon(TrayIconDescription) override {
        return std::unexpected(std::string("no tray without a desktop"));
    }
    std::shared_ptr<TrayIcon> tray_icon(std::string_view) override { return nullptr; }
    std::expected<std::filesystem::path, std::string> app_data_dir() override { return platform::app_data_folder(); }
    RgbaIcon default_window_icon() override { return {}; }
    // With no loop, an exit can only be forced through `exit_now`. `std::exit` runs static
    // destructors and atexit handlers but does not unwind the stack.
    Status request_exit(int) override { return std::unexpected(std::string("no event loop to exit")); }
    [[noreturn]] void exit_now(int code) override { std::exit(code); }
};

class NoNotifier final : public Notifier {
public:
    Status show(std::string_view, std::string_view) override {
        return std::unexpected(std::string("no notification service"));
    }
};

} // namespace

std::shared_ptr<Shell> headless_shell() {
    return std::make_shared<HeadlessShell>();
}

std::shared_ptr<Notifier> no_notifier() {
    return std::make_shared<NoNotifier>();
}

} // namespace velmora::shell
