#pragma once

#include "platform/autostart.h"
#include "shell/app_handle.h"
#include "support/fake_shell.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

/// A start-at-log-on facility that records its calls ("enable", "disable") and fails them when told to.
class RecordingAutostart final : public platform::Autostart {
public:
    bool fail = false;

    std::expected<void, std::string> enable() override { return record("enable"); }
    std::expected<void, std::string> disable() override { return record("disable"); }

    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::expected<void, std::string> record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        if (fail) {
            return std::unexpected(std::string("no autostart folder"));
        }
        return {};
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

/// A shell that does nothing and answers "nothing there", for tests that override the one call they study.
class StubShell : public shell::Shell {
public:
    shell::Status emit_to(std::string_view, std::string_view, std::string) override { return {}; }
    shell::Status emit_all(std::string_view, std::string) override { return {}; }
    std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
    shell::Status build_tray_icon(shell::TrayIconDescription) override { return {}; }
    std::shared_ptr<shell::TrayIcon> tray_icon(std::string_view) override { return nullptr; }
    std::expected<std::filesystem::path, std::string> app_data_dir() override { return {}; }
    shell::RgbaIcon default_window_icon() override { return {}; }
    shell::Status request_exit(int) override { return {}; }
    [[noreturn]] void exit_now(int code) override { std::_Exit(code); }
};

/// An application handle on `shell`, every other part headless.
inline shell::AppHandle app_on(std::shared_ptr<shell::Shell> shell) {
    return shell::AppHandle(shell::AppParts{nullptr, nullptr, nullptr, std::move(shell), nullptr});
}

/// An application on a `FakeShell`, with its own state registry and a recording start-at-log-on facility. The
/// shell is attached on construction and reset on destruction, which frees the handle and the tray icon.
struct FakeApp {
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<RecordingAutostart> autostart = std::make_shared<RecordingAutostart>();
    std::shared_ptr<shell::StateRegistry> states = std::make_shared<shell::StateRegistry>();
    shell::AppHandle app{shell::AppParts{states, autostart, nullptr, shell, nullptr}};

    FakeApp() { shell->attach(app); }
    ~FakeApp() { shell->reset(); }
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;
};

} // namespace velmora::test
