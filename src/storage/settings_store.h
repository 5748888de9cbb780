#pragma once

#include "storage/records.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace varmel {

// Every user setting as a published property, each mirrored under its own
// key in the user defaults (user_defaults.h) as soon as it is assigned.
// No validation and no change checks: an assignment always publishes and
// writes. The one assignment refused is one that would make the settings
// file larger than its reader takes: the setting keeps its value, its
// change signal is sent all the same (so a control that showed the refused
// value shows the kept one again) and writeRefused() follows. Lives on the
// GUI thread.
//
// Reading is strict: a missing or mistyped value gives the default. The
// cache folder, where the program deletes files, must be an absolute path.
// A stored provider list that cannot be read gives the defaults, and is
// kept aside (damaged_file.h) before the first write of the list.
class SettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString cachePath READ cachePath WRITE setCachePath NOTIFY cachePathChanged)
    Q_PROPERTY(QString downloadsPath READ downloadsPath WRITE setDownloadsPath NOTIFY downloadsPathChanged)
    Q_PROPERTY(qint64 cacheLimitMB READ cacheLimitMB WRITE setCacheLimitMB NOTIFY cacheLimitMBChanged)
    Q_PROPERTY(qint64 autoCleanDays READ autoCleanDays WRITE setAutoCleanDays NOTIFY autoCleanDaysChanged)
    Q_PROPERTY(bool gridView READ gridView WRITE setGridView NOTIFY gridViewChanged)
    Q_PROPERTY(QList<varmel::ProviderConfig> providers READ providers WRITE setProviders NOTIFY providersChanged)
    Q_PROPERTY(QString preferredQuality READ preferredQuality WRITE setPreferredQuality NOTIFY preferredQualityChanged)
    Q_PROPERTY(qint64 uploadLimitKBps READ uploadLimitKBps WRITE setUploadLimitKBps NOTIFY uploadLimitKBpsChanged)
    Q_PROPERTY(bool stopSeedingOnClose READ stopSeedingOnClose WRITE setStopSeedingOnClose NOTIFY stopSeedingOnCloseChanged)
    Q_PROPERTY(bool keepAfterPlayback READ keepAfterPlayback WRITE setKeepAfterPlayback NOTIFY keepAfterPlaybackChanged)

public:
    // The user-defaults keys.
    static inline const QString kCachePathKey = QStringLiteral("cachePath");
    static inline const QString kDownloadsPathKey = QStringLiteral("downloadsPath");
    static inline const QString kCacheLimitMBKey = QStringLiteral("cacheLimitMB");
    static inline const QString kAutoCleanDaysKey = QStringLiteral("autoCleanDays");
    static inline const QString kGridViewKey = QStringLiteral("gridView");
    static inline const QString kProvidersKey = QStringLiteral("providers");
    static inline const QString kPreferredQualityKey = QStringLiteral("preferredQuality");
    static inline const QString kUploadLimitKBpsKey = QStringLiteral("uploadLimitKBps");
    static inline const QString kStopSeedingOnCloseKey = QStringLiteral("stopSeedingOnClose");
    static inline const QString kKeepAfterPlaybackKey = QStringLiteral("keepAfterPlayback");

    // Defaults of the keys that have fixed ones.
    static constexpr qint64 kDefaultCacheLimitMB = 1024;
    static constexpr qint64 kDefaultAutoCleanDays = 14;
    static constexpr bool kDefaultGridView = true;
    static inline const QString kDefaultPreferredQuality = QStringLiteral("1080p");
    static constexpr qint64 kDefaultUploadLimitKBps = 0;
    static constexpr bool kDefaultStopSeedingOnClose = true;
    static constexpr bool kDefaultKeepAfterPlayback = false;
    static inline const QString kDefaultApiBayAddress = QStringLiteral("https://apibay.org");
    // For the window's notice when a change was refused.
    static inline const QString kTooLargeNotice =
        QStringLiteral("Not saved: with this change the settings would take more than 8 MB.");

    // Reads every key; writes nothing.
    explicit SettingsStore(QObject *parent = nullptr);

    // The support folder ("VarmelApp" in the user's data folder), found once
    // per process and created on first use; a failure to create it is
    // ignored.
    static QString appSupport();
    // "Cache" inside the support folder.
    static QString defaultCachePath();
    // "VarmelApp" inside the user's videos folder (not created here).
    static QString defaultDownloadsPath();
    // Catalogue (enabled), YTS (disabled, no address), ApiBay (enabled);
    // fresh identities on every call.
    static QList<ProviderConfig> defaultProviders();

    QString cachePath() const { return m_cachePath; }
    QString downloadsPath() const { return m_downloadsPath; }
    qint64 cacheLimitMB() const { return m_cacheLimitMB; }
    qint64 autoCleanDays() const { return m_autoCleanDays; }
    bool gridView() const { return m_gridView; }
    QList<ProviderConfig> providers() const { return m_providers; }
    QString preferredQuality() const { return m_preferredQuality; }
    qint64 uploadLimitKBps() const { return m_uploadLimitKBps; }
    bool stopSeedingOnClose() const { return m_stopSeedingOnClose; }
    bool keepAfterPlayback() const { return m_keepAfterPlayback; }

    void setCachePath(const QString &value);
    void setDownloadsPath(const QString &value);
    void setCacheLimitMB(qint64 value);
    void setAutoCleanDays(qint64 value);
    void setGridView(bool value);
    void setProviders(const QList<ProviderConfig> &value);
    void setPreferredQuality(const QString &value);
    void setUploadLimitKBps(qint64 value);
    void setStopSeedingOnClose(bool value);
    void setKeepAfterPlayback(bool value);

    // Replaces the first provider with the same id (and so writes
    // "providers"); an unknown id changes and writes nothing. False when the
    // change was refused for its size.
    Q_INVOKABLE bool update(const varmel::ProviderConfig &config);
    // The provider list as given, stored; false when refused for its size.
    bool storeProviders(const QList<ProviderConfig> &value);

signals:
    void cachePathChanged();
    void downloadsPathChanged();
    void cacheLimitMBChanged();
    void autoCleanDaysChanged();
    void gridViewChanged();
    void providersChanged();
    void preferredQualityChanged();
    void uploadLimitKBpsChanged();
    void stopSeedingOnCloseChanged();
    void keepAfterPlaybackChanged();
    // A change was not stored: the settings file would have grown past
    // what its reader takes. The setting kept its value.
    void writeRefused(const QString &key);

private:
    // Writes the key, then publishes the new value: no change check. False,
    // and the old value published again, when the write was refused.
    template <typename T>
    bool assign(T &field, const T &value, void (SettingsStore::*changed)(), const QString &key,
                const QVariant &stored);

    QString m_cachePath;
    QString m_downloadsPath;
    qint64 m_cacheLimitMB = kDefaultCacheLimitMB;
    qint64 m_autoCleanDays = kDefaultAutoCleanDays;
    bool m_gridView = kDefaultGridView;
    QList<ProviderConfig> m_providers;
    // The stored provider list when it could not be read, until it is kept
    // aside at the first write of the list.
    std::optional<QVariant> m_unreadProviders;
    QString m_preferredQuality;
    qint64 m_uploadLimitKBps = kDefaultUploadLimitKBps;
    bool m_stopSeedingOnClose = kDefaultStopSeedingOnClose;
    bool m_keepAfterPlayback = kDefaultKeepAfterPlayback;
};

} // namespace varmel
