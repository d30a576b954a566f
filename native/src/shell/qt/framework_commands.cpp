/*
 * Implements the built-in commands the page can call by group and name: application information,
 * events, window queries and actions, start at log-on, and notifications. run_framework_command
 * looks up the handler under "group|name" in a table built once, decodes the arguments as a JSON
 * object, and runs the handler with the command's scope. Each handler answers with JSON text or an
 * error text. Window handlers look up the window's widget anew on each call and fail when it is
 * gone. Positions and sizes are converted to physical pixels through a screen's geometry.
 */
#include "shell/qt/framework_commands.h"

#include "json/json_text.h"
#include "json/json_writer.h"
#include "shell/qt/ipc_bridge.h"
#include "shell/qt/main_window.h"
#include "shell/screen_mapping.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWindow>

#include <simdjson.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace velmora::shell {
namespace {

using simdjson::dom::element;

/// The decoded arguments of one command.
class Arguments {
public:
    // The parser lives on the heap so that the root element, which points into the parser's
    // document, stays valid when Arguments is moved out of this function.
    static std::expected<Arguments, std::string> parse(std::string_view text) {
        Arguments arguments;
        arguments.m_parser = std::make_unique<simdjson::dom::parser>();
        // Invalid JSON and any non-object top level, such as an array or a number, fail with the
        // same text.
        if (json::parse_json_text(*arguments.m_parser, text).get(arguments.m_root) != simdjson::SUCCESS ||
            !arguments.m_root.is_object()) {
            return std::unexpected(std::string("the arguments are not a JSON object"));
        }
        return arguments;
    }

