#pragma once

#include "shell/app_context.h"
#include "shell/shell.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

class QWebEngineView;

namespace velmora::shell {

/// A top-level window of the configuration holding one web view. Its close requests, activation changes, moves
/// and resizes are handed to `on_event`, which may cancel a close. A deactivation while `focus_grabbed` says a
/// grab holds the focus (the window manager moving the window, a popup) is no focus loss: the focus comes back.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    MainWindow(const WindowConfig& config, const RgbaIcon& icon, std::function<void(WindowEvent&)> on_event,
               std::function<bool()> focus_grabbed);

    [[nodiscard]] QWebEngineView* view() const { return m_view; }

protected:
    bool event(QEvent* event) override;

private:
    QWebEngineView* m_view;
    std::function<void(WindowEvent&)> m_on_event;
    std::function<bool()> m_focus_grabbed;
};

/// The framework's window on a `MainWindow`: queries and commands in physical pixels. Main thread only.
class QtWindow final : public Window {
public:
    QtWindow(std::string label, MainWindow* widget) : m_label(std::move(label)), m_widget(widget) {}

    std::string label() const override { return m_label; }
    std::expected<bool, std::string> is_visible() override;
    Status hide() override;
    Status show() override;
    Status set_focus() override;
    std::expected<std::optional<MonitorArea>, std::string> primary_monitor() override;
    std::expected<PhysicalSize, std::string> outer_size() override;
    Status set_position(PhysicalPosition position) override;

    [[nodiscard]] MainWindow* widget() const { return m_widget; }

private:
    std::string m_label;
    QPointer<MainWindow> m_widget;
};

/// Converts a Qt icon image.
[[nodiscard]] QIcon icon_from_rgba(const RgbaIcon& icon);

} // namespace velmora::shell
