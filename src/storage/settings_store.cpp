#include "storage/settings_store.h"

#include "storage/damaged_file.h"
#include "storage/net.h"
#include "storage/private_files.h"
#include "storage/user_defaults.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>

namespace varmel {

namespace {

const QString kSupportFolderName = QStringLiteral("VarmelApp");
const QString kCacheFolderName = QStringLiteral("Cache");
const QString kDownloadsFolderName = QStringLiteral("VarmelApp");
const QString kYtsName = QStringLiteral("YTS");
const QString kApiBayName = QStringLiteral("ApiBay");

// The platform folder, or a folder under the home folder when the platform
// reports none, so the store never ends up with a relative path.
QString standardFolder(QStandardPaths::StandardLocation location, const QString &fallbackUnderHome)
{
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty())
        return folder;
    return QDir::homePath() + QLatin1Char('/') + fallbackUnderHome;
}

QString readText(const QString &key, const QString &fallback)
{
    return strictText(userDefault(key)).value_or(fallback);
}

// A folder the program deletes or saves files in: only an absolute path
// will do. An empty or relative one would name a folder relative to
// wherever the program was started.
QString readFolderPath(const QString &key, const QString &fallback)
{
    const QVariant stored = userDefault(key);
    if (stored.metaType().id() != QMetaType::QString)
        return fallback;
    const QString path = stored.toString();
    return !path.isEmpty() && QDir::isAbsolutePath(path) ? path : fallback;
}

qint64 readInteger(const QString &key, qint64 fallback)
{
    return strictInteger(userDefault(key)).value_or(fallback);
}

bool readBool(const QString &key, bool fallback)
{
    return strictBool(userDefault(key)).value_or(fallback);
}

// The stored list, or none when it is missing or cannot be read. One bad
// element makes the whole stored list unreadable.
std::optional<QList<ProviderConfig>> readProviders(const QVariant &stored)
{
    const std::optional<QByteArray> data = strictData(stored);
    if (!data)
        return std::nullopt;
    return decodeProviderList(*data);
}

// The bytes of a stored value as they can be kept aside.
QByteArray storedBytes(const QString &key, const QVariant &stored)
{
    if (const std::optional<QByteArray> data = strictData(stored))
        return *data;
    return QJsonDocument(QJsonObject{{key, QJsonValue::fromVariant(stored)}}).toJson();
}

} // namespace

SettingsStore::SettingsStore(QObject *parent)
    : QObject(parent)
    , m_cachePath(readFolderPath(kCachePathKey, defaultCachePath()))
    , m_downloadsPath(readFolderPath(kDownloadsPathKey, defaultDownloadsPath()))
    , m_cacheLimitMB(readInteger(kCacheLimitMBKey, kDefaultCacheLimitMB))
    , m_autoCleanDays(readInteger(kAutoCleanDaysKey, kDefaultAutoCleanDays))
    , m_gridView(readBool(kGridViewKey, kDefaultGridView))
    , m_providers(SettingsStore::defaultProviders())
    , m_preferredQuality(readText(kPreferredQualityKey, kDefaultPreferredQuality))
    , m_uploadLimitKBps(readInteger(kUploadLimitKBpsKey, kDefaultUploadLimitKBps))
    , m_stopSeedingOnClose(readBool(kStopSeedingOnCloseKey, kDefaultStopSeedingOnClose))
    , m_keepAfterPlayback(readBool(kKeepAfterPlaybackKey, kDefaultKeepAfterPlayback))
{
    const QVariant stored = userDefault(kProvidersKey);
    if (std::optional<QList<ProviderConfig>> read = readProviders(stored))
        m_providers = std::move(*read);
    else if (stored.isValid())
        m_unreadProviders = stored;
}

QString SettingsStore::appSupport()
{
    static const QString folder = [] {
        const QString path = standardFolder(QStandardPaths::GenericDataLocation, QStringLiteral(".local/share"))
                             + QLatin1Char('/') + kSupportFolderName;
        makePrivateFolder(path); // a failure shows later as failed writes, which are ignored
        return path;
    }();
    return folder;
}

QString SettingsStore::defaultCachePath()
{
    return appSupport() + QLatin1Char('/') + kCacheFolderName;
}

QString SettingsStore::defaultDownloadsPath()
{
    return standardFolder(QStandardPaths::MoviesLocation, QStringLiteral("Videos")) + QLatin1Char('/')
           + kDownloadsFolderName;
}