    [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const {
        std::string_view value;
        // A member that is absent and one that is not a string give the same "missing" error, so
        // {"title": 5} is reported as a missing title.
        if (m_root[key].get(value) != simdjson::SUCCESS) {
            return std::unexpected("missing required text argument `" + std::string(key) + "`");
        }
        return std::string(value);
    }
    [[nodiscard]] std::expected<std::int64_t, std::string> integer(std::string_view key) const {
        element value;
        if (m_root[key].get(value) != simdjson::SUCCESS) {
            return std::unexpected("missing required number argument `" + std::string(key) + "`");
        }
        std::int64_t whole = 0;
        double number = 0;
        // Integers are taken as they are. Otherwise a finite number below 1e15 in magnitude is
        // rounded half away from zero: 12.5 becomes 13 and -2.5 becomes -3. A value like 1e20, or
        // a string, is "not a number".
        if (value.get(whole) == simdjson::SUCCESS) {
            return whole;
        }
        if (value.get(number) == simdjson::SUCCESS && std::isfinite(number) && std::abs(number) < 1e15) {
            return static_cast<std::int64_t>(std::llround(number));
        }
        return std::unexpected("argument `" + std::string(key) + "` is not a number");
    }
    /// The member as JSON text; "null" when absent.
    [[nodiscard]] std::string json(std::string_view key) const {
        element value;
        if (m_root[key].get(value) != simdjson::SUCCESS) {
            return "null";
        }
        // The member is re-serialized without whitespace, so {"payload": { "a" : 1 }} passes on
        // {"a":1}.
        return simdjson::minify(value);
    }

private:
    std::unique_ptr<simdjson::dom::parser> m_parser;
    element m_root;
};

using Handler = std::function<Answer(const Arguments&, const CommandScope&)>;

std::string json_text(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

std::string json_bool(bool flag) {
    return flag ? "true" : "false";
}

// A successful command answers with JSON null.
Answer from_status(const Status& status) {
    if (!status) {
        return std::unexpected(status.error());
    }
    return std::string("null");
}

/// Event names the page may use: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name) {
    // An empty name is refused before any character is checked.
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '/' || c == ':' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::expected<std::string, std::string> event_name(const Arguments& arguments) {
    auto name = arguments.text("event");
    // A missing or non-text event keeps the error from text(); only a name that is present is
    // checked.
    if (name && !valid_event_name(*name)) {
        return std::unexpected("invalid event name `" + *name + "`: only letters, digits, -, /, : and _ are allowed");
    }
    return name;
}

ScreenGeometry geometry_of(const QScreen& screen) {
    // Qt's logical screen rectangle supplies every coordinate of the geometry, and the device
    // pixel ratio supplies its scale.
    const QRect area = screen.geometry();
    return ScreenGeometry{
        area.x(), area.y(), area.width(), area.height(), area.x(), area.y(), screen.devicePixelRatio()};
}

std::expected<MainWindow*, std::string> widget_of(const CommandScope& scope) {
    // The window can outlive its widget, so every window handler checks for it on each call.
    MainWindow* widget = scope.window.widget();
    if (widget == nullptr) {
        return std::unexpected(std::string("the window no longer exists"));
    }
    return widget;
}

ScreenGeometry screen_of(const MainWindow& widget) {
    const QScreen* screen = widget.screen();
    // A widget that is on no screen gets a default geometry for the conversions.
    return screen != nullptr ? geometry_of(*screen) : ScreenGeometry{};
}

std::string position_json(PhysicalPosition position) {
    json::Writer out;
    out.begin_object();
    out.member("x", std::int64_t{position.x});
    out.member("y", std::int64_t{position.y});
    out.end_object();
    return out.take();
}

std::string size_json(PhysicalSize size) {
    json::Writer out;
    out.begin_object();
    out.member("width", std::int64_t{size.width});
    out.member("height", std::int64_t{size.height});
    out.end_object();
    return out.take();
}

std::string monitor_json(const QScreen* screen) {
    if (screen == nullptr) {
        // No screen is answered with JSON null, which also covers a missing primary screen.
        return "null";
    }
    const ScreenGeometry geometry = geometry_of(*screen);
    json::Writer out;
    out.begin_object();
    out.member("name", screen->name().toStdString());
    out.key("size");
    // Size and position are nested objects, built separately and written in as raw JSON text.
    out.raw(size_json(physical_size(geometry)));
    out.key("position");
    out.raw(position_json(PhysicalPosition{geometry.physical_x, geometry.physical_y}));
    out.member("scale_factor", geometry.device_pixel_ratio);
    out.end_object();
    return out.take();
}

/// A query of the window's widget answering a JSON text.
Handler widget_query(std::function<std::string(MainWindow&)> query) {
    // The query is moved into the handler and runs only after the widget has been found.
    return [query = std::move(query)](const Arguments&, const CommandScope& scope) -> Answer {
        auto widget = widget_of(scope);
        if (!widget) {
            return std::unexpected(widget.error());
        }
        return query(**widget);
    };
}

/// A command of the window's widget.
Handler widget_command(std::function<Status(MainWindow&)> command) {
    return [command = std::move(command)](const Arguments&, const CommandScope& scope) -> Answer {
        auto widget = widget_of(scope);
        if (!widget) {
            return std::unexpected(widget.error());
        }
        // The command's Status becomes JSON null on success or its error text on failure.
        return from_status(command(**widget));
    };
}

bool is_resizable(const QWidget& widget) {
    // Equal minimum and maximum sizes mean a fixed size, which this table reports as neither
    // resizable nor maximizable.
    return widget.minimumSize() != widget.maximumSize();
}

const std::map<std::string, Handler, std::less<>>& handlers() {
    // Built once on first use, with keys of the form "group|name" such as "window|title".
    static const std::map<std::string, Handler, std::less<>> table{
        // Application information.
        {"app|name",
         [](const Arguments&, const CommandScope& scope) -> Answer {
             return json_text(scope.context.package.product_name);
         }},
        {"app|version",
         [](const Arguments&, const CommandScope& scope) -> Answer {
             return json_text(scope.context.package.version.text());
         }},
        {"app|identifier",
         [](const Arguments&, const CommandScope& scope) -> Answer { return json_text(scope.context.identifier); }},
        {"app|framework_version",
         [](const Arguments&, const CommandScope&) -> Answer { return json_text(std::string("Qt ") + qVersion()); }},
        // The program runs from its build folder or an installed executable, never from a bundle.
        {"app|bundle_type", [](const Arguments&, const CommandScope&) -> Answer { return std::string("null"); }},
        {"app|supports_multiple_windows",
         [](const Arguments&, const CommandScope&) -> Answer { return std::string("false"); }},

        // Events.
        {"event|emit",
         [](const Arguments& arguments, const CommandScope& scope) -> Answer {
             auto name = event_name(arguments);
             if (!name) {
                 return std::unexpected(name.error());
             }
             // An absent payload is sent as JSON null.
             return from_status(scope.app.emit_all(*name, arguments.json("payload")));
         }},
        {"event|emit_to",
         [](const Arguments& arguments, const CommandScope& scope) -> Answer {
             auto name = event_name(arguments);
             auto target = arguments.text("target");
             if (!name || !target) {
                 // When both arguments are bad, the event name's error is the one reported.
                 return std::unexpected(!name ? name.error() : target.error());
             }
             return from_status(scope.app.emit_to(*target, *name, arguments.json("payload")));
         }},
        {"event|listen",
         [](const Arguments& arguments, const CommandScope& scope) -> Answer {
             auto name = event_name(arguments);
             if (!name) {
                 return std::unexpected(name.error());
             }
             // Answers with the new listener's id as a JSON number, the same value event|unlisten
             // takes back.
             return std::to_string(scope.bridge.add_listener(std::move(*name)));
         }},
        {"event|unlisten",
         [](const Arguments& arguments, const CommandScope& scope) -> Answer {
             auto id = arguments.integer("id");
             if (!id) {
                 return std::unexpected(id.error());
             }
             // The id is narrowed to the int the bridge takes.
             scope.bridge.remove_listener(static_cast<int>(*id));
             return std::string("null");
         }},

        // Window queries.
        {"window|get_all_windows",
         [](const Arguments&, const CommandScope& scope) -> Answer {
             json::Writer out;
             out.begin_array();
             // Lists the labels of the configured windows, not of the windows that currently
             // exist.
             for (const WindowConfig& window : scope.context.windows) {
                 out.value(window.label);
             }
             out.end_array();
             return out.take();
         }},
        {"window|title", widget_query([](MainWindow& w) { return json_text(w.windowTitle().toStdString()); })},
        {"window|theme", widget_query([](MainWindow& w) {
             // A window background with lightness under 128 on the 0 to 255 scale reads as dark:
             // 40 gives "dark" and 200 gives "light".
             return json_text(w.palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light");
         })},
        {"window|scale_factor", widget_query([](MainWindow& w) {
             std::string out;
             // The ratio may be fractional, such as 1.25, so it is written as a JSON double.
             json::append_double(out, w.devicePixelRatioF());
             return out;
         })},
        {"window|inner_position", widget_query([](MainWindow& w) {
             // geometry() leaves out the frame and frameGeometry() includes it. Both are converted
             // from logical to physical pixels with the window's screen.
             const QPoint corner = w.geometry().topLeft();
             return position_json(physical_point(LogicalPoint{corner.x(), corner.y()}, screen_of(w)));
         })},
        {"window|outer_position", widget_query([](MainWindow& w) {
             const QPoint corner = w.frameGeometry().topLeft();
             return position_json(physical_point(LogicalPoint{corner.x(), corner.y()}, screen_of(w)));
         })},
        {"window|inner_size",
         widget_query([](MainWindow& w) { return size_json(physical_size(w.width(), w.height(), screen_of(w))); })},
        {"window|outer_size", widget_query([](MainWindow& w) {
             const QSize frame = w.frameGeometry().size();
             return size_json(physical_size(frame.width(), frame.height(), screen_of(w)));
         })},
        {"window|current_monitor", widget_query([](MainWindow& w) { return monitor_json(w.screen()); })},
        {"window|primary_monitor",
         widget_query([](MainWindow&) { return monitor_json(QGuiApplication::primaryScreen()); })},
        {"window|available_monitors", widget_query([](MainWindow&) {
             std::string out = "[";
             for (const QScreen* screen : QGuiApplication::screens()) {
                 // A comma goes before every entry but the first; until one is added, the string
                 // holds only "[".
                 if (out.size() > 1) {
                     out += ',';
                 }
                 out += monitor_json(screen);
             }
             return out + "]";
         })},
        {"window|cursor_position", widget_query([](MainWindow&) {
             const QPoint cursor = QCursor::pos();
             // The cursor may be on no screen. The primary screen's geometry is then used, or a
             // default geometry when there is no screen at all.
             const QScreen* screen = QGuiApplication::screenAt(cursor);
             if (screen == nullptr) {
                 screen = QGuiApplication::primaryScreen();
             }
             const ScreenGeometry geometry = screen != nullptr ? geometry_of(*screen) : ScreenGeometry{};
             return position_json(physical_point(LogicalPoint{cursor.x(), cursor.y()}, geometry));
         })},
        {"window|is_visible", widget_query([](MainWindow& w) { return json_bool(w.isVisible()); })},
        {"window|is_focused", widget_query([](MainWindow& w) { return json_bool(w.isActiveWindow()); })},
        {"window|is_maximized", widget_query([](MainWindow& w) { return json_bool(w.isMaximized()); })},
        {"window|is_minimized", widget_query([](MainWindow& w) { return json_bool(w.isMinimized()); })},
        {"window|is_fullscreen", widget_query([](MainWindow& w) { return json_bool(w.isFullScreen()); })},
        {"window|is_decorated",
         widget_query([](MainWindow& w) { return json_bool(!w.windowFlags().testFlag(Qt::FramelessWindowHint)); })},
        {"window|is_resizable", widget_query([](MainWindow& w) { return json_bool(is_resizable(w)); })},
        {"window|is_maximizable", widget_query([](MainWindow& w) { return json_bool(is_resizable(w)); })},
        {"window|is_minimizable", widget_query([](MainWindow&) { return json_bool(true); })},
        {"window|is_closable", widget_query([](MainWindow&) { return json_bool(true); })},
        {"window|is_always_on_top",
         widget_query([](MainWindow& w) { return json_bool(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint)); })},
        // A window that cannot be resized keeps its size.
        {"window|toggle_maximize", widget_command([](MainWindow& w) -> Status {
             if (is_resizable(w)) {
                 w.isMaximized() ? w.showNormal() : w.showMaximized();
             }
             return {};
         })},

        // Window commands.
        {"window|hide",
         [](const Arguments&, const CommandScope& scope) -> Answer { return from_status(scope.window.hide()); }},
        {"window|show",
         [](const Arguments&, const CommandScope& scope) -> Answer { return from_status(scope.window.show()); }},
        {"window|set_focus",
         [](const Arguments&, const CommandScope& scope) -> Answer { return from_status(scope.window.set_focus()); }},
        // Goes through the window's close request, which the program may turn into hiding.
        {"window|close", widget_command([](MainWindow& w) -> Status {
             w.close();
             return {};
         })},
        {"window|set_position",
         [](const Arguments& arguments, const CommandScope& scope) -> Answer {
             auto x = arguments.integer("x");
             auto y = arguments.integer("y");
             // When both coordinates are bad, the error for x is reported.
             if (!x || !y) {
                 return std::unexpected(!x ? x.error() : y.error());
             }
             // physical_position_from may refuse the pair, and its error text is then the answer.
             auto position = physical_position_from(*x, *y);
             if (!position) {
                 return std::unexpected(position.error());
             }
             return from_status(scope.window.set_position(*position));
         }},
        {"window|start_dragging", widget_command([](MainWindow& w) -> Status {
             QWindow* handle = w.windowHandle();
             // Fails when the window has no native handle yet or the platform refuses a system
             // move.
             if (handle == nullptr || !handle->startSystemMove()) {
                 return std::unexpected(std::string("the window manager cannot move the window now"));
             }
             return {};
         })},

        // Start at log-on.
        {"autostart|enable",
         [](const Arguments&, const CommandScope& scope) -> Answer {
             return from_status(scope.app.autostart().enable());
         }},
        {"autostart|disable",
         [](const Arguments&, const CommandScope& scope) -> Answer {
             return from_status(scope.app.autostart().disable());
         }},
        {"autostart|is_enabled",
         [](const Arguments&, const CommandScope& scope) -> Answer {
             // A failure to read the start-at-log-on state is answered as an error, not as false.
             auto enabled = scope.app.autostart().is_enabled();
             if (!enabled) {
                 return std::unexpected(enabled.error());
             }
             return json_bool(*enabled);
         }},

        // Notifications: the desktop shows them without asking.
        {"notification|is_permission_granted",
         [](const Arguments&, const CommandScope&) -> Answer { return std::string("true"); }},
        {"notification|request_permission",
         [](const Arguments&, const CommandScope&) -> Answer { return json_text("granted"); }},
        {"notification|notify",
         [](const Arguments& arguments, const CommandScope& scope) -> Answer {
             auto title = arguments.text("title");
             if (!title) {
                 return std::unexpected(title.error());
             }
             auto body = arguments.text("body");
             // Only the title is required; a missing or non-text body is shown as empty.
             return from_status(scope.app.notifier().show(*title, body ? *body : std::string()));
         }},
    };
    return table;
}

std::string handler_key(FrameworkCommand command) {
    // For group "window" and name "title" the key is "window|title".
    std::string key(command.group);
    key += '|';
    key += command.name;
    return key;
}

} // namespace

bool offers_framework_command(FrameworkCommand command) {
    // Only checks that a handler exists; the arguments are not looked at.
    return handlers().contains(handler_key(command));
}

Answer run_framework_command(FrameworkCommand command, std::string_view arguments, const CommandScope& scope) {
    const std::string key = handler_key(command);
    const auto found = handlers().find(key);
    // An unknown key is reported before the arguments are parsed, for example "plugin:window|foo
    // is not offered by this program".
    if (found == handlers().end()) {
        return std::unexpected("plugin:" + key + " is not offered by this program");
    }
    auto decoded = Arguments::parse(arguments);
    if (!decoded) {
        // Arguments that fail to parse never reach the handler.
        return std::unexpected("invalid args for command plugin:" + key + ": " + decoded.error());
    }
    return found->second(*decoded, scope);
}

} // namespace velmora::shell
