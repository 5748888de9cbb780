/*
 * Watches one window's own mouse moves through an event filter and emits moved only when the scene
 * position differs from the last one reported.
 */
#include "ui/pointer_motion.h"

#include <QMouseEvent>

namespace varmel {

PointerMotion::~PointerMotion()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void PointerMotion::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    // Clearing the last position makes the first move over a newly set window always count.
    m_last.reset();
    if (m_window)
        m_window->installEventFilter(this);
    emit windowChanged();
}

bool PointerMotion::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::MouseMove) {
        const QPointF at = static_cast<QMouseEvent *>(event)->scenePosition();
        if (m_last != at) {
            m_last = at;
            emit moved(at);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace varmel
