#pragma once

#include "playback/stream_types.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"

#include <QList>
#include <QUrl>

namespace varmel {

class PlaybackCoordinator;

// Playing what the user already has: a saved file of the downloads folder
// or an entry of the watch history. Every screen that lists these (Home,
// Library, Downloads) starts them here; showing the player is the caller's.
namespace LocalPlayback {

// Ends a running stream, stores the position of what played before, then
// starts the file under the key "local|<file name>" at its resume position,
// with the subtitle files beside it.
void playLocal(PlaybackCoordinator *playback, SavedFile file);

// Replays a history entry. A magnet source restarts the stream flow, which
// ends the old stream itself; a local file gets its sibling subtitles. Both
// take their record by value: playing changes the history, and the screen's
// row it came from goes with the next sync.
void resume(PlaybackCoordinator *playback, HistoryEntry entry);

// Subtitle files next to a local video whose names begin with its base
// name (case-sensitive), in listing order.
QList<SubtitleTrack> siblingSubtitles(const QUrl &video);

} // namespace LocalPlayback
} // namespace varmel
