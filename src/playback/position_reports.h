#pragma once

#include <optional>

namespace varmel {

// Which of mpv's playback positions the player publishes, and when. Positions
// come at frame rate; the published time moves once per report interval. A
// seek is published at once by the player; the positions mpv had queued
// before it was carried out are dropped until mpv restarts playback at the
// target, which is then published again (the seek has landed), so nothing
// that watches the time ever sees the position from before the seek.
// mpv carries out seeks one after another and merges those that wait: a
// restart counts only once mpv has taken the last seek sent (its command
// answered), since any restart before that is of an earlier seek, and its
// positions lie behind the target the user chose last.
// Pure: no mpv, tested as a table of event sequences.
class PositionReports
{
public:
    // A new item, or none: nothing published yet, no seek in flight.
    void reset()
    {
        m_seekTarget.reset();
        m_seekTaken = false;
        m_lastPublished.reset();
    }
    // A seek to `target` went to mpv.
    void seekSent(double target)
    {
        m_seekTarget = target;
        m_seekTaken = false;
    }
    // mpv answered the last seek sent: taken, or refused (it will not land,
    // and the position mpv gives next is published at once).
    void seekTaken() { m_seekTaken = m_seekTarget.has_value(); }
    void seekRefused();
    bool isSeeking() const { return m_seekTarget.has_value(); }

    // A position from mpv: whether it counts at all (not while a seek is in
    // flight: mpv may have queued it before the seek).
    bool accepts(double) const { return !m_seekTarget; }
    // A position mpv gave: the time to publish now, if any. The first one
    // after a reset or a landed seek, then one per report interval.
    std::optional<double> position(double seconds);
    // mpv restarted playback: the target of the seek that landed, to publish
    // now; nothing when no seek was in flight or the restart is an earlier
    // seek's.
    std::optional<double> restarted();
    // The player published this time for another reason (pause, start).
    void published(double seconds) { m_lastPublished = seconds; }

private:
    std::optional<double> m_seekTarget;
    bool m_seekTaken = false;
    std::optional<double> m_lastPublished;
};

} // namespace varmel
