/*
 * Provides test doubles for the shell interfaces, each recording what the program asks of it and
 * returning answers the test sets. FakeWindow keeps settable answers and a list of calls, and
 * FakeShell looks it up by its label. FakeShell collects emitted events, tray tooltips and exit
 * requests under one mutex, and its FakeTrayIcon writes tooltips back into the shell's lists.
 * attach must run before build_tray_icon, because the icon copies the attached handle. reset drops
 * the icon and the handle again. FakeNotifier records each notification and can be told to fail.
 */
#pragma once

#include "shell/app_handle.h"
#include "shell/shell.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

/// A window whose answers the test chooses and whose calls it records.
class FakeWindow final : public shell::Window {
public:
    // The default label matches the one FakeShell::window asks for when returning main_window.
    explicit FakeWindow(std::string label = "main") : m_label(std::move(label)) {}

    // Starts hidden; show and hide change it, so later is_visible calls report what the program
    // did to the window.
    std::expected<bool, std::string> visible_answer = false;
    // Default monitor of 1920x1080 at the origin and a window of 380x500, so positioning code has
    // concrete numbers to work from.
    std::expected<std::optional<shell::MonitorArea>, std::string> monitor_answer =
        std::optional<shell::MonitorArea>(shell::MonitorArea{{0, 0}, {1920, 1080}});
    std::expected<shell::PhysicalSize, std::string> size_answer = shell::PhysicalSize{380, 500};
    /// Every call made, in order: "hide", "show", "focus", "position x,y".
    std::vector<std::string> calls;

    std::string label() const override { return m_label; }
    std::expected<bool, std::string> is_visible() override { return visible_answer; }
    shell::Status hide() override {
        calls.emplace_back("hide");
        // Tests whether the expected holds a value, not whether it is true, so an error the test
        // set stays in place across a hide.
        if (visible_answer) {
            visible_answer = false;
        }
        return {};
    }
    shell::Status show() override {
        calls.emplace_back("show");
        visible_answer = true;
        return {};
    }
    shell::Status set_focus() override {
        calls.emplace_back("focus");
        return {};
    }
    std::expected<std::optional<shell::MonitorArea>, std::string> primary_monitor() override { return monitor_answer; }
    std::expected<shell::PhysicalSize, std::string> outer_size() override { return size_answer; }
    shell::Status set_position(shell::PhysicalPosition position) override {
        // Coordinates are written as decimals, e.g. a position of {10, 20} is recorded as
        // "position 10,20".
        calls.push_back("position " + std::to_string(position.x) + "," + std::to_string(position.y));
        return {};
    }

private:
    std::string m_label;
};

/// One event sent through the shell: `label` is empty for an event sent to every listener.
struct EmittedEvent {
    std::string label;
    std::string event;
    std::string payload;
    // Defaulted equality compares label, event and payload, so tests can compare whole event lists
    // directly.
    bool operator==(const EmittedEvent&) const = default;
};

/// A shell that records what the program asks of it. Thread-safe where the real one is.
class FakeShell final : public shell::Shell {
public:
    /// The tray icon built through this shell, recording its tooltips.
    class FakeTrayIcon final : public shell::TrayIcon {
    public:
        // Keeps a reference to the shell, so the icon must not outlive it; the application handle
        // is held by value.
        FakeTrayIcon(FakeShell& shell, shell::TrayIconDescription description, shell::AppHandle app)
            : m_shell(shell), m_description(std::move(description)), m_app(std::move(app)) {}

        std::string id() const override { return m_description.id; }
        const shell::AppHandle& app() const override { return m_app; }
        shell::Status set_tooltip(std::string text) override {
            // Takes the shell's mutex because tooltips are stored in the shell's list, where
            // tooltips() reads them.
            std::lock_guard lock(m_shell.m_mutex);
            m_shell.m_tooltips.push_back(std::move(text));
            return {};
        }
        [[nodiscard]] const shell::TrayIconDescription& description() const { return m_description; }

    private:
        FakeShell& m_shell;
        shell::TrayIconDescription m_description;
        shell::AppHandle m_app;
    };

    std::shared_ptr<FakeWindow> main_window = std::make_shared<FakeWindow>("main");
    /// When set, `build_tray_icon` fails with this text.
    std::optional<std::string> tray_failure;
    std::filesystem::path data_dir;

