#pragma once

#include "engine/info_dict.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace varmel {

// Decides which file of a torrent is the film: one obvious file, a list for
// the user (a season of episodes), or nothing playable. Answers are indices
// into the given file list.
namespace VideoFileSelector {

// What `select` answers: play one file, ask among several, or nothing.
class Outcome
{
public:
    enum class Kind { none, single, choose };

    Outcome() = default;
    static Outcome none() { return {}; }
    static Outcome single(int index) { return Outcome(Kind::single, {index}); }
    static Outcome choose(QList<int> indices) { return Outcome(Kind::choose, std::move(indices)); }

    Kind kind() const { return m_kind; }
    // The file to play; -1 unless the outcome is `single`.
    int index() const { return m_kind == Kind::single ? m_indices.first() : -1; }
    // The files offered, in the order they are offered; empty unless `choose`.
    QList<int> choices() const { return m_kind == Kind::choose ? m_indices : QList<int>{}; }
    // Whether a caller's answer is one of the files this outcome offered, so
    // an index from outside never reaches the file list unchecked.
    bool offers(int index) const { return m_kind != Kind::none && m_indices.contains(index); }
    // "single(0)", "choose([2, 1, 0])" or "none", for reports.
    QString toString() const;

    friend bool operator==(const Outcome &, const Outcome &) = default;

private:
    Outcome(Kind kind, QList<int> indices) : m_kind(kind), m_indices(std::move(indices)) {}

    Kind m_kind = Kind::none;
    QList<int> m_indices;
};

inline constexpr const char *kVideoExts[] = {"mkv", "mp4", "m4v", "avi", "mov", "webm", "ts"};
inline constexpr const char *kSubtitleExts[] = {"srt", "vtt", "ass", "ssa", "sub"};
// A video whose path holds one of these is not the film, unless nothing else is.
inline constexpr const char *kFilterWords[] = {"sample", "trailer", "extras"};
// A video under a tenth of the largest is an extra, not a candidate.
inline constexpr qint64 kCandidateSizeRatio = 10;
// A runner-up at least half the largest makes the torrent a set to choose from.
inline constexpr qint64 kChooseSizeRatio = 2;

// The lowercased text after the last "." of the last path component.
QString extension(QStringView path);

// The video files `select` considers, in list order.
QList<int> candidates(const QList<TorrentFileEntry> &files);
Outcome select(const QList<TorrentFileEntry> &files);
// The subtitle files, in list order.
QList<int> subtitles(const QList<TorrentFileEntry> &files);

// Case-insensitive order in which runs of decimal digits compare by value
// ("E2" before "E10"), independent of the process locale. Runs are compared
// as digit strings, so any length works and "01" equals "1". Returns <0, 0, >0.
int naturalCompare(QStringView a, QStringView b);

} // namespace VideoFileSelector
} // namespace varmel
