#include "storage/cache_manager.h"

#include "storage/detached_work.h"
#include "storage/net.h"
#include "storage/settings_store.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStorageInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace varmel {

namespace {

constexpr qint64 kStatBlockBytes = 512;  // st_blocks counts 512-byte units
constexpr qint64 kNanosPerSecond = 1'000'000'000;
// Beyond this age limit (about 270 years) no file of the cache can be older;
// it also keeps the cut-off arithmetic inside 64 bits.
constexpr qint64 kMaxAgeDays = 100'000;

struct CacheFile {
    QString path;
    qint64 modifiedNs = 0;
    qint64 allocated = 0;
};

bool lstatPath(const QString &path, struct stat &st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

qint64 allocatedSize(const struct stat &st)
{
    return qint64(st.st_blocks) * kStatBlockBytes;
}

qint64 modifiedNanos(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * kNanosPerSecond + st.st_mtim.tv_nsec;
}

// Every regular file below `root`, in walk order. Links below the root are
// not followed (a link is never a regular file here, and never entered);
// the root itself may be a link to a folder.
template <typename Visit>
void walkRegularFiles(const QString &root, Visit visit)
{
    struct stat rootStat {};
    if (::stat(QFile::encodeName(root).constData(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        return;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (lstatPath(path, st) && S_ISREG(st.st_mode))
            visit(path, st);
    }
}

QString canonicalOrClean(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

// The running sessions' folders, shared with the workers so a deletion can
// check the latest list right before it happens.
class ActiveSessionDirs {
public:
    void set(const QStringList &dirs)
    {
        QMutexLocker lock(&m_mutex);
        m_dirs = dirs;
    }
    QStringList get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_dirs;
    }
    bool protects(const QString &canonicalPath) const
    {
        const QStringList dirs = get();
        return std::any_of(dirs.begin(), dirs.end(),
                           [&](const QString &d) { return !d.isEmpty() && isInside(canonicalPath, canonicalOrClean(d)); });
    }

private:
    mutable QMutex m_mutex;
    QStringList m_dirs;
};

namespace {

// The program's own folders in the cache folder, canonical, in walk order.
QStringList ownedRoots(const QString &cacheFolder)
{
    const QDir dir(cacheFolder);
    return {canonicalOrClean(dir.filePath(CacheManager::kUrlCacheFolderName)),
            canonicalOrClean(dir.filePath(CacheManager::kTorrentsFolderName))};
}

bool deleteFile(const QString &path, const ActiveSessionDirs &active)
{
    if (active.protects(path))
        return false;
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

void cleanUp(const QString &cacheFolder, qint64 days, qint64 limitBytes, const ActiveSessionDirs &active)
{
    std::vector<CacheFile> files;
    for (const QString &root : ownedRoots(cacheFolder)) {
        walkRegularFiles(root, [&](const QString &path, const struct stat &st) {
            files.push_back({path, modifiedNanos(st), allocatedSize(st)});
        });
    }

    if (days > 0 && days <= kMaxAgeDays) {
        const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
        const qint64 cutoffNs = nowNs - days * CacheManager::kSecondsPerDay * kNanosPerSecond;
        for (const CacheFile &f : files) {
            if (f.modifiedNs < cutoffNs)
                deleteFile(f.path, active);
        }
    }

    std::erase_if(files, [](const CacheFile &f) {
        struct stat st {};
        return !lstatPath(f.path, st);
    });
    std::stable_sort(files.begin(), files.end(),
                     [](const CacheFile &a, const CacheFile &b) { return a.modifiedNs < b.modifiedNs; });
    qint64 total = 0;
    for (const CacheFile &f : files)
        total += f.allocated;
    for (const CacheFile &f : files) {
        if (total <= limitBytes)
            break;
        // A running session's file cannot go; it still takes its room.
        if (active.protects(f.path))
            continue;
        deleteFile(f.path, active);
        total -= f.allocated;
    }
}

// Deletes `path` and everything below it, except running sessions' folders
// (and the folders that lead to them). Links are removed, never followed.
void removeTree(const QString &path, const ActiveSessionDirs &active)
{
    struct stat st {};
    if (!lstatPath(path, st) || active.protects(path))
        return;
    const QByteArray native = QFile::encodeName(path);
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    const QStringList children = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);
    for (const QString &child : children)
        removeTree(path + QLatin1Char('/') + child, active);
    ::rmdir(native.constData());  // fails, harmlessly, when something was kept
}

} // namespace

CacheManager::CacheManager(SettingsStore *settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_active(std::make_shared<ActiveSessionDirs>())
{
    configureURLCache();
    refresh();
    enforce();
}

CacheManager::~CacheManager() = default;

QString CacheManager::cacheFolder() const
{
    return m_settings->cachePath();
}

QString CacheManager::torrentDir() const
{
    const QString dir = QDir(cacheFolder()).filePath(kTorrentsFolderName);
    QDir().mkpath(dir);
    return dir;
}

void CacheManager::configureURLCache()
{
    const QString dir = QDir(cacheFolder()).filePath(kUrlCacheFolderName);
    QDir().mkpath(dir);
    auto *cache = new QNetworkDiskCache;
    cache->setCacheDirectory(dir);
    cache->setMaximumCacheSize(kUrlCacheDiskCapacity);
    // The manager owns the cache and deletes the one it had before.
    threadNetworkManager().setCache(cache);
    m_urlCache = cache;
}

void CacheManager::refresh()
{
    const QString cache = cacheFolder();
    const QString downloads = m_settings->downloadsPath();
    const quint64 seq = ++m_refreshSeq;
    runDetached(
        this,
        [cache, downloads] {
            qint64 used = 0;
            for (const QString &root : ownedRoots(cache))
                used += directorySize(root);
            return std::pair<qint64, qint64>(used, freeSpace(downloads));
        },
        [this, seq](std::pair<qint64, qint64> sizes) {
            // A measurement that a later one overtook would publish sizes
            // from before a clean-up that has since finished.
            if (seq != m_refreshSeq)
                return;
            const bool usedChanged = sizes.first != m_usedBytes;
            const bool freeChanged = sizes.second != m_freeBytes;
            m_usedBytes = sizes.first;
            m_freeBytes = sizes.second;
            if (usedChanged)
                emit usedBytesChanged();
            if (freeChanged)
                emit freeBytesChanged();
            emit measured();
        });
}

void CacheManager::enforce()
{
    const QString cache = cacheFolder();
    const qint64 days = m_settings->autoCleanDays();
    const qint64 limitMB = m_settings->cacheLimitMB();
    const qint64 limit = limitMB > (std::numeric_limits<qint64>::max() / kBytesPerMiB)
        ? std::numeric_limits<qint64>::max()
        : limitMB * kBytesPerMiB;
    std::shared_ptr<ActiveSessionDirs> active = m_active;
    runDetached(
        this,
        [cache, days, limit, active] {
            cleanUp(cache, days, limit, *active);
            return true;
        },
        [this](bool) {
            emit enforced();
            refresh();
        });
}

void CacheManager::clear()
{
    if (m_urlCache)
        m_urlCache->clear();
    const QString torrents = QDir(cacheFolder()).filePath(kTorrentsFolderName);
    std::shared_ptr<ActiveSessionDirs> active = m_active;
    runDetached(
        this,
        [torrents, active] {
            // The folder itself may be a link; then only the link goes.
            const QFileInfo info(torrents);
            const QString start = info.isSymLink() ? QDir::cleanPath(info.absoluteFilePath())
                                                   : canonicalOrClean(torrents);
            removeTree(start, *active);
            return true;
        },
        [this](bool) {
            emit cleared();
            refresh();
        });
}

void CacheManager::setActiveSessionDirs(const QStringList &dirs)
{
    m_active->set(dirs);
}

QStringList CacheManager::activeSessionDirs() const
{
    return m_active->get();
}

qint64 CacheManager::freeSpace(const QString &path)
{
    if (path.isEmpty())
        return 0;
    QString probe = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(probe) && probe != QLatin1String("/"))
        probe = QFileInfo(probe).path();
    const QStorageInfo storage(probe);
    if (!storage.isValid() || !storage.isReady())
        return 0;
    return std::max<qint64>(0, storage.bytesAvailable());
}

qint64 CacheManager::directorySize(const QString &folder)
{
    qint64 total = 0;
    walkRegularFiles(folder, [&](const QString &, const struct stat &st) { total += allocatedSize(st); });
    return total;
}

} // namespace varmel
