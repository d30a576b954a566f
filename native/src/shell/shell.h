#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

class AppHandle;

/// Success, or the failing operation's own text.
using Status = std::expected<void, std::string>;

/// A size in physical (device) pixels.
struct PhysicalSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

/// A position in physical pixels, from the top-left corner of the primary monitor.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

/// A monitor's area in physical pixels: its top-left corner, from the primary monitor's top-left corner, and its size.
struct MonitorArea {
    PhysicalPosition origin;
    PhysicalSize size;
    bool operator==(const MonitorArea&) const = default;
};

/// An image as raw pixels, row by row from the top, 4 bytes a pixel: red, green, blue, alpha.
struct RgbaIcon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// A window of the application, looked up by its label. Every operation runs on the main thread only.
class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string label() const = 0;
    [[nodiscard]] virtual std::expected<bool, std::string> is_visible() = 0;
    virtual Status hide() = 0;
    virtual Status show() = 0;
    virtual Status set_focus() = 0;
    /// The primary monitor's area; no value when the desktop names no monitor.
    [[nodiscard]] virtual std::expected<std::optional<MonitorArea>, std::string> primary_monitor() = 0;
    /// The window's size with its frame, if any.
    [[nodiscard]] virtual std::expected<PhysicalSize, std::string> outer_size() = 0;
    virtual Status set_position(PhysicalPosition position) = 0;
};

/// One event of a window, handed to every window-event handler in registration order.
class WindowEvent {
public:
    enum class Kind { close_requested, focus_gained, focus_lost, other };

    explicit WindowEvent(Kind kind) : m_kind(kind) {}

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// Inside a close request: keeps the window alive. No effect on other events.
    void prevent_close() {
        if (m_kind == Kind::close_requested) {
            m_close_prevented = true;
        }
    }
    [[nodiscard]] bool close_prevented() const { return m_close_prevented; }

private:
    Kind m_kind;
    bool m_close_prevented = false;
};

/// Handles one event of one window on the main thread.
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

/// A mouse event on the tray icon.
struct TrayEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, right, middle };
    enum class ButtonState { up, down };

    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState button_state = ButtonState::up;
};

/// The choice of one item of the tray icon's menu.
struct MenuEvent {
    std::string id;
};

/// One entry of a menu: an item with an id and a label, or a separator.
struct MenuEntry {
    std::string id;
    std::string label;
    bool separator = false;
};

class TrayIcon;

/// Everything the framework needs to build the tray icon.
struct TrayIconDescription {
    std::string id;
    RgbaIcon icon;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    bool menu_on_left_click = true;
    /// Called on the main thread when a menu item is chosen.
    std::function<void(const AppHandle& app, const MenuEvent& event)> on_menu_event;
    /// Called on the main thread for every mouse event of the icon.
    std::function<void(TrayIcon& icon, const TrayEvent& event)> on_icon_event;
};

/// The tray icon, looked up by id. Usable from any thread: work that needs the main thread is queued to it.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    [[nodiscard]] virtual std::string id() const = 0;
    /// The application the icon belongs to.
    [[nodiscard]] virtual const AppHandle& app() const = 0;
    virtual Status set_tooltip(std::string text) = 0;
};

/// The desktop side of the application: windows, tray, events to the page, exit. Implemented on Qt by the
/// framework; headless and fake forms serve the driver and the tests.
class Shell {
public:
    virtual ~Shell() = default;

    /// Sends `event` with the JSON `payload` to the page of the window labelled `label`. Any thread.
    virtual Status emit_to(std::string_view label, std::string_view event, std::string payload) = 0;
    /// Sends `event` with the JSON `payload` to every listener. Any thread.
    virtual Status emit_all(std::string_view event, std::string payload) = 0;

    /// The window labelled `label`, or null. Main thread only.
    [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    /// Builds the tray icon and keeps it registered under its id for the life of the process. Main thread only.
    virtual Status build_tray_icon(TrayIconDescription description) = 0;
    /// The tray icon registered under `id`, or null. Any thread.
    [[nodiscard]] virtual std::shared_ptr<TrayIcon> tray_icon(std::string_view id) = 0;

    /// The application's per-user data folder (not created here).
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;
    /// The default window icon of the configuration.
    [[nodiscard]] virtual RgbaIcon default_window_icon() = 0;

    /// Asks the event loop to end with `code`. Any thread.
    virtual Status request_exit(int code) = 0;
    /// Runs the framework's clean-up and ends the process at once with `code`.
    [[noreturn]] virtual void exit_now(int code) = 0;
};

/// The desktop-notification facility.
class Notifier {
public:
    virtual ~Notifier() = default;

    /// Shows a notification with `title` and `body`. Any thread.
    virtual Status show(std::string_view title, std::string_view body) = 0;
};

/// A shell without a desktop: no window, no tray icon, events reach no listener, data in the default folder.
[[nodiscard]] std::shared_ptr<Shell> headless_shell();

/// A notifier that cannot show anything: every notification fails.
[[nodiscard]] std::shared_ptr<Notifier> no_notifier();

} // namespace velmora::shell
