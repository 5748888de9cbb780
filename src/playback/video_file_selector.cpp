/*
 * Picks the video files of a torrent's file list. Entries are first filtered by extension and
 * padding flag, then filler words in their paths are dropped, then size relative to the largest
 * file decides. select turns the remaining candidates into none, one file, or a name-sorted
 * choice. naturalCompare orders episode names so that numbers compare by value.
 */
#include "playback/video_file_selector.h"

#include <algorithm>

namespace varmel::VideoFileSelector {

namespace {

bool isDecimalDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

template <size_t N>
bool hasExtension(const TorrentFileEntry &file, const char *const (&exts)[N])
{
    const QString ext = extension(file.path);
    return std::any_of(std::begin(exts), std::end(exts),
                       [&](const char *e) { return ext == QLatin1String(e); });
}

template <size_t N>
QList<int> indicesWithExtension(const QList<TorrentFileEntry> &files, const char *const (&exts)[N])
{
    QList<int> found;
    for (int i = 0; i < files.size(); ++i) {
        // Padding entries are never offered, whatever their extension.
        if (!files[i].padding && hasExtension(files[i], exts))
            found.append(i);
    }
    return found;
}

bool isFilteredOut(const TorrentFileEntry &file)
{
    const QString lower = file.path.toLower();
    // The whole lowercased path is searched, so a folder named "Extras" excludes every file inside
    // it.
    return std::any_of(std::begin(kFilterWords), std::end(kFilterWords),
                       [&](const char *word) { return lower.contains(QLatin1String(word)); });
}

// a * ratio >= b for any 64-bit sizes: the product is taken in 128 bits.
bool atLeastFraction(qint64 a, qint64 b, qint64 ratio)
{
    // Example with ratio 10 and a largest file of 1000: size 150 gives 1500 >= 1000 and is kept,
    // while 99 gives 990 and is dropped.
    return static_cast<__int128>(a) * ratio >= b;
}

} // namespace

QString Outcome::toString() const
{
    switch (m_kind) {
    case Kind::none:
        return QStringLiteral("none");
    case Kind::single:
        return QStringLiteral("single(%1)").arg(index());
    case Kind::choose: {
        QStringList parts;
        for (int i : m_indices)
            parts.append(QString::number(i));
        return QStringLiteral("choose([%1])").arg(parts.join(QStringLiteral(", ")));
    }
    }
    return {};
}

QString extension(QStringView path)
{
    // Dots in folder names are ignored: "a.b/file" has no extension, while "file." gives an empty
    // one.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    return name.mid(dot + 1).toString().toLower();
}

QList<int> candidates(const QList<TorrentFileEntry> &files)
{
    const QList<int> videos = indicesWithExtension(files, kVideoExts);
    QList<int> taken;
    for (int i : videos) {
        if (!isFilteredOut(files[i]))
            taken.append(i);
    }
    // When every video is filtered out, all of them stay candidates rather than none.
    if (taken.isEmpty())
        taken = videos;
    if (taken.isEmpty())
        return {};

    qint64 largest = files[taken.first()].size;
    for (int i : taken)
        largest = std::max(largest, files[i].size);
    QList<int> answer;
    for (int i : taken) {
        if (atLeastFraction(files[i].size, largest, kCandidateSizeRatio))
            answer.append(i);
    }
    return answer;
}

Outcome select(const QList<TorrentFileEntry> &files)
{
    const QList<int> found = candidates(files);
    if (found.isEmpty())
        return Outcome::none();
    if (found.size() == 1)
        return Outcome::single(found.first());

    QList<int> bySize = found;
    // Stable sorting by descending size puts the largest first and keeps list order among equal
    // sizes.
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](int a, int b) { return files[a].size > files[b].size; });
    const qint64 largest = files[bySize[0]].size;
    const qint64 runnerUp = files[bySize[1]].size;
    // Example: with a largest file of 700, a runner-up of 350 gives 700 >= 700 and a choice, while
    // 349 plays the largest alone.
    if (!atLeastFraction(runnerUp, largest, kChooseSizeRatio))
        return Outcome::single(bySize[0]);

    QList<int> byName = found;
    std::stable_sort(byName.begin(), byName.end(), [&](int a, int b) {
        return naturalCompare(files[a].path, files[b].path) < 0;
    });
    return Outcome::choose(byName);
}

QList<int> subtitles(const QList<TorrentFileEntry> &files)
{
    return indicesWithExtension(files, kSubtitleExts);
}

int naturalCompare(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDecimalDigit(a[i]) && isDecimalDigit(b[j])) {
            // Compare the runs as numbers without converting them: without
            // leading zeros, the longer run is the larger, and runs of equal
            // length compare digit by digit.
            qsizetype endA = i;
            while (endA < a.size() && isDecimalDigit(a[endA]))
                ++endA;
            qsizetype endB = j;
            while (endB < b.size() && isDecimalDigit(b[endB]))
                ++endB;
            // Leading zeros are skipped, so "007" and "7" compare equal and the scan continues
            // after both runs.
            while (i < endA && a[i] == u'0')
                ++i;
            while (j < endB && b[j] == u'0')
                ++j;
            const qsizetype lengthA = endA - i;
            const qsizetype lengthB = endB - j;
            // "E2" against "E10": both runs are reached after "E", and the run "2" is shorter than
            // "10", so -1.
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            for (; i < endA; ++i, ++j) {
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            }
            continue;
        }
        const char16_t ca = a[i].toCaseFolded().unicode();
        const char16_t cb = b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    const qsizetype restA = a.size() - i;
    const qsizetype restB = b.size() - j;
    // When one string is a prefix of the other, the shorter one sorts first.
    return restA == restB ? 0 : (restA < restB ? -1 : 1);
}

} // namespace varmel::VideoFileSelector
