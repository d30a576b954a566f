/*
 * Discards a window's page once the window has stayed hidden for a delay. A single-shot timer is
 * started by hide events and stopped by show events. Its timeout checks visibility, lifecycle
 * state and loading before discarding.
 */
#include "shell/qt/page_discard.h"

#include <QEvent>
#include <QWebEnginePage>
#include <QWidget>

namespace velmora::shell {

PageDiscard::PageDiscard(QWidget* window, QWebEnginePage* page, std::chrono::milliseconds delay)
    : QObject(page), m_window(window), m_page(page) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, &PageDiscard::discard_if_hidden);
    window->installEventFilter(this);
    // A window created hidden sends no Hide event, so its countdown starts here.
    if (!window->isVisible()) {
        m_timer.start();
    }
}

bool PageDiscard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        if (event->type() == QEvent::Hide) {
            m_timer.start();
        } else if (event->type() == QEvent::Show) {
            m_timer.stop();
        }
    }
    return false;
}

void PageDiscard::discard_if_hidden() {
    // The engine refuses to discard a visible page.
    if (m_window->isVisible() || m_page->isVisible() ||
        m_page->lifecycleState() != QWebEnginePage::LifecycleState::Active) {
        return;
    }
    // A page still loading is given another delay.
    if (m_page->isLoading()) {
        // Restarting the single-shot timer checks the page again after another full delay.
        m_timer.start();
        return;
    }
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
}

} // namespace velmora::shell
