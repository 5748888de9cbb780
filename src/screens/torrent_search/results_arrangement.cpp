/*
 * Turns a result list into the table's shown row order: facts extracts per-result values once,
 * rankTitles and rankSources add collation ranks on demand, passes tests one result against the
 * filters, and arrange filters and then sorts indices. afterHeaderClick and allSources serve the
 * sortable headers and the Sources menu. Nothing here keeps state; callers pass facts built from
 * the same result list, because both are read by the same index.
 */
#include "screens/torrent_search/results_arrangement.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace varmel::ResultsArrangement {

namespace {

// Ranks each text by its position in collation order; equal texts share a
// rank. Sorting once here lets every later sort compare integers; distinct
// texts are keyed once (source lists repeat a handful of names).
std::vector<int> collationRanks(const QStringList &texts)
{
    // The C locale collates by code points only (case-sensitive, digits one by
    // one), which no reader expects of a title list.
    const QLocale system = QLocale::system();
    // Numeric mode puts "Part 2" before "Part 10".
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);

    // distinctIndex maps a text to its slot in keys, so a repeated name costs one hash lookup
    // rather than another sort key.
    QHash<QString, int> distinctIndex;
    std::vector<int> textToDistinct(texts.size());
    std::vector<QCollatorSortKey> keys;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        auto found = distinctIndex.constFind(texts[i]);
        if (found == distinctIndex.cend()) {
            found = distinctIndex.insert(texts[i], int(keys.size()));
            keys.push_back(collator.sortKey(texts[i]));
        }
        textToDistinct[i] = *found;
    }

    // Sorts slot numbers by key, then walks them, giving neighbours that compare equal the same
    // rank. Example: texts [b, A, b] get slots b=0 and A=1; the sorted order A, b gives them ranks
    // 0 and 1, so the result is [1, 0, 1].
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
    std::vector<int> distinctRank(keys.size());
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && keys[order[i - 1]].compare(keys[order[i]]) != 0)
            ++rank;
        distinctRank[order[i]] = rank;
    }

    // Spreads each slot's rank back to every text that shares it.
    std::vector<int> ranks(texts.size());
    for (size_t i = 0; i < ranks.size(); ++i)
        ranks[i] = distinctRank[textToDistinct[i]];
    return ranks;
}

// Every key becomes an integer so that one comparison serves all of them; title and source use
// ranks, which stay 0 when never filled, and a missing size or count stays -1, below every real
// value.
qint64 keyValue(const RowFacts &row, SortKey key)
{
    switch (key) {
    case SortKey::title:
        return row.titleRank;
    case SortKey::size:
        return row.size;
    case SortKey::seeders:
        return row.seeders;
    case SortKey::leechers:
        return row.leechers;
    case SortKey::source:
        return row.sourceRank;
    }
    return 0;
}

} // namespace

// Ranks stay 0 here; rows has one entry per result, at the same index.
std::vector<RowFacts> facts(const QList<TorrentResult> &results)
{
    std::vector<RowFacts> rows(results.size());
    for (qsizetype i = 0; i < results.size(); ++i) {
        const TorrentResult &result = results[i];
        RowFacts &row = rows[i];
        row.quality = result.quality();
        row.format = result.format();
        row.size = result.sizeSort();
        row.seeders = result.seedersSort();
        row.leechers = result.leechersSort();
    }
    return rows;
}

// facts must come from the same list, since ranks are matched to it by index.
void rankTitles(const QList<TorrentResult> &results, std::vector<RowFacts> &facts)
{
    QStringList titles;
    titles.reserve(results.size());
    for (const TorrentResult &result : results)
        titles.append(result.title);
    const std::vector<int> ranks = collationRanks(titles);
    for (size_t i = 0; i < facts.size(); ++i)
        facts[i].titleRank = ranks[i];
}

void rankSources(const QList<TorrentResult> &results, std::vector<RowFacts> &facts)
{
    QStringList sources;
    sources.reserve(results.size());
    for (const TorrentResult &result : results)
        sources.append(result.sourceSort());
    const std::vector<int> ranks = collationRanks(sources);
    for (size_t i = 0; i < facts.size(); ++i)
        facts[i].sourceRank = ranks[i];
}

// Checks any comparator, not just the leading one, because tie-breakers read ranks too.
bool needsRanks(const SortOrder &order, SortKey key)
{
    return std::any_of(order.cbegin(), order.cend(),
                       [key](const SortComparator &comparator) { return comparator.key == key; });
}

bool passes(const TorrentResult &result, const RowFacts &facts, const Filters &filters)
{
    if (filters.resolution != kAny && facts.quality != filters.resolution)
        return false;
    if (filters.format != kAny && facts.format != filters.format)
        return false;
    // The cast makes the product 64-bit: 20 GiB is 21,474,836,480 bytes, past the int range. A
    // size equal to the limit passes.
    if (filters.maxSizeGB > 0 && result.size
        && *result.size > qint64(filters.maxSizeGB) * kBytesPerGiB)
        return false;
    return std::any_of(result.sources.cbegin(), result.sources.cend(),
                       [&](const QString &name) { return !filters.hiddenSources.contains(name); });
}

std::vector<int> arrange(const QList<TorrentResult> &results, const std::vector<RowFacts> &facts,
                         const Filters &filters, const SortOrder &order)
{
    std::vector<int> rows;
    rows.reserve(results.size());
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (passes(results[i], facts[i], filters))
            rows.push_back(int(i));
    }
    // With no order, the filtered rows stay in list order.
    if (order.isEmpty())
        return rows;
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        for (const SortComparator &comparator : order) {
            const qint64 left = keyValue(facts[a], comparator.key);
            const qint64 right = keyValue(facts[b], comparator.key);
            if (left != right)
                return comparator.ascending ? left < right : left > right;
        }
        return false;
    });
    return rows;
}

// Example: from [seeders desc], a click on title gives [title asc, seeders desc]; a second click
// on title gives [title desc, seeders desc]; a click on seeders then gives [seeders asc, title
// desc].
SortOrder afterHeaderClick(const SortOrder &order, SortKey key)
{
    if (!order.isEmpty() && order.first().key == key) {
        SortOrder reversed = order;
        reversed.first().ascending = !reversed.first().ascending;
        return reversed;
    }
    SortOrder moved{{key, true}};
    for (const SortComparator &comparator : order) {
        if (comparator.key != key)
            moved.append(comparator);
    }
    return moved;
}

// seen drops repeats across results; the sort below sets the final order, so where a name first
// appeared does not matter.
QStringList allSources(const QList<TorrentResult> &results)
{
    QSet<QString> seen;
    QStringList names;
    for (const TorrentResult &result : results) {
        for (const QString &name : result.sources) {
            if (!seen.contains(name)) {
                seen.insert(name);
                names.append(name);
            }
        }
    }
    // QString's operator< compares UTF-16 code units, which is the character-code order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace varmel::ResultsArrangement
