#pragma once

#include "playback/playback_coordinator.h"
#include "playback/video_player_manager.h"

#include <QObject>
#include <QQuickItem>
#include <QUrl>
#include <QtQmlIntegration>

namespace varmel {

// The player views' actions that take more than one call, so every button,
// key and menu item calls one method: on the player, and the ways the views
// end playback through the coordinator.
class PlayerActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Full screen of the window showing `item`, or back; nothing without one.
    Q_INVOKABLE static void toggleFullScreen(QQuickItem *item);
    // Seeks `seconds` from the current time (the player limits the target).
    Q_INVOKABLE static void skip(varmel::VideoPlayerManager *player, double seconds);
    // The volume slider: sets the volume and unmutes above 0.
    Q_INVOKABLE static void setVolume(varmel::VideoPlayerManager *player, double volume);
    Q_INVOKABLE static void toggleMute(varmel::VideoPlayerManager *player);
    // The error panel's Retry: the same address again, at the time reached;
    // nothing without an address.
    Q_INVOKABLE static void retryLoad(varmel::VideoPlayerManager *player);

    // Close of the error panel and of the mini player: store the position
    // reached, end any torrent stream, stop the player, drop the subtitle
    // tracks; then nothing is playing.
    Q_INVOKABLE static void stopPlayback(varmel::PlaybackCoordinator *coordinator);
    // Cancel and Close of the stream overlay: the same without storing the
    // position (the stream has not played, or has failed).
    Q_INVOKABLE static void cancelStream(varmel::PlaybackCoordinator *coordinator);
};

} // namespace varmel
