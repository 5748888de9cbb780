#pragma once

// Waiting for the player views' tests' clips to start.

#include "playback/video_player_manager.h"
#include "support/wait_until.h"

#include <QDebug>

namespace varmel::qmltest {

// Waits until `player` plays past its start with a known duration; says what
// the player was doing when it does not.
inline bool waitForStart(VideoPlayerManager *player, int timeoutMs = 60000)
{
    if (test::waitUntil([player] { return player->isPlaying() && player->duration() > 0 && !player->isStartPending(); },
                        timeoutMs))
        return true;
    qInfo() << "the clip did not start: playing" << player->isPlaying() << "duration" << player->duration()
            << "start pending" << player->isStartPending() << "item" << player->hasItem() << "error"
            << player->error();
    return false;
}

} // namespace varmel::qmltest
