#include "shell/qt/hidden_frames.h"

#include <QChildEvent>
#include <QEvent>
#include <QQuickWidget>
#include <QWebEngineView>

namespace velmora::shell {

HiddenFrames::HiddenFrames(QWebEngineView* view) : QObject(view) {
    // The engine replaces the view's Qt Quick widget when the page gets a new renderer.
    view->installEventFilter(this);
    for (QObject* child : view->children()) {
        watch(child);
    }
}

void HiddenFrames::watch(QObject* child) {
    if (auto* quick = qobject_cast<QQuickWidget*>(child)) {
        quick->removeEventFilter(this);
        quick->installEventFilter(this);
    }
}

bool HiddenFrames::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        watch(static_cast<QChildEvent*>(event)->child());
        return false;
    }
    // A Qt Quick widget asked to draw starts a short timer and renders when it fires, unless it is hidden.
    if (event->type() == QEvent::Timer) {
        if (auto* quick = qobject_cast<QQuickWidget*>(watched); quick != nullptr && !quick->isVisible()) {
            [[maybe_unused]] const QImage unused = quick->grabFramebuffer();
        }
    }
    return false;
}

} // namespace velmora::shell
