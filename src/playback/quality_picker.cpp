#include "playback/quality_picker.h"

#include <algorithm>
#include <cstdlib>

namespace varmel::QualityPicker {

namespace {

struct LabelRank
{
    const char *label;
    int rank;
};

constexpr LabelRank kLabelRanks[] = {
    {"480p", 480}, {"sd", 480}, {"720p", 720}, {"hd", 720},
    {"1080p", 1080}, {"2160p", 2160}, {"4k", 2160},
};

qint64 seedersOf(const TorrentResult &result)
{
    return result.seeders.value_or(0);
}

std::optional<int> ladderIndex(const QString &label)
{
    const std::optional<int> r = rank(label);
    if (!r)
        return std::nullopt;
    const auto *it = std::find(std::begin(kLadder), std::end(kLadder), *r);
    return static_cast<int>(it - std::begin(kLadder));
}

} // namespace

std::optional<int> rank(const QString &label)
{
    const QString lower = label.toLower();
    for (const LabelRank &entry : kLabelRanks) {
        if (lower == QLatin1String(entry.label))
            return entry.rank;
    }
    return std::nullopt;
}

QList<TorrentResult> variants(const TorrentResult &result, const QList<TorrentResult> &results)
{
    if (!result.baseTitle)
        return {result};
    QList<TorrentResult> group;
    for (const TorrentResult &candidate : results) {
        if (candidate.baseTitle && *candidate.baseTitle == *result.baseTitle)
            group.append(candidate);
    }
    if (group.isEmpty())
        return {result};
    std::stable_sort(group.begin(), group.end(), [](const TorrentResult &a, const TorrentResult &b) {
        return rank(a.quality()).value_or(0) < rank(b.quality()).value_or(0);
    });
    return group;
}

std::optional<TorrentResult> pick(const QString &preferred, const QList<TorrentResult> &results)
{
    if (results.isEmpty())
        return std::nullopt;
    const std::optional<int> wanted = ladderIndex(preferred);
    if (!wanted)
        return best(results);

    const TorrentResult *choice = nullptr;
    int choiceIndex = 0;
    for (const TorrentResult &candidate : results) {
        const std::optional<int> index = ladderIndex(candidate.quality());
        if (!index)
            continue;
        if (!choice) {
            choice = &candidate;
            choiceIndex = *index;
            continue;
        }
        const int distance = std::abs(*index - *wanted);
        const int choiceDistance = std::abs(choiceIndex - *wanted);
        const bool better = distance < choiceDistance
            || (distance == choiceDistance && *index < choiceIndex)
            || (*index == choiceIndex && seedersOf(candidate) > seedersOf(*choice));
        if (better) {
            choice = &candidate;
            choiceIndex = *index;
        }
    }
    if (!choice)
        return best(results);
    return *choice;
}

std::optional<TorrentResult> best(const QList<TorrentResult> &results)
{
    if (results.isEmpty())
        return std::nullopt;
    const TorrentResult *choice = &results.first();
    for (const TorrentResult &candidate : results) {
        if (seedersOf(candidate) > seedersOf(*choice))
            choice = &candidate;
    }
    return *choice;
}

} // namespace varmel::QualityPicker
