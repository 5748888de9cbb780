#pragma once

#include <QObject>
#include <QPointF>
#include <QTimer>

#include <optional>
#include <QtQmlIntegration>

namespace varmel {

// The self-hiding chrome of the player screen: wanted visible from the start,
// hidden a while after the last pointer movement, and always shown while
// the video does not play or one of its menus is open.
class PlayerChrome : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool showControls READ showControls NOTIFY showControlsChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(int hideDelay READ hideDelay WRITE setHideDelay NOTIFY hideDelayChanged)
    Q_PROPERTY(bool menuOpen READ menuOpen WRITE setMenuOpen NOTIFY menuOpenChanged)

public:
    explicit PlayerChrome(QObject *parent = nullptr);

    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    bool showControls() const { return m_showControls; }
    bool shown() const { return m_showControls || !m_playing; }
    // Milliseconds; tests shorten it.
    int hideDelay() const { return m_hideTimer.interval(); }
    void setHideDelay(int ms);
    // A menu of the bars is open. The bars stay while it shows: hidden, the
    // menu would hang over bare video without the button that opened it.
    // Once it closes they hide after the usual delay.
    bool menuOpen() const { return m_menuOpen; }
    void setMenuOpen(bool open);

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
    void menuOpenChanged();

private:
    void setShowControls(bool show);

    QTimer m_hideTimer;
    std::optional<QPointF> m_lastPointer;
    bool m_playing = false;
    bool m_showControls = true;
    bool m_menuOpen = false;
};

} // namespace varmel
