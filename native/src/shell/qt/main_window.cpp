/*
 * Builds the top-level widget that hosts one web view and reports its window-system events, and
 * implements the framework's window interface on top of it. QtWindow holds the widget through a
 * QPointer, so each query and command first checks it and returns an error text once the widget is
 * destroyed. Positions and sizes are passed through physical_size and logical_point together with
 * the ScreenGeometry of the screens involved.
 */
#include "shell/qt/main_window.h"

#include "shell/qt/hidden_frames.h"
#include "shell/screen_mapping.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <cmath>
#include <vector>

namespace velmora::shell {
namespace {

// The error text every QtWindow method returns once its widget has been destroyed.
const std::string window_gone = "the window no longer exists";

ScreenGeometry geometry_of(const QScreen& screen) {
    const QRect area = screen.geometry();
    // Qt keeps a screen's top-left corner in device pixels and scales only its extent.
    return ScreenGeometry{
        area.x(), area.y(), area.width(), area.height(), area.x(), area.y(), screen.devicePixelRatio()};
}

} // namespace

QIcon icon_from_rgba(const RgbaIcon& icon) {
    // A 16×16 icon needs 16·16·4 = 1024 bytes. Any other length, or a zero width, gives an empty
    // icon instead of reading past the buffer.
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) {
        return {};
    }
    const QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                       static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
    // The QImage only wraps icon.rgba. copy() gives the pixmap its own pixels, so the icon stays
    // valid after the caller's buffer is gone.
    return QIcon(QPixmap::fromImage(image.copy()));
}

MainWindow::MainWindow(const WindowConfig& config, const RgbaIcon& icon, std::function<void(WindowEvent&)> on_event,
                       std::function<bool()> focus_grabbed)
    : QWidget(nullptr, config.decorations ? Qt::Window : Qt::Window | Qt::FramelessWindowHint),
      m_view(new QWebEngineView(this)), m_on_event(std::move(on_event)), m_focus_grabbed(std::move(focus_grabbed)) {
    setWindowTitle(QString::fromStdString(config.title));
    setWindowIcon(icon_from_rgba(icon));
    // Configured sizes are fractional and are rounded to whole pixels, for example 800.6 to 801.
    const QSize size(static_cast<int>(std::lround(config.width)), static_cast<int>(std::lround(config.height)));
    if (config.resizable) {
        resize(size);
    } else {
        // A fixed size pins both the minimum and the maximum, so the user cannot resize the
        // window.
        setFixedSize(size);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);
    // Parented to the view, so it is destroyed together with the view.
    new HiddenFrames(m_view);
}

bool MainWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Close: {
        WindowEvent window_event(WindowEvent::Kind::close_requested);
        m_on_event(window_event);
        // Ignoring the event and returning without calling QWidget::event keeps the window open.
        if (window_event.close_prevented()) {
            event->ignore();
            return true;
        }
        break;
    }
    case QEvent::WindowActivate: {
        WindowEvent window_event(WindowEvent::Kind::focus_gained);
        m_on_event(window_event);
        break;
    }
    case QEvent::WindowDeactivate: {
        // The callback may be empty, so it is tested before being called.
        if (m_focus_grabbed && m_focus_grabbed()) {
            break;
        }
        WindowEvent window_event(WindowEvent::Kind::focus_lost);
        m_on_event(window_event);
        break;
    }
    // Moves and resizes are reported only as Kind::other. Every case still falls through to
    // QWidget::event.
    case QEvent::Move:
    case QEvent::Resize: {
        WindowEvent window_event(WindowEvent::Kind::other);
        m_on_event(window_event);
        break;
    }
    default: break;
    }
    return QWidget::event(event);
}

std::expected<bool, std::string> QtWindow::is_visible() {
    if (!m_widget) {
        return std::unexpected(window_gone);
    }
    return m_widget->isVisible();
}

Status QtWindow::hide() {
    if (!m_widget) {
        return std::unexpected(window_gone);
    }
    m_widget->hide();
    return {};
}

Status QtWindow::show() {
    if (!m_widget) {
        return std::unexpected(window_gone);
    }
    m_widget->show();
    // Raising after showing brings an already shown window above the others.
    m_widget->raise();
    return {};
}

Status QtWindow::set_focus() {
    if (!m_widget) {
        return std::unexpected(window_gone);
    }
    m_widget->raise();
    m_widget->activateWindow();
    return {};
}

std::expected<std::optional<MonitorArea>, std::string> QtWindow::primary_monitor() {
    if (!m_widget) {
        return std::unexpected(window_gone);
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        // No primary screen is a success with no monitor, not an error.
        return std::optional<MonitorArea>();
    }
    const ScreenGeometry geometry = geometry_of(*screen);
    return std::optional<MonitorArea>(
        MonitorArea{PhysicalPosition{geometry.physical_x, geometry.physical_y}, physical_size(geometry)});
}

std::expected<PhysicalSize, std::string> QtWindow::outer_size() {
    if (!m_widget) {
        return std::unexpected(window_gone);
    }
    const QScreen* screen = m_widget->screen();
    // Without a screen, a default ScreenGeometry is used for the conversion.
    const ScreenGeometry geometry = screen != nullptr ? geometry_of(*screen) : ScreenGeometry{};
    // The frame geometry includes the window-manager decorations, not just the client area.
    const QSize frame = m_widget->frameGeometry().size();
    return physical_size(frame.width(), frame.height(), geometry);
}

Status QtWindow::set_position(PhysicalPosition position) {
    if (!m_widget) {
        return std::unexpected(window_gone);
    }
    std::vector<ScreenGeometry> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(geometry_of(*screen));
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        // An error, because a point cannot be converted without a primary screen.
        return std::unexpected(std::string("the desktop has no screen"));
    }
    // The physical position is converted using every screen's geometry together with the primary
    // screen's, then applied with move().
    const LogicalPoint point = logical_point(position, screens, geometry_of(*primary));
    m_widget->move(point.x, point.y);
    return {};
}

} // namespace velmora::shell
