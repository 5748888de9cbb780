/*
 * Turns one search result's optional fields into cell texts, tooltips and flags for the torrent
 * table and its quality menu, and builds the catalogue item such a result opens; each function
 * reads only its argument.
 */
#include "screens/torrent_search/result_texts.h"

#include "storage/fmt.h"
#include "storage/net.h"

namespace varmel::ResultTexts {

namespace {
const QString kSeparator = QStringLiteral(" · ");
}

QString size(std::optional<qint64> bytes)
{
    // Missing and negative sizes both give the missing label, so a bogus size never reaches the
    // byte formatter.
    if (!bytes || *bytes < 0)
        return kMissingLabel;
    return Fmt::bytes(*bytes);
}

QString count(std::optional<qint64> value)
{
    if (!value || *value < 0)
        return kMissingLabel;
    return QString::number(*value);
}

bool hasSeeders(const TorrentResult &result)
{
    // A missing count is taken as 0, so it never counts as having seeders.
    return result.seeders.value_or(0) >= 1;
}

QString licenceLine(const TorrentResult &result)
{
    if (!result.archiveID)
        return {};
    if (result.license)
        return QStringLiteral("Licensed: ") + *result.license;
    // A catalogue result without a licence still gets a line, naming the catalogue and saying no
    // licence was stated.
    return QString::fromLatin1(kCatalogueDisplayName)
           + QStringLiteral(" catalog item \u00b7 license not stated");
}

QString variantLabel(const TorrentResult &variant)
{
    const QString seeds = variant.seeders && *variant.seeders >= 0
                              ? QString::number(*variant.seeders) + QStringLiteral(" seeds")
                              : QStringLiteral("seeds unknown");
    return variant.quality() + kSeparator + size(variant.size) + kSeparator + seeds;
}

QString playHelp(const RowState &state)
{
    switch (state.kind) {
    case RowState::Kind::playing:
        return QStringLiteral("Now playing");
    case RowState::Kind::failed:
        return QStringLiteral("Retry \u2014 ") + state.message;
    // Idle and starting share the default tooltip below.
    case RowState::Kind::idle:
    case RowState::Kind::starting:
        break;
    }
    return QStringLiteral("Stream now");
}

bool isCatalogueOnly(const TorrentResult &result)
{
    // A catalogue result that also has a torrent file, but no magnet or hash, still counts as
    // catalogue-only.
    return result.archiveID && !result.magnet && !result.infoHash;
}

bool isPlayable(const TorrentResult &result)
{
    return result.magnet || result.infoHash || result.torrentURL || result.archiveID;
}

MediaItem catalogueItem(const TorrentResult &result)
{
    // Downloads are set to 0, and the id comes back empty when the result has no catalogue
    // identifier.
    MediaItem item;
    item.id = result.archiveID.value_or(QString());
    item.title = result.title;
    item.year = result.year;
    item.downloads = 0;
    item.licenseURL = result.license;
    return item;
}

} // namespace varmel::ResultTexts
