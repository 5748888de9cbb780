/*
 * Each struct below registers, through QML_FOREIGN, a type AppState owns as a named singleton, and
 * its create hands the engine whatever AppState already holds, by way of sharedInstance.
 * AppState::instance() is read only when QML first asks for a singleton, so AppState must exist
 * before any view uses one, or create returns null.
 */
#pragma once

// The long-lived objects AppState owns, as QML singletons of Varmel.Shell:
// every view reaches the same instances C++ made (never copies or new ones).

#include "engine/torrent_engine.h"
#include "playback/file_dialog_folders.h"
#include "playback/playback_coordinator.h"
#include "providers/provider_registry.h"
#include "providers/search_aggregator.h"
#include "shell/app_state.h"
#include "storage/cache_manager.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace varmel::qml {

// Takes a const AppState getter such as &AppState::library; with no AppState, or when the getter
// gives null, the result is null and ownership is left alone.
template <typename T>
T *sharedInstance(T *(AppState::*getter)() const)
{
    T *object = AppState::instance() ? (AppState::instance()->*getter)() : nullptr;
    // Marked C++-owned so the QML engine does not delete the object when it tears its singletons
    // down.
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

struct SettingsSingleton {
    // Q_GADGET gives this plain struct the meta-object that moc needs to read the QML registration
    // macros.
    Q_GADGET
    QML_FOREIGN(varmel::SettingsStore)
    QML_NAMED_ELEMENT(Settings)
    QML_SINGLETON
public:
    // Every engine that asks gets the object the getter returns at that moment, not an instance of
    // its own.
    static SettingsStore *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::settings); }
};

struct LibrarySingleton {
    Q_GADGET
    QML_FOREIGN(varmel::LibraryStore)
    QML_NAMED_ELEMENT(Library)
    QML_SINGLETON
public:
    static LibraryStore *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::library); }
};

struct CacheSingleton {
    Q_GADGET
    QML_FOREIGN(varmel::CacheManager)
    QML_NAMED_ELEMENT(Cache)
    QML_SINGLETON
public:
    static CacheManager *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::cache); }
};

struct DownloadsSingleton {
    Q_GADGET
    QML_FOREIGN(varmel::DownloadManager)
    QML_NAMED_ELEMENT(Downloads)
    QML_SINGLETON
public:
    static DownloadManager *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::downloads); }
};

struct RegistrySingleton {
    Q_GADGET
    QML_FOREIGN(varmel::ProviderRegistry)
    QML_NAMED_ELEMENT(Registry)
    QML_SINGLETON
public:
    static ProviderRegistry *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::registry); }
};

struct AggregatorSingleton {
    Q_GADGET
    QML_FOREIGN(varmel::SearchAggregator)
    QML_NAMED_ELEMENT(Aggregator)
    QML_SINGLETON
public:
    static SearchAggregator *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::aggregator); }
};

struct PlaybackSingleton {
    Q_GADGET
    QML_FOREIGN(varmel::PlaybackCoordinator)
    QML_NAMED_ELEMENT(Playback)
    QML_SINGLETON
public:
    static PlaybackCoordinator *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::playback); }
};

struct EngineSingleton {
    Q_GADGET
    QML_FOREIGN(varmel::TorrentEngine)
    QML_NAMED_ELEMENT(Engine)
    QML_SINGLETON
public:
    static TorrentEngine *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::engine); }
};

struct DialogFoldersSingleton {
    Q_GADGET
    QML_FOREIGN(varmel::FileDialogFolders)
    QML_NAMED_ELEMENT(DialogFolders)
    QML_SINGLETON
public:
    // Same pattern as the structs above: another shared object needs a const getter on AppState
    // and a struct like this one.
    static FileDialogFolders *create(QQmlEngine *, QJSEngine *) { return sharedInstance(&AppState::dialogFolders); }
};

} // namespace varmel::qml
