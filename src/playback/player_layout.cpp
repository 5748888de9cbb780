#include "playback/player_layout.h"

#include <algorithm>
#include <cmath>

namespace varmel::PlayerLayout {

namespace {

// A quarter turn of the picture in degrees.
constexpr qint64 kQuarterTurn = 90;

bool hasSize(QSizeF size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0;
}

bool isFinite(const QRectF &rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
           && std::isfinite(rect.height());
}

} // namespace

std::optional<QSizeF> shownSize(qint64 displayWidth, qint64 displayHeight, qint64 rotation)
{
    if (displayWidth <= 0 || displayHeight <= 0)
        return std::nullopt;
    const QSizeF size{double(displayWidth), double(displayHeight)};
    const bool quarterTurned = (rotation / kQuarterTurn) % 2 != 0;
    return quarterTurned ? size.transposed() : size;
}

QRectF pictureRect(QSizeF area, QSizeF picture, VideoPlayerManager::VideoGravity gravity)
{
    if (!hasSize(area) || !hasSize(picture))
        return {};
    if (gravity != VideoPlayerManager::VideoGravity::ResizeAspect)
        return QRectF(QPointF(0, 0), area);
    const QSizeF fitted = picture.scaled(area, Qt::KeepAspectRatio);
    return QRectF(QPointF((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

QPointF badgePosition(QSizeF area, QRectF picture, QSizeF badge, double top, double margin)
{
    const QRectF standard(QPointF(area.width() - margin - badge.width(), top), badge);
    if (!isFinite(standard) || !isFinite(picture) || picture.isEmpty() || !standard.intersects(picture)
        || picture.contains(standard))
        return standard.topLeft();
    const QRectF onPicture(QPointF(std::min(standard.x(), picture.right() - margin - badge.width()),
                                   std::max(standard.y(), picture.top() + margin)),
                           badge);
    return picture.contains(onPicture) ? onPicture.topLeft() : standard.topLeft();
}

} // namespace varmel::PlayerLayout
