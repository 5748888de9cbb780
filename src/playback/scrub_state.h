#pragma once

#include "playback/video_player_manager.h"

#include <QObject>
#include <QtQmlIntegration>

namespace varmel {

// The scrubber's position while the user drags it: the labels and slider
// follow it while the player keeps playing, and the player seeks once, when
// the drag ends.
class ScrubState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(double value READ value NOTIFY changed)

public:
    using QObject::QObject;

    bool active() const { return m_active; }
    double value() const { return m_value; }

    // The slider moved to `seconds` under the user's hand.
    Q_INVOKABLE void move(double seconds);
    // The edit ended: seek once to the dragged position, then forget it.
    Q_INVOKABLE void finish(varmel::VideoPlayerManager *player);

signals:
    void changed();

private:
    bool m_active = false;
    double m_value = 0;
};

} // namespace varmel
