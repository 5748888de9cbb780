#include "providers/torrent_providers.h"

#include "providers/provider_search.h"

namespace varmel {

TorrentResult ArchiveSearchProvider::resultFor(const MediaItem &item, const QString &source)
{
    TorrentResult result;
    result.id = QStringLiteral("archive:") + item.id;
    result.title = item.title;
    result.sources = {source};
    result.archiveID = item.id;
    result.pageURL = item.pageURL();
    result.year = item.year;
    result.license = item.licenseURL;
    return result;
}

QCoro::Task<QList<TorrentResult>> ArchiveSearchProvider::search(QString query, CancelToken cancel)
{
    const ArchiveOrgProvider catalogue = m_catalogue;
    const QString source = m_config.name;
    // The request ends with the search it belongs to.
    QCoro::Task<QList<MediaItem>> searching = catalogue.search(query, std::nullopt, kSort, kRows, 1, std::move(cancel));
    const QList<MediaItem> items = co_await std::move(searching);
    QList<TorrentResult> results;
    results.reserve(items.size());
    for (const MediaItem &item : items)
        results.append(resultFor(item, source));
    co_return results;
}

QCoro::Task<QList<TorrentResult>> IndexSearchProvider::search(QString query, CancelToken cancel)
{
    // The walk over the addresses, and the request in flight, end when the
    // search is cancelled or its time is up.
    const CancelToken bounded = ProviderClient::withDeadline(cancel, m_deadline);
    ProviderTransport transport =
        m_transport ? m_transport : ProviderClient::liveTransport(ProviderClient::kRequestTimeout, bounded);
    co_return co_await ProviderSearch::run(m_config, std::move(query), std::move(transport), bounded);
}

TorrentSearchProviderPtr makeProvider(const ProviderConfig &config)
{
    switch (config.kind) {
    case ProviderKind::archiveOrg:
        return std::make_shared<ArchiveSearchProvider>(config);
    case ProviderKind::apibay:
        return std::make_shared<ApiBayProvider>(config);
    case ProviderKind::yts:
        return std::make_shared<YTSProvider>(config);
    case ProviderKind::torznab:
        return std::make_shared<TorznabProvider>(config);
    }
    return nullptr;
}

} // namespace varmel
