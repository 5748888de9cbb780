#include "storage/cache_manager.h"

#include "storage/cache_folder.h"
#include "storage/detached_work.h"
#include "storage/net.h"
#include "storage/private_files.h"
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

#include <dirent.h>
#include <fcntl.h>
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
    QString root;  // the owned folder it was found in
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

enum class RootLink { follow, skip };

// Every regular file below `root`, in walk order. Links below the root are
// not followed (a link is never a regular file here, and never entered);
// the root itself is followed when it is a link only with RootLink::follow.
template <typename Visit>
void walkRegularFiles(const QString &root, RootLink rootLink, Visit visit)
{
    const QByteArray native = QFile::encodeName(root);
    struct stat rootStat {};
    const int found = rootLink == RootLink::follow ? ::stat(native.constData(), &rootStat)
                                                   : ::lstat(native.constData(), &rootStat);
    if (found != 0 || !S_ISDIR(rootStat.st_mode))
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

// The program's own folders in its data folder, in walk order: the data
// folder is resolved, the folders in it are not, so a link standing in for
// one of them is never taken for it.
QString ownedFolder(const QString &dataFolder, const QString &name)
{
    return QDir(canonicalOrClean(dataFolder)).filePath(name);
}

QStringList ownedRoots(const QString &dataFolder)
{
    return {ownedFolder(dataFolder, CacheManager::kUrlCacheFolderName),
            ownedFolder(dataFolder, CacheManager::kTorrentsFolderName)};
}

// Opens a folder below `parentFd` only if it is a folder and not a link.
int openFolderAt(int parentFd, const char *name)
{
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Unlinks `path`, which lies below `root`, going down from `root` one folder
// at a time without following a link, so a folder swapped for a link since
// the walk cannot lead the deletion out of the cache.
bool unlinkBelow(const QString &root, const QString &path)
{
    if (!path.startsWith(root + QLatin1Char('/')))
        return false;
    const QStringList parts = path.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    int fd = openFolderAt(AT_FDCWD, QFile::encodeName(root).constData());
    for (qsizetype i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        const int next = openFolderAt(fd, QFile::encodeName(parts[i]).constData());
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    const bool removed = ::unlinkat(fd, QFile::encodeName(parts.last()).constData(), 0) == 0;
    ::close(fd);
    return removed;
}

bool deleteFile(const QString &root, const QString &path, const ActiveSessionDirs &active)
{
    if (active.protects(path))
        return false;
    return unlinkBelow(root, path);
}

void cleanUp(const QString &dataFolder, qint64 days, qint64 limitBytes, const ActiveSessionDirs &active)
{
    // A folder the program has not marked as its own is never cleaned.
    if (!isMarkedCacheFolder(dataFolder))
        return;
    std::vector<CacheFile> files;
    // A link standing in for an owned folder leads out of the cache: it is
    // not walked, so nothing behind it is ever deleted.
    for (const QString &root : ownedRoots(dataFolder)) {
        walkRegularFiles(root, RootLink::skip, [&](const QString &path, const struct stat &st) {
            files.push_back({root, path, modifiedNanos(st), allocatedSize(st)});
        });
    }

    if (days > 0 && days <= kMaxAgeDays) {
        const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
        const qint64 cutoffNs = nowNs - days * CacheManager::kSecondsPerDay * kNanosPerSecond;
        for (const CacheFile &f : files) {
            if (f.modifiedNs < cutoffNs)
                deleteFile(f.root, f.path, active);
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
        deleteFile(f.root, f.path, active);
        total -= f.allocated;
    }
}

// The names in an open folder, "." and ".." left out.
QList<QByteArray> folderEntries(int folderFd)
{
    QList<QByteArray> names;
    const int listFd = ::dup(folderFd);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

// Deletes the entry `name` of the open folder `parentFd` (whose path is
// `path`) and everything below it, except running sessions' folders (and
// the folders that lead to them). Every step works on open folders and
// never follows a link: a link is removed as a link.
void removeTreeAt(int parentFd, const QByteArray &name, const QString &path, const ActiveSessionDirs &active)
{
    struct stat st {};
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || active.protects(path))
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parentFd, name.constData(), 0);
        return;
    }
    const int fd = openFolderAt(parentFd, name.constData());
    if (fd < 0)
        return;
    for (const QByteArray &child : folderEntries(fd))
        removeTreeAt(fd, child, path + QLatin1Char('/') + QFile::decodeName(child), active);
    ::close(fd);
    // Fails, harmlessly, when something was kept.
    ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
}

// Deletes `path` as removeTreeAt() does; its parent folder may be reached
// through links (it is the folder the user chose).
void removeTree(const QString &path, const ActiveSessionDirs &active)
{
    const QFileInfo info(path);
    const int parentFd = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return;
    removeTreeAt(parentFd, QFile::encodeName(info.fileName()), path, active);
    ::close(parentFd);
}

// Qt's disk cache walks its folder through a link standing in for it and
// deletes what it takes for cache files there: such a link goes and the
// folder is made anew.
void replaceLinkWithFolder(const QString &path)
{
    struct stat st {};
    if (lstatPath(path, st) && S_ISLNK(st.st_mode))
        ::unlink(QFile::encodeName(path).constData());
    makePrivateFolder(path);
}

} // namespace

CacheManager::CacheManager(SettingsStore *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_active(std::make_shared<ActiveSessionDirs>())
    , m_growthTimer(new QTimer(this))
{
    m_growthTimer->setSingleShot(true);
    m_growthTimer->setInterval(kGrowthSettle);
    connect(m_growthTimer, &QTimer::timeout, this, &CacheManager::checkGrowth);
    configureURLCache();
    refresh();
    enforce();
}

CacheManager::~CacheManager() = default;

QString CacheManager::dataFolder() const
{
    return cacheDataFolder(m_settings->cachePath());
}

QString CacheManager::torrentDir() const
{
    const QString dir = QDir(prepareCacheDataFolder(m_settings->cachePath())).filePath(kTorrentsFolderName);
    makePrivateFolder(dir);
    return dir;
}

QString CacheManager::urlCacheFolder() const
{
    return QDir(prepareCacheDataFolder(m_settings->cachePath())).filePath(kUrlCacheFolderName);
}

void CacheManager::configureURLCache()
{
    const QString dir = QDir(prepareCacheDataFolder(m_settings->cachePath())).filePath(kUrlCacheFolderName);
    replaceLinkWithFolder(dir);
    auto *cache = new QNetworkDiskCache;
    cache->setCacheDirectory(dir);
    cache->setMaximumCacheSize(kUrlCacheDiskCapacity);
    // The manager owns the cache and deletes the one it had before.
    threadNetworkManager().setCache(cache);
    m_urlCache = cache;
}

void CacheManager::refresh()
{
    const QString cache = dataFolder();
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
    const QString cache = dataFolder();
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
    const QString data = dataFolder();
    const bool owned = isMarkedCacheFolder(data);
    if (m_urlCache && owned) {
        replaceLinkWithFolder(m_urlCache->cacheDirectory());
        m_urlCache->clear();
    }
    const QString torrents = ownedFolder(data, kTorrentsFolderName);
    std::shared_ptr<ActiveSessionDirs> active = m_active;
    runDetached(
        this,
        [data, torrents, active] {
            // Checked again here, right before the deletion.
            if (isMarkedCacheFolder(data))
                removeTree(torrents, *active);
            return true;
        },
        [this](bool) {
            emit cleared();
            refresh();
        });
}

void CacheManager::noteCacheGrowth()
{
    if (!m_growthCheckDue.testAndSetOrdered(0, 1))
        return;
    QMetaObject::invokeMethod(m_growthTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void CacheManager::checkGrowth()
{
    // Reports from here on need a check of their own.
    m_growthCheckDue.storeRelease(0);
    enforce();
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
    walkRegularFiles(folder, RootLink::follow,
                     [&](const QString &, const struct stat &st) { total += allocatedSize(st); });
    return total;
}

} // namespace varmel
