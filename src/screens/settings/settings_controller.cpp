/*
 * Backs the Settings screen by binding to the settings store, cache manager and library store. It
 * turns their values into display texts and forwards the screen's choices back to them. Each
 * setting's change signal is funnelled into the single `settingsChanged` signal.
 * `providersChanged` refreshes the provider list model through `syncProviders`, and the cache's
 * byte figures notify as `cacheFiguresChanged`. Without the service it needs, each text getter but
 * `cacheUsageText` returns an empty string, `qualityIndex` returns -1, and each action returns
 * early.
 */
#include "screens/settings/settings_controller.h"

#include "providers/shown_text.h"
#include "screens/service_binding.h"
#include "screens/settings/folder_browser.h"
#include "storage/cache_manager.h"
#include "storage/fmt.h"
#include "storage/library_store.h"
#include "storage/net.h"
#include "storage/settings_store.h"

namespace varmel {

SettingsController::SettingsController(QObject *parent)
    : QObject(parent), m_providersModel(new ProviderConfigListModel(this))
{
}

SettingsController::SettingsController(SettingsStore *settings, CacheManager *cache, LibraryStore *library,
                                       QObject *parent)
    : SettingsController(parent)
{
    setSettings(settings);
    setCache(cache);
    setLibrary(library);
}

void SettingsController::setSettings(SettingsStore *settings)
{
    if (!rebindService(m_settings, settings, this))
        return;
    if (m_settings) {
        // These are member-function pointers to the store's signals, all connected to the one
        // `settingsChanged`. So every settings property on the screen re-reads on any of these
        // changes.
        for (auto changed : {&SettingsStore::cacheLimitMBChanged, &SettingsStore::autoCleanDaysChanged,
                             &SettingsStore::uploadLimitKBpsChanged, &SettingsStore::preferredQualityChanged,
                             &SettingsStore::cachePathChanged, &SettingsStore::downloadsPathChanged,
                             &SettingsStore::stopSeedingOnCloseChanged, &SettingsStore::keepAfterPlaybackChanged})
            connect(m_settings, changed, this, &SettingsController::settingsChanged);
        connect(m_settings, &SettingsStore::providersChanged, this, &SettingsController::syncProviders);
    }
    // The providers are synced even when the store was unbound, which empties the model.
    syncProviders();
    emit settingsChanged();
}

QString SettingsController::cachePathText() const
{
    return m_settings ? ShownText::cut(m_settings->cachePath()) : QString();
}

QString SettingsController::downloadsPathText() const
{
    return m_settings ? ShownText::cut(m_settings->downloadsPath()) : QString();
}

void SettingsController::setCache(CacheManager *cache)
{
    if (!rebindService(m_cache, cache, this))
        return;
    if (m_cache) {
        connect(m_cache, &CacheManager::usedBytesChanged, this, &SettingsController::cacheFiguresChanged);
        connect(m_cache, &CacheManager::freeBytesChanged, this, &SettingsController::cacheFiguresChanged);
    }
    emit cacheChanged();
    emit cacheFiguresChanged();
}

void SettingsController::setLibrary(LibraryStore *library)
{
    if (!rebindService(m_library, library, this))
        return;
    emit libraryChanged();
}

void SettingsController::syncProviders()
{
    m_providersModel->setProviders(m_settings ? m_settings->providers() : QList<ProviderConfig>{});
}

QString SettingsController::cacheLimitText(qint64 megabytes)
{
    return QStringLiteral("Cache limit: %1 MB").arg(megabytes);
}

QString SettingsController::autoCleanText(qint64 days)
{
    // Zero days means no automatic cleaning. For example, 30 gives "Auto-clean cache older than 30
    // days".
    if (days == 0)
        return QStringLiteral("Auto-clean cache: never");
    return QStringLiteral("Auto-clean cache older than %1 days").arg(days);
}

QString SettingsController::uploadLimitText(qint64 kilobytesPerSecond)
{
    if (kilobytesPerSecond == 0)
        return QStringLiteral("Upload rate limit: unlimited");
    return QStringLiteral("Upload rate limit: %1 KB/s").arg(kilobytesPerSecond);
}

QString SettingsController::cacheLimitText() const
{
    return m_settings ? cacheLimitText(m_settings->cacheLimitMB()) : QString();
}

QString SettingsController::autoCleanText() const
{
    return m_settings ? autoCleanText(m_settings->autoCleanDays()) : QString();
}

QString SettingsController::uploadLimitText() const
{
    return m_settings ? uploadLimitText(m_settings->uploadLimitKBps()) : QString();
}

int SettingsController::qualityIndex() const
{
    // `indexOf` gives -1 for a stored quality that is not in `qualities()`.
    return m_settings ? int(qualities().indexOf(m_settings->preferredQuality())) : -1;
}

QString SettingsController::cacheUsageText() const
{
    // Without a cache manager, -1 goes to `Fmt::bytes` for both figures.
    const qint64 used = m_cache ? m_cache->usedBytes() : -1;
    const qint64 free = m_cache ? m_cache->freeBytes() : -1;
    return QStringLiteral("Cache in use: ") + Fmt::bytes(used) + QStringLiteral(" · Free disk space: ")
        + Fmt::bytes(free);
}

QStringList SettingsController::qualities()
{
    // The order here is the index used by `qualityIndex` and `choosePreferredQuality`.
    return {QStringLiteral("480p"), QStringLiteral("720p"), QStringLiteral("1080p"), QStringLiteral("2160p")};
}

QString SettingsController::aboutText()
{
    const QString name = QString::fromLatin1(kCatalogueDisplayName);
    // The host is taken from the catalogue's root address, so the about text names only the host,
    // not a full URL.
    const QString host = QUrl(QString::fromLatin1(kCatalogueRootAddress)).host();
    return QStringLiteral("%1 content is streamed directly from %2. Licensing is shown when the catalog provides it; "
                          "don't assume an item is public domain.")
        .arg(name, host);
}

bool SettingsController::desktopFolderChooser()
{
    // The platform theme is loaded once per process.
    static const bool desktop = varmel::desktopFolderChooser();
    return desktop;
}

int SettingsController::providerIndex(const QString &providerId) const
{
    const QUuid id = QUuid::fromString(providerId);
    // Unparsable text gives a null id, which is answered with -1 without a search.
    if (id.isNull())
        return -1;
    // The search runs over the model's own rows, so the index matches the list view's row for that
    // provider.
    const QList<ProviderConfig> &providers = m_providersModel->providers();
    for (qsizetype row = 0; row < providers.size(); ++row) {
        if (providers[row].id == id)
            return int(row);
    }
    return -1;
}

void SettingsController::appeared()
{
    if (m_cache)
        m_cache->refresh();
}

void SettingsController::chooseCacheFolder(const QUrl &folder)
{
    // Only local file URLs are accepted; any other URL is ignored.
    if (!m_settings || !folder.isLocalFile())
        return;
    m_settings->setCachePath(folder.toLocalFile());
    if (m_cache) {
        // After the cache path changes, the URL cache is configured again before the figures are
        // refreshed.
        m_cache->configureURLCache();
        m_cache->refresh();
    }
}

void SettingsController::chooseDownloadsFolder(const QUrl &folder)
{
    if (!m_settings || !folder.isLocalFile())
        return;
    m_settings->setDownloadsPath(folder.toLocalFile());
    if (m_cache)
        m_cache->refresh();
}

void SettingsController::choosePreferredQuality(int index)
{
    // An index outside 0 to 3 is ignored.
    if (m_settings && index >= 0 && index < qualities().size())
        m_settings->setPreferredQuality(qualities()[index]);
}

void SettingsController::cleanNow()
{
    if (m_cache)
        m_cache->enforce();
}

void SettingsController::clearCache()
{
    if (m_cache)
        m_cache->clear();
}

void SettingsController::clearWatchHistory()
{
    if (!m_library)
        return;
    // `clear` returns a message only on failure, which is raised as a notice; a successful clear
    // is silent.
    if (const std::optional<QString> failure = m_library->clear())
        emit noticeRaised(*failure);
}

} // namespace varmel