    /// The application handle whose shell this is; the tray icon hands it to its menu handler.
    void attach(shell::AppHandle app) { m_app.emplace(std::move(app)); }
    /// Drops the handle and the tray icon, which refer back to this shell, so that the test frees them.
    void reset() {
        // Clearing both under the lock means a concurrent tray() or tray_icon() sees either the
        // old icon or none.
        std::lock_guard lock(m_mutex);
        m_tray.reset();
        m_app.reset();
    }

    shell::Status emit_to(std::string_view label, std::string_view event, std::string payload) override {
        std::lock_guard lock(m_mutex);
        // emit_all records an empty label, so an event sent to an empty label cannot be told apart
        // from a broadcast.
        m_events.push_back({std::string(label), std::string(event), std::move(payload)});
        return {};
    }
    shell::Status emit_all(std::string_view event, std::string payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({"", std::string(event), std::move(payload)});
        return {};
    }
    std::shared_ptr<shell::Window> window(std::string_view label) override {
        // Only the main window can be found; any other label, or a null main_window, gives
        // nullptr.
        return main_window && main_window->label() == label ? main_window : nullptr;
    }
    shell::Status build_tray_icon(shell::TrayIconDescription description) override {
        // The failure is checked first, so a failing build leaves any earlier icon in place.
        if (tray_failure) {
            return std::unexpected(*tray_failure);
        }
        // value() throws std::bad_optional_access when attach has not run or reset has cleared the
        // handle. The icon is built outside the lock and then replaces any earlier one.
        auto icon = std::make_shared<FakeTrayIcon>(*this, std::move(description), m_app.value());
        std::lock_guard lock(m_mutex);
        m_tray = std::move(icon);
        return {};
    }
    std::shared_ptr<shell::TrayIcon> tray_icon(std::string_view id) override {
        std::lock_guard lock(m_mutex);
        return m_tray && m_tray->id() == id ? m_tray : nullptr;
    }
    std::expected<std::filesystem::path, std::string> app_data_dir() override { return data_dir; }
    shell::RgbaIcon default_window_icon() override {
        // A 16x16 RGBA image needs 16*16*4 = 1024 bytes, all filled with 0x20.
        return shell::RgbaIcon{std::vector<std::uint8_t>(16 * 16 * 4, 0x20), 16, 16};
    }
    shell::Status request_exit(int code) override {
        std::lock_guard lock(m_mutex);
        // Only records the code; nothing exits, so the test can check which codes were asked for.
        m_exit_requests.push_back(code);
        return {};
    }
    // std::_Exit ends the process at once, without running destructors or atexit handlers.
    [[noreturn]] void exit_now(int code) override { std::_Exit(code); }

    [[nodiscard]] std::vector<EmittedEvent> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    [[nodiscard]] std::vector<std::string> tooltips() const {
        std::lock_guard lock(m_mutex);
        return m_tooltips;
    }
    [[nodiscard]] std::vector<int> exit_requests() const {
        std::lock_guard lock(m_mutex);
        return m_exit_requests;
    }
    // Returns shared ownership, so a test can keep inspecting the icon's description after reset.
    [[nodiscard]] std::shared_ptr<FakeTrayIcon> tray() const {
        std::lock_guard lock(m_mutex);
        return m_tray;
    }

private:
    // Guards the recorded lists and m_tray; the tray icon locks it too when adding tooltips.
    mutable std::mutex m_mutex;
    std::optional<shell::AppHandle> m_app;
    std::vector<EmittedEvent> m_events;
    std::vector<std::string> m_tooltips;
    std::vector<int> m_exit_requests;
    std::shared_ptr<FakeTrayIcon> m_tray;
};

/// A notifier that records what it shows, and fails when told to.
class FakeNotifier final : public shell::Notifier {
public:
    struct Shown {
        std::string title;
        std::string body;
        bool operator==(const Shown&) const = default;
    };

    bool fail = false;

    // The call is recorded before the failure check, so a failed notification still appears in
    // shown().
    shell::Status show(std::string_view title, std::string_view body) override {
        std::lock_guard lock(m_mutex);
        m_shown.push_back({std::string(title), std::string(body)});
        if (fail) {
            return std::unexpected(std::string("no notification service"));
        }
        return {};
    }
    [[nodiscard]] std::vector<Shown> shown() const {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Shown> m_shown;
};

} // namespace velmora::test
