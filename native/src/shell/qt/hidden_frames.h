#pragma once

#include <QObject>

class QWebEngineView;

namespace velmora::shell {

/// Takes the frames that the web engine draws for `view` while the view is not shown.
///
/// The engine's software compositor hands each frame to the view's Qt Quick widget and completes the frame only
/// when the widget takes it, which the widget does when it renders, and it renders only while shown. A frame drawn
/// while the window is hidden (the first ones at start-up, before the window was ever shown) therefore stays
/// pending, and the engine's display compositor keeps waking 60 times a second waiting for it. While the view is
/// hidden, each render the widget asks for is done off screen here, which takes the frame. Main thread only.
class HiddenFrames final : public QObject {
    Q_OBJECT
public:
    explicit HiddenFrames(QWebEngineView* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* child);
};

} // namespace velmora::shell
