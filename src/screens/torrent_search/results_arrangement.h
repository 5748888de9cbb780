#pragma once

#include "storage/records.h"

#include <QList>
#include <QSet>
#include <QString>

#include <vector>

namespace varmel {

// Which rows of the merged search results the table shows, and in what order.
// Pure: the model keeps the state and calls these.
namespace ResultsArrangement {

// The filter choices offered by the search screen, in menu order.
inline const QString kAny = QStringLiteral("Any");
inline const QStringList kResolutionChoices{kAny,
                                            QStringLiteral("2160p"),
                                            QStringLiteral("1080p"),
                                            QStringLiteral("720p"),
                                            QStringLiteral("480p"),
                                            QStringLiteral("SD")};
inline const QStringList kFormatChoices{kAny,
                                        QStringLiteral("mkv"),
                                        QStringLiteral("mp4"),
                                        QStringLiteral("avi"),
                                        QStringLiteral("m4v"),
                                        QStringLiteral("mov"),
                                        QStringLiteral("webm")};
// Size limits in GiB; 0 is no limit.
inline const QList<int> kMaxSizeChoices{0, 1, 2, 5, 10, 20};
inline constexpr qint64 kBytesPerGiB = qint64(1) << 30;

struct Filters {
    QString resolution = kAny;
    QString format = kAny;
    int maxSizeGB = 0;
    QSet<QString> hiddenSources;

    friend bool operator==(const Filters &, const Filters &) = default;
};

// The sortable keys of a result (TorrentResult's title, sizeSort, seedersSort,
// leechersSort, sourceSort).
enum class SortKey { title, size, seeders, leechers, source };

struct SortComparator {
    SortKey key = SortKey::seeders;
    bool ascending = false;

    friend bool operator==(const SortComparator &, const SortComparator &) = default;
};
using SortOrder = QList<SortComparator>;

// Seeders, most first: rows without a count (key -1) end up last.
inline const SortOrder kInitialOrder{{SortKey::seeders, false}};

// What filtering and sorting read of one result, derived once per result list,
// so re-filtering and re-sorting never reparse titles.
struct RowFacts {
    QString quality;
    QString format;
    qint64 size = -1;
    qint64 seeders = -1;
    qint64 leechers = -1;
    int titleRank = 0;  // position of the title in collation order; equal titles share it
    int sourceRank = 0; // the same for the joined source names
};

// Facts of every result, without the ranks: most lists are never sorted by
// title or source, and ranking is the costly part.
std::vector<RowFacts> facts(const QList<TorrentResult> &results);

// Fills the title or source ranks of `facts` in the user's locale (letter
// case ignored, digits compared as numbers). Sorting by a key needs its ranks.
void rankTitles(const QList<TorrentResult> &results, std::vector<RowFacts> &facts);
void rankSources(const QList<TorrentResult> &results, std::vector<RowFacts> &facts);
bool needsRanks(const SortOrder &order, SortKey key);

// All four filter tests, in order: resolution, format, size limit (inclusive;
// a result without a size passes), sources (hidden only when every source is hidden;
// a result without sources never shows).
bool passes(const TorrentResult &result, const RowFacts &facts, const Filters &filters);

// Indices into `results` of the rows to show: the filtered results sorted by
// `order`, first comparator first; rows equal under every comparator keep the
// order of `results`.
std::vector<int> arrange(const QList<TorrentResult> &results, const std::vector<RowFacts> &facts,
                         const Filters &filters, const SortOrder &order);

// The order after a click on a sortable header: a click on the leading key
// reverses it; any other key moves to the front, ascending, and the previous
// keys stay behind it as tie-breakers.
SortOrder afterHeaderClick(const SortOrder &order, SortKey key);

// Every source name of the results, once each, ascending by character codes.
QStringList allSources(const QList<TorrentResult> &results);

} // namespace ResultsArrangement
} // namespace varmel
