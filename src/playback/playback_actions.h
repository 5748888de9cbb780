#pragma once

#include "playback/playback_coordinator.h"

#include <QObject>
#include <QtQmlIntegration>

namespace varmel {

// The ways the player views end playback, each one call for QML.
class PlaybackActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Close of the error panel and of the mini player: store the position
    // reached, end any torrent stream, stop the player, drop the subtitle
    // tracks; then nothing is playing.
    Q_INVOKABLE static void stopPlayback(varmel::PlaybackCoordinator *coordinator);
    // Cancel and Close of the stream overlay: the same without storing the
    // position (the stream has not played, or has failed).
    Q_INVOKABLE static void cancelStream(varmel::PlaybackCoordinator *coordinator);
};

} // namespace varmel
