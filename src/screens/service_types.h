#pragma once

// The long-lived services, as QML types a screen names in its `required
// property` declarations. The window makes the one instance of each and
// hands it in; no screen makes its own. PlaybackCoordinator is a type of
// Varmel.Playback already, which every screen imports.

#include "engine/torrent_engine.h"
#include "providers/provider_registry.h"
#include "providers/search_aggregator.h"
#include "storage/cache_manager.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace varmel::qml {

struct SettingsStoreType {
    Q_GADGET
    QML_FOREIGN(varmel::SettingsStore)
    QML_NAMED_ELEMENT(SettingsStore)
    QML_UNCREATABLE("The application makes the one settings store.")
};

struct LibraryStoreType {
    Q_GADGET
    QML_FOREIGN(varmel::LibraryStore)
    QML_NAMED_ELEMENT(LibraryStore)
    QML_UNCREATABLE("The application makes the one library.")
};

struct CacheManagerType {
    Q_GADGET
    QML_FOREIGN(varmel::CacheManager)
    QML_NAMED_ELEMENT(CacheManager)
    QML_UNCREATABLE("The application makes the one cache manager.")
};

struct DownloadManagerType {
    Q_GADGET
    QML_FOREIGN(varmel::DownloadManager)
    QML_NAMED_ELEMENT(DownloadManager)
    QML_UNCREATABLE("The application makes the one download manager.")
};

struct ProviderRegistryType {
    Q_GADGET
    QML_FOREIGN(varmel::ProviderRegistry)
    QML_NAMED_ELEMENT(ProviderRegistry)
    QML_UNCREATABLE("The application makes the one provider registry.")
};

struct SearchAggregatorType {
    Q_GADGET
    QML_FOREIGN(varmel::SearchAggregator)
    QML_NAMED_ELEMENT(SearchAggregator)
    QML_UNCREATABLE("The application makes the one search aggregator.")
};

struct TorrentEngineType {
    Q_GADGET
    QML_FOREIGN(varmel::TorrentEngine)
    QML_NAMED_ELEMENT(TorrentEngine)
    QML_UNCREATABLE("The application makes the one engine.")
};

} // namespace varmel::qml
