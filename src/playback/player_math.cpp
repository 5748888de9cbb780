#include "playback/player_math.h"

#include "playback/external_player.h"

#include <algorithm>
#include <cmath>

namespace varmel {

std::optional<double> PlayerMath::seekTarget(double requested, double duration)
{
    if (std::isnan(requested))
        return 0.0;
    double t = requested;
    if (std::isfinite(duration) && duration > 0)
        t = std::min(t, duration);
    t = std::max(t, 0.0);
    if (!std::isfinite(t))
        return std::nullopt;
    return t;
}

std::optional<double> PlayerMath::startSeek(double startAt)
{
    if (!std::isfinite(startAt) || startAt <= kMinStartSeek)
        return std::nullopt;
    return startAt;
}

float PlayerMath::steppedVolume(float volume, float delta)
{
    if (!std::isfinite(delta))
        return volume;
    const float base = std::isfinite(volume) ? volume : 0.0f;
    return std::clamp(base + delta, 0.0f, 1.0f);
}

double PlayerMath::mpvVolume(float volume)
{
    if (!std::isfinite(volume))
        return 0.0;
    return std::clamp(double(volume), 0.0, 1.0) * 100.0;
}

double PlayerMath::mpvSpeed(float rate)
{
    // Clamped as a double: 0.01f widens to just under mpv's 0.01, which it refuses.
    if (!std::isfinite(rate))
        return 1.0;
    return std::clamp(double(rate), kMinRate, kMaxRate);
}

bool PlayerMath::crossesReportBoundary(double last, double now)
{
    if (!std::isfinite(last) || !std::isfinite(now))
        return true;
    return std::floor(last / kTimeReportInterval) != std::floor(now / kTimeReportInterval);
}

QByteArray PlayerMath::noProxyWithLoopback(const QByteArray &current)
{
    return ExternalPlayer::withLoopbackNoProxy(QString::fromLocal8Bit(current)).toLocal8Bit();
}

bool PlayerMath::isPlayableUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    if (scheme == u"file")
        return url.isLocalFile() && url.toLocalFile().startsWith(u'/');
    return false;
}

} // namespace varmel
