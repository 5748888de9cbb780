#pragma once

#include "providers/archive_org_provider.h"
#include "providers/provider_client.h"
#include "providers/torrent_search_provider.h"

#include <QByteArray>

namespace varmel {

// The catalogue seen as a torrent-search source: one result per catalogue item,
// without magnet or info hash (the screens open the item instead).
class ArchiveSearchProvider : public TorrentSearchProvider {
public:
    static constexpr int kRows = 30;
    static inline const QString kSort = QStringLiteral("downloads desc");

    explicit ArchiveSearchProvider(ProviderConfig config, ArchiveOrgProvider catalogue = {})
        : m_config(std::move(config)), m_catalogue(std::move(catalogue))
    {
    }

    ProviderConfig config() const override { return m_config; }
    QCoro::Task<QList<TorrentResult>> search(QString query, CancelToken cancel) override;

    // The result standing for one catalogue item.
    static TorrentResult resultFor(const MediaItem &item, const QString &source);

private:
    ProviderConfig m_config;
    ArchiveOrgProvider m_catalogue;
};

// Common ground of the three index kinds: a search is ProviderSearch::run over
// the configuration with a transport (the live one unless a test gives another),
// ended as timed out once `deadline` has passed.
class IndexSearchProvider : public TorrentSearchProvider {
public:
    explicit IndexSearchProvider(ProviderConfig config, ProviderTransport transport = {},
                                 std::chrono::milliseconds deadline = ProviderClient::kSearchDeadline)
        : m_config(std::move(config)), m_transport(std::move(transport)), m_deadline(deadline)
    {
    }

    ProviderConfig config() const override { return m_config; }
    QCoro::Task<QList<TorrentResult>> search(QString query, CancelToken cancel) override;

private:
    ProviderConfig m_config;
    ProviderTransport m_transport;
    std::chrono::milliseconds m_deadline;
};

// ApiBay-style JSON index (a list of rows from "/q.php").
class ApiBayProvider : public IndexSearchProvider {
public:
    using IndexSearchProvider::IndexSearchProvider;
    // Throws JsonSyntaxError, or NetError::empty when the top level is not a list of objects.
    static QList<TorrentResult> parse(const QByteArray &body, const QString &source);
};

// YTS-style JSON index (films with their torrents from "list_movies").
class YTSProvider : public IndexSearchProvider {
public:
    using IndexSearchProvider::IndexSearchProvider;
    // Throws JsonSyntaxError, or NetError::empty when there is no "data" object.
    static QList<TorrentResult> parse(const QByteArray &body, const QString &source);
};

// Torznab XML index (Jackett, Prowlarr).
class TorznabProvider : public IndexSearchProvider {
public:
    using IndexSearchProvider::IndexSearchProvider;
    // Throws TorznabError (the indexer's error document), XmlSyntaxError or NetError::empty.
    static QList<TorrentResult> parse(const QByteArray &body, const QString &source);
};

// The provider value of a configuration's kind.
TorrentSearchProviderPtr makeProvider(const ProviderConfig &config);

} // namespace varmel
