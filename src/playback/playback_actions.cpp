#include "playback/playback_actions.h"

namespace varmel {

namespace {

void endPlayback(PlaybackCoordinator &coordinator)
{
    coordinator.endStream();
    coordinator.player()->stop();
    coordinator.subtitles()->reset({});
    coordinator.setNowPlaying(std::nullopt);
}

} // namespace

void PlaybackActions::stopPlayback(PlaybackCoordinator *coordinator)
{
    if (!coordinator)
        return;
    coordinator->saveNow();
    endPlayback(*coordinator);
}

void PlaybackActions::cancelStream(PlaybackCoordinator *coordinator)
{
    if (coordinator)
        endPlayback(*coordinator);
}

} // namespace varmel
