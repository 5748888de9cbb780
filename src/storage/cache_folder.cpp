/*
 * Works out which folder holds the cache for the cache-path setting, and creates and marks it with
 * a marker file when the program can treat it as its own. cacheDataFolder only computes the path,
 * prepareCacheDataFolder creates and marks it, and isMarkedCacheFolder reports whether the marker
 * is there.
 */
#include "storage/cache_folder.h"

#include "storage/private_files.h"
#include "storage/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace varmel {

namespace {

const QByteArray kMarkerText =
    "This folder holds VarmelApp's cache. VarmelApp deletes old files below it on its own:\n"
    "keep nothing of yours here.\n";

bool sameFolder(const QString &a, const QString &b)
{
    // Compares cleaned text only, so "/a/b/" equals "/a/b", but a link and its target differ.
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

bool isEmptyFolder(const QString &folder)
{
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool lexists(const QString &path)
{
    struct stat st {};
    // lstat, so even a dangling link counts as existing and blocks treating the folder as new.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void mark(const QString &folder)
{
    // A failure leaves the folder unmarked: used, never cleaned.
    writeWholeFile(QDir(folder).filePath(kCacheMarkerName), kMarkerText, kOwnerOnlyFile);
}

} // namespace

QString usableCachePath(const QString &setting)
{
    if (setting.isEmpty() || !QDir::isAbsolutePath(setting))
        return SettingsStore::defaultCachePath();
    return QDir::cleanPath(setting);
}

QString cacheDataFolder(const QString &chosen)
{
    const QString folder = usableCachePath(chosen);
    if (sameFolder(folder, SettingsStore::defaultCachePath()) || isMarkedCacheFolder(folder))
        return folder;
    // For example, "/home/u/Films" becomes "/home/u/Films/VarmelApp Cache".
    return QDir(folder).filePath(kCacheDataFolderName);
}

QString prepareCacheDataFolder(const QString &chosen)
{
    const QString data = cacheDataFolder(chosen);
    if (isMarkedCacheFolder(data))
        return data;
    const bool isDefault = sameFolder(data, SettingsStore::defaultCachePath());
    // Checked before makePrivateFolder creates the folder; a new folder is still marked only if it
    // is empty once made.
    const bool isNew = !lexists(data);
    if (isDefault || isNew) {
        if (makePrivateFolder(data) && (isDefault || isEmptyFolder(data)))
            mark(data);
    } else if (QFileInfo(data).isDir() && isEmptyFolder(data)) {
        mark(data);
    }
    return data;
}

bool isMarkedCacheFolder(const QString &folder)
{
    struct stat st {};
    const QByteArray marker = QFile::encodeName(QDir(folder).filePath(kCacheMarkerName));
    // lstat with S_ISREG means a link named like the marker does not count.
    return ::lstat(marker.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace varmel
