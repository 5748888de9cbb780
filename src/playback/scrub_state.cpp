/*
 * Keeps the dragged position apart from the player: move() keeps finite positions and signals only
 * on a change, and finish() seeks once, then clears the drag.
 */
#include "playback/scrub_state.h"

#include "playback/video_player_manager.h"

#include <cmath>

namespace varmel {

void ScrubState::move(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    if (m_active && seconds == m_value)
        return;
    m_active = true;
    m_value = seconds;
    emit changed();
}

void ScrubState::finish(VideoPlayerManager *player)
{
    if (!m_active)
        return;
    if (player)
        player->seek(m_value);
    m_active = false;
    emit changed();
}

} // namespace varmel
