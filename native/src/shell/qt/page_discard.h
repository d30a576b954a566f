#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QWebEnginePage;
class QWidget;

namespace velmora::shell {

/// Gives the web engine's memory back while a window stays hidden: once `window` has been hidden for `delay` (since
/// start-up, for a window created hidden), its `page` is discarded, which ends the page's renderer process. Showing
/// the window makes the page visible, which the engine answers by reloading it; the reloaded page asks for all its
/// figures again, so nothing it missed while discarded is lost. A hidden page that is not discarded still receives
/// events and answers. Main thread only.
class PageDiscard final : public QObject {
    Q_OBJECT
public:
    PageDiscard(QWidget* window, QWebEnginePage* page, std::chrono::milliseconds delay);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void discard_if_hidden();

    QWidget* m_window;
    QWebEnginePage* m_page;
    QTimer m_timer;
};

} // namespace velmora::shell
