#pragma once

#include <QObject>
#include <QPointF>
#include <QTimer>

#include <optional>
#include <QtQmlIntegration>

namespace varmel {

// The self-hiding chrome of the player screen: wanted visible from the start,
// hidden a while after the last pointer movement, and always shown while
// the video does not play.
class PlayerChrome : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool showControls READ showControls NOTIFY showControlsChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(int hideDelay READ hideDelay WRITE setHideDelay NOTIFY hideDelayChanged)

public:
    explicit PlayerChrome(QObject *parent = nullptr);

    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    bool showControls() const { return m_showControls; }
    bool shown() const { return m_showControls || !m_playing; }
    // Milliseconds; tests shorten it.
    int hideDelay() const { return m_hideTimer.interval(); }
    void setHideDelay(int ms);

    // A pointer report over the screen: show the chrome and start the
    // hide count afresh.
    Q_INVOKABLE void poke();
    // The pointer is over the screen at `position`. The scene repeats hover
    // reports while its items change; only a new position pokes.
    Q_INVOKABLE void pointerAt(QPointF position);

signals:
    void playingChanged();
    void showControlsChanged();
    void shownChanged();
    void hideDelayChanged();

private:
    void setShowControls(bool show);

    QTimer m_hideTimer;
    std::optional<QPointF> m_lastPointer;
    bool m_playing = false;
    bool m_showControls = true;
};

} // namespace varmel
