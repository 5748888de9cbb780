/*
 * Holds the chrome's visibility as two flags: showControls, which the single-shot hide timer
 * clears, and playing. "shown" is derived from both and is true while either the controls are up
 * or the video is not playing. Pointer reports show the controls and restart the timer, an open
 * menu stops it, and closing the menu starts it again.
 */
#include "playback/player_chrome.h"

#include "playback/player_texts.h"

namespace varmel {

PlayerChrome::PlayerChrome(QObject *parent)
    : QObject(parent)
{
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(PlayerTexts::kChromeHideDelay);
    // Only the timer hides the controls; every caller that shows them goes through poke or the
    // menu.
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { setShowControls(false); });
}

void PlayerChrome::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    // shownChanged is sent only when the derived value flips: with the controls up, a change of
    // playing leaves shown true and sends no shownChanged.
    const bool wasShown = shown();
    m_playing = playing;
    emit playingChanged();
    if (shown() != wasShown)
        emit shownChanged();
}

void PlayerChrome::setHideDelay(int ms)
{
    // A negative delay is ignored and leaves the interval unchanged.
    if (ms == m_hideTimer.interval() || ms < 0)
        return;
    m_hideTimer.setInterval(ms);
    emit hideDelayChanged();
}

void PlayerChrome::setMenuOpen(bool open)
{
    if (open == m_menuOpen)
        return;
    m_menuOpen = open;
    emit menuOpenChanged();
    if (open) {
        m_hideTimer.stop();
        setShowControls(true);
    } else {
        m_hideTimer.start();
    }
}

void PlayerChrome::poke()
{
    setShowControls(true);
    // An open menu holds the bars; its closing starts the count.
    if (m_menuOpen)
        return;
    // Restarting cancels the running count, so a late expiry never hides
    // what a newer report showed.
    m_hideTimer.start();
}

void PlayerChrome::pointerAt(QPointF position)
{
    // The last position starts empty, so the first report always pokes.
    if (m_lastPointer == position)
        return;
    m_lastPointer = position;
    poke();
}

void PlayerChrome::setShowControls(bool show)
{
    if (show == m_showControls)
        return;
    // Same rule as in setPlaying: hiding the controls while paused leaves shown true, so no
    // shownChanged is sent.
    const bool wasShown = shown();
    m_showControls = show;
    emit showControlsChanged();
    if (shown() != wasShown)
        emit shownChanged();
}

} // namespace varmel
