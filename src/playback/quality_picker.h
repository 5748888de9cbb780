#pragma once

#include "storage/records.h"

#include <QList>
#include <QString>

#include <optional>

namespace varmel {

// Groups the search results that are quality variants of one film and picks
// the variant nearest to the user's preferred quality.
namespace QualityPicker {

// The quality ladder; distances between qualities count ladder steps.
inline constexpr int kLadder[] = {480, 720, 1080, 2160};

// The ladder quality of a label ("720p", "HD", "4K", ...), matched whole
// and case-insensitively; nothing for any other label.
std::optional<int> rank(const QString &label);

// The variants of `result` among `results` (same base title), lowest quality
// first, unranked ones before all; `result` alone when it has no base title
// or none shares it. Never empty.
QList<TorrentResult> variants(const TorrentResult &result, const QList<TorrentResult> &results);

// The result whose quality is nearest the preferred one: the lower quality
// on equal distance, then more seeders, then the earlier. Nothing only for
// an empty list. The answer is always one of `results`.
std::optional<TorrentResult> pick(const QString &preferred, const QList<TorrentResult> &results);

// The result with most seeders (an absent count counts as 0), the earliest
// among equals.
std::optional<TorrentResult> best(const QList<TorrentResult> &results);

} // namespace QualityPicker
} // namespace varmel
