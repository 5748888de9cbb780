#include "playback/position_reports.h"

#include "playback/player_math.h"

#include <cmath>
#include <utility>

namespace varmel {

std::optional<double> PositionReports::position(double seconds)
{
    if (!accepts(seconds) || !std::isfinite(seconds))
        return std::nullopt;
    if (m_lastPublished && !PlayerMath::crossesReportBoundary(*m_lastPublished, seconds))
        return std::nullopt;
    m_lastPublished = seconds;
    return seconds;
}

void PositionReports::seekRefused()
{
    m_seekTarget.reset();
    m_seekTaken = false;
    m_lastPublished.reset();
}

std::optional<double> PositionReports::restarted()
{
    if (!m_seekTaken)
        return std::nullopt;
    m_seekTaken = false;
    const std::optional<double> landed = std::exchange(m_seekTarget, std::nullopt);
    // The next position after the landing is published at once, whatever
    // interval it falls in.
    if (landed)
        m_lastPublished.reset();
    return landed;
}

} // namespace varmel
