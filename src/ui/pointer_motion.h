#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickWindow>
#include <QtQmlIntegration>

#include <optional>

namespace varmel {

// The pointer's own movements over a window. Qt Quick also sends items a
// hover each frame while content moves under a still pointer, so an item
// that follows hover would take a row the keys just scrolled under the
// pointer; the window itself receives only the moves of the pointer.
class PointerMotion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The window watched; none watches nothing.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    using QObject::QObject;
    ~PointerMotion() override;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);

signals:
    void windowChanged();
    // The pointer moved to `scenePosition`, in the window's coordinates.
    void moved(QPointF scenePosition);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> m_window;
    // Where the last move left the pointer since the window was set: a move
    // reported again to the same place is no movement.
    std::optional<QPointF> m_last;
};

} // namespace varmel