QList<ProviderConfig> SettingsStore::defaultProviders()
{
    ProviderConfig catalogue;
    catalogue.id = QUuid::createUuid();
    catalogue.name = QString::fromLatin1(kCatalogueDisplayName);
    catalogue.kind = ProviderKind::archiveOrg;
    catalogue.baseURL = catalogueRoot();
    catalogue.enabled = true;

    ProviderConfig yts;
    yts.id = QUuid::createUuid();
    yts.name = kYtsName;
    yts.kind = ProviderKind::yts;
    yts.enabled = false;

    ProviderConfig apibay;
    apibay.id = QUuid::createUuid();
    apibay.name = kApiBayName;
    apibay.kind = ProviderKind::apibay;
    apibay.baseURL = kDefaultApiBayAddress;
    apibay.enabled = true;

    return {catalogue, yts, apibay};
}

template <typename T>
bool SettingsStore::assign(T &field, const T &value, void (SettingsStore::*changed)(), const QString &key,
                           const QVariant &stored)
{
    // Stored before the signal, so a listener that reads the user defaults
    // (the engine reads the upload limit there) already sees the new value.
    const bool written = setUserDefault(key, stored);
    if (written)
        field = value;
    emit (this->*changed)();
    if (!written)
        emit writeRefused(key);
    return written;
}

void SettingsStore::setCachePath(const QString &value)
{
    assign(m_cachePath, value, &SettingsStore::cachePathChanged, kCachePathKey, value);
}

void SettingsStore::setDownloadsPath(const QString &value)
{
    assign(m_downloadsPath, value, &SettingsStore::downloadsPathChanged, kDownloadsPathKey, value);
}

void SettingsStore::setCacheLimitMB(qint64 value)
{
    assign(m_cacheLimitMB, value, &SettingsStore::cacheLimitMBChanged, kCacheLimitMBKey,
           QVariant::fromValue<qlonglong>(value));
}

void SettingsStore::setAutoCleanDays(qint64 value)
{
    assign(m_autoCleanDays, value, &SettingsStore::autoCleanDaysChanged, kAutoCleanDaysKey,
           QVariant::fromValue<qlonglong>(value));
}

void SettingsStore::setGridView(bool value)
{
    assign(m_gridView, value, &SettingsStore::gridViewChanged, kGridViewKey, value);
}

void SettingsStore::setProviders(const QList<ProviderConfig> &value)
{
    storeProviders(value);
}

bool SettingsStore::storeProviders(const QList<ProviderConfig> &value)
{
    // A list this version cannot read (a newer kind of provider, a hand
    // edit) is about to be replaced by the edited defaults: what it held,
    // API keys and all, is kept aside first.
    if (m_unreadProviders) {
        keepDamagedValueAside(userDefaultsFilePath() + u'.' + kProvidersKey,
                              storedBytes(kProvidersKey, *m_unreadProviders), "provider list");
        m_unreadProviders.reset();
    }
    return assign(m_providers, value, &SettingsStore::providersChanged, kProvidersKey, encodeProviderList(value));
}

void SettingsStore::setPreferredQuality(const QString &value)
{
    assign(m_preferredQuality, value, &SettingsStore::preferredQualityChanged, kPreferredQualityKey, value);
}

void SettingsStore::setUploadLimitKBps(qint64 value)
{
    assign(m_uploadLimitKBps, value, &SettingsStore::uploadLimitKBpsChanged, kUploadLimitKBpsKey,
           QVariant::fromValue<qlonglong>(value));
}

void SettingsStore::setStopSeedingOnClose(bool value)
{
    assign(m_stopSeedingOnClose, value, &SettingsStore::stopSeedingOnCloseChanged, kStopSeedingOnCloseKey,
           value);
}

void SettingsStore::setKeepAfterPlayback(bool value)
{
    assign(m_keepAfterPlayback, value, &SettingsStore::keepAfterPlaybackChanged, kKeepAfterPlaybackKey, value);
}

bool SettingsStore::update(const ProviderConfig &config)
{
    for (qsizetype i = 0; i < m_providers.size(); ++i) {
        if (m_providers.at(i).id == config.id) {
            QList<ProviderConfig> updated = m_providers;
            updated[i] = config;
            return storeProviders(updated);
        }
    }
    return true;
}

} // namespace varmel
