/*
 * Carries out the player views' actions, each as one static call that checks its player or
 * coordinator for null before using it. Both stop paths go through a shared ending that tears down
 * the stream, stops the player, empties the subtitle tracks and clears what is playing. Stopping
 * saves the position first; cancelling does not.
 */
#include "playback/player_actions.h"

#include "playback/video_player_manager.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>

namespace varmel {

namespace {

void endPlayback(PlaybackCoordinator &coordinator)
{
    // The stream is ended before the player stops, and nowPlaying is cleared last, once nothing is
    // left running.
    coordinator.endStream();
    coordinator.player()->stop();
    coordinator.subtitles()->reset({});
    coordinator.setNowPlaying(std::nullopt);
}

} // namespace

void PlayerActions::toggleFullScreen(QQuickItem *item)
{
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window)
        return;
    if (window->visibility() == QWindow::FullScreen)
        window->showNormal();
    else
        window->showFullScreen();
}

void PlayerActions::skip(VideoPlayerManager *player, double seconds)
{
    if (player)
        player->seek(player->currentTime() + seconds);
}

void PlayerActions::setVolume(VideoPlayerManager *player, double volume)
{
    if (!player || !std::isfinite(volume))
        return;
    // Values outside the range are clamped: 1.4 plays at full volume. NaN and infinities are
    // refused above.
    const float level = float(std::clamp(volume, 0.0, 1.0));
    player->setVolume(level);
    // A level of 0 leaves the mute flag as it is and does not mute.
    if (level > 0)
        player->setMuted(false);
}

void PlayerActions::toggleMute(VideoPlayerManager *player)
{
    if (player)
        player->setMuted(!player->isMuted());
}

void PlayerActions::retryLoad(VideoPlayerManager *player)
{
    if (player && player->hasItem())
        player->load(player->currentURL(), player->currentTime());
}

void PlayerActions::stopPlayback(PlaybackCoordinator *coordinator)
{
    if (!coordinator)
        return;
    // Saving has to happen before endPlayback clears nowPlaying, because after that nothing is
    // playing whose position could be stored.
    coordinator->saveNow();
    endPlayback(*coordinator);
}

void PlayerActions::cancelStream(PlaybackCoordinator *coordinator)
{
    if (coordinator)
        endPlayback(*coordinator);
}

} // namespace varmel
