#pragma once

#include <QAtomicInt>
#include <QNetworkDiskCache>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>



namespace varmel {

class SettingsStore;
class ActiveSessionDirs;

// Owns the cache: the URL cache in D/"URLCache", torrent data in
// D/"Torrents", the measurements shown on the settings screen, and the age
// and size limits of the settings. D is the program's own folder inside the
// folder the setting "cachePath" names (cache_folder.h), marked as its own.
//
// The chosen folder may hold other things (the user's downloads, say), even
// a "Torrents" of their own. Clean-up, the size limit, Clear and the
// measurement of usedBytes therefore only ever look at the two folders
// above, and clean-up and Clear only when D carries its marker; nothing
// outside D is touched.
//
// Other caches of the program in D/"URLCache" (the posters QML loads) report
// what they store through noteCacheGrowth(); the limits are applied again
// shortly after, once for a burst of reports.
//
// Folders of torrent sessions that are running are never deleted from: the
// engine reports them through setActiveSessionDirs() (any thread; the list
// replaces the previous one). Files inside those folders still count towards
// the size limit.
//
// Lives on the GUI thread; usedBytes/freeBytes change only there. The walks
// and deletions run on the global thread pool. Failures are never reported:
// what cannot be deleted stays, what cannot be measured counts as 0.
class CacheManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 usedBytes READ usedBytes NOTIFY usedBytesChanged)
    Q_PROPERTY(qint64 freeBytes READ freeBytes NOTIFY freeBytesChanged)

public:
    static inline const QString kUrlCacheFolderName = QStringLiteral("URLCache");
    static inline const QString kTorrentsFolderName = QStringLiteral("Torrents");
    static constexpr qint64 kUrlCacheDiskCapacity = 314'572'800;  // 300 MiB
    // Qt's disk cache has no memory tier of its own (the OS page cache plays
    // that part), so this capacity has nothing to apply to; kept for the
    // record of what the cache was sized for.
    static constexpr qint64 kUrlCacheMemoryCapacity = 52'428'800;  // 50 MiB
    static constexpr qint64 kBytesPerMiB = 1 << 20;
    static constexpr qint64 kSecondsPerDay = 86'400;
    // Growth reported within this time is checked against the limits once.
    static constexpr std::chrono::milliseconds kGrowthSettle{2'000};

    // Installs the URL cache, then starts a measurement and a clean-up.
    explicit CacheManager(SettingsStore *settings, QObject *parent = nullptr);
    ~CacheManager() override;

    qint64 usedBytes() const { return m_usedBytes; }
    qint64 freeBytes() const { return m_freeBytes; }

    // The program's own cache folder D for the current setting.
    QString dataFolder() const;
    // D/"Torrents", created (with parents) on every read; a failure to
    // create it is ignored.
    QString torrentDir() const;
    // D/"URLCache"; D is made (and marked when new), the folder itself is not.
    QString urlCacheFolder() const;

    // Creates D/"URLCache" and installs a new disk cache there (300 MiB) on
    // the GUI thread's network manager, the one fetchData uses there.
    void configureURLCache();
    QNetworkDiskCache *urlCache() const { return m_urlCache; }

    // Measures the program's folders in C (usedBytes) and the free space at
    // the downloads folder (freeBytes) off the GUI thread, then publishes
    // both together and emits measured(). When measurements overlap, only
    // the one started last publishes.
    Q_INVOKABLE void refresh();
    // Deletes files older than autoCleanDays (0: no age rule), then the
    // oldest while the total is above cacheLimitMB; emits enforced() and
    // refreshes.
    Q_INVOKABLE void enforce();
    // Empties the URL cache and deletes D/"Torrents" (except running
    // sessions' folders); emits cleared() and refreshes.
    Q_INVOKABLE void clear();

    // Another cache below D/"URLCache" stored an answer. Any thread; cheap:
    // the limits are applied kGrowthSettle later, once for all reports
    // until then.
    void noteCacheGrowth();

    // Folders of running torrent sessions; their contents are never deleted.
    void setActiveSessionDirs(const QStringList &dirs);
    QStringList activeSessionDirs() const;

    // Free capacity of the volume that holds `path` (the nearest existing
    // parent when it does not exist yet); 0 when it cannot be measured.
    // Any thread.
    static qint64 freeSpace(const QString &path);
    // Allocated size (blocks on disk, so a sparse file counts what it really
    // holds) of the regular files below `folder`; symbolic links are not
    // followed; 0 when the folder cannot be read. Any thread.
    static qint64 directorySize(const QString &folder);

signals:
    void usedBytesChanged();
    void freeBytesChanged();
    void measured();
    void enforced();
    void cleared();

private:
    void checkGrowth();

    SettingsStore *m_settings;
    qint64 m_usedBytes = 0;
    qint64 m_freeBytes = 0;
    quint64 m_refreshSeq = 0;  // only the latest-started measurement publishes
    QPointer<QNetworkDiskCache> m_urlCache;
    std::shared_ptr<ActiveSessionDirs> m_active;
    QAtomicInt m_growthCheckDue = 0;  // a check of the limits is on its way
    QTimer *m_growthTimer;
};

} // namespace varmel
