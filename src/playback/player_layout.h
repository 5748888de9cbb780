#pragma once

#include "playback/video_player_manager.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QtQmlIntegration>

#include <optional>

namespace varmel {

// Where the picture lies on the player screen and where what is drawn over
// it goes. Pure, so the views only bind to them and tests read them as tables.
namespace PlayerLayout {

// The size the picture is shown at from mpv's display width and height
// (the pixel aspect applied) and its rotation in degrees: a quarter turn
// swaps them. Nothing for a size that is not positive.
std::optional<QSizeF> shownSize(qint64 displayWidth, qint64 displayHeight, qint64 rotation);

// The picture's box in an `area` of the screen: the whole area for the
// gravities that fill it, else the picture scaled to fit and centred, with
// bars beside or above and below it. Empty while the area or the picture
// has no size.
QRectF pictureRect(QSizeF area, QSizeF picture, VideoPlayerManager::VideoGravity gravity);

// The top-left corner of the activity badge of `badge` size: `top` below
// the area's top edge and `margin` left of its right edge, unless there it
// would straddle an edge of `picture` (its backdrop half on the bar, half on
// the film). Then it moves onto the picture, no further than it must, and
// keeps `margin` from the picture's edges; where the picture is too small
// to hold it, it stays in its place.
QPointF badgePosition(QSizeF area, QRectF picture, QSizeF badge, double top, double margin);

} // namespace PlayerLayout

// PlayerLayout for the player's QML.
class PlayerGeometry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QRectF pictureRect(QSizeF area, QSizeF picture, VideoPlayerManager::VideoGravity gravity)
    {
        return PlayerLayout::pictureRect(area, picture, gravity);
    }
    Q_INVOKABLE static QPointF badgePosition(QSizeF area, QRectF picture, QSizeF badge, double top, double margin)
    {
        return PlayerLayout::badgePosition(area, picture, badge, top, margin);
    }
};

} // namespace varmel
