#pragma once

#include "providers/cancellation.h"
#include "storage/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace varmel {

// The catalogue requests of the Home, Search and Discover screens.
namespace CatalogueRequests {
inline constexpr int kShelfRows = 24;
inline constexpr int kResultRows = 60;
inline const QString kFeaturedQuery = QStringLiteral("collection:(feature_films)");
inline const QString kDownloadsSort = QStringLiteral("downloads desc");
inline const QString kWeekSort = QStringLiteral("week desc");
} // namespace CatalogueRequests

// One catalogue answer: the items, or the failure's text.
struct CatalogueAnswer {
    std::optional<QList<MediaItem>> items;
    QString error;
};

// The first page of a catalogue search; never throws. `cancel` ends the
// request at once (its answer is then the cancellation's error).
QCoro::Task<CatalogueAnswer> searchCatalogue(std::optional<QString> text, std::optional<QString> extra, QString sort,
                                             int rows, CancelToken cancel);

} // namespace varmel
