/*
 * Works out the preferred application for a MIME type from the XDG association files.
 * environmentFolders reads the base-directory variables, and associationPaths lists each level's
 * mimeapps.list files and then the mimeinfo.cache files. parse turns each file into default, added
 * and removed maps, and candidates merges them into one ordered list of entry ids. defaultHandler
 * chains these steps and returns the first id, other than its own, that desktopEntryPath finds
 * installed.
 */
#include "shell/mime_apps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>

#include <algorithm>

namespace varmel::MimeApps {

namespace {

const QString kDefaultsGroup = QStringLiteral("Default Applications");
const QString kAddedGroup = QStringLiteral("Added Associations");
const QString kRemovedGroup = QStringLiteral("Removed Associations");
const QString kCacheGroup = QStringLiteral("MIME Cache");
const QString kListName = QStringLiteral("mimeapps.list");
const QString kCacheName = QStringLiteral("mimeinfo.cache");
const QString kApplications = QStringLiteral("applications");
// An association file is a few kilobytes; a huge one is not read.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
// Entry ids with more dashes than this are looked up without subfolders
// (each dash may stand for a folder: 2^n paths).
constexpr int kMaxFolderDashes = 6;

// Trims each ";"-separated id and drops empty ones, so "a.desktop; ;b.desktop;" gives two ids.
QStringList entryList(const QString &value)
{
    QStringList ids;
    for (const QString &part : value.split(u';', Qt::SkipEmptyParts)) {
        const QString id = part.trimmed();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

QStringList paths(const QStringList &folders, const QString &name)
{
    QStringList result;
    for (const QString &folder : folders) {
        if (!folder.isEmpty())
            result.append(QDir(folder).filePath(name));
    }
    return result;
}

// The files of one level: the desktop-specific lists first, then the plain one.
void appendLevel(QStringList &out, const QString &folder, const QStringList &desktops)
{
    if (folder.isEmpty())
        return;
    for (const QString &desktop : desktops)
        out.append(QDir(folder).filePath(desktop + QLatin1Char('-') + kListName));
    out.append(QDir(folder).filePath(kListName));
}

// An unset or all-colon variable falls back to the default list. For example, an empty
// XDG_DATA_DIRS gives /usr/local/share and /usr/share.
QStringList folderList(const QString &value, const QString &fallback)
{
    const QStringList folders = value.split(u':', Qt::SkipEmptyParts);
    return folders.isEmpty() ? fallback.split(u':') : folders;
}

// Empty for a missing path, a non-regular file, one over kMaxFileBytes, or one that cannot be
// opened; callers read empty as no file.
QString readCapped(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxFileBytes));
}

} // namespace

// Lines before any known header, or under an unknown group, are skipped because group is null;
// each header resets it.
AssociationFile parse(const QString &text)
{
    AssociationFile file;
    QHash<QString, QStringList> *group = nullptr;
    for (const QString &rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = line.mid(1, line.size() - 2);
            if (name == kDefaultsGroup)
                group = &file.defaults;
            else if (name == kAddedGroup || name == kCacheGroup)
                group = &file.added;
            else if (name == kRemovedGroup)
                group = &file.removed;
            else
                group = nullptr;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // equals <= 0 drops lines with no "=" and lines starting with "=", so no key is empty.
        if (!group || equals <= 0)
            continue;
        const QString mimeType = line.left(equals).trimmed();
        const QStringList ids = entryList(line.mid(equals + 1));
        // A repeated key appends rather than replaces, keeping both lists in order.
        if (!ids.isEmpty())
            (*group)[mimeType].append(ids);
    }
    return file;
}

QStringList candidates(const QString &mimeType, const QList<AssociationFile> &files)
{
    QStringList result;
    QSet<QString> seen;
    const auto take = [&](const QString &id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            result.append(id);
        }
    };
    for (const AssociationFile &file : files) {
        for (const QString &id : file.defaults.value(mimeType))
            take(id);
    }
    // A removal hides what files of lower precedence add, not defaults.
    QSet<QString> removed;
    // Each file's removals are recorded after its additions are taken, so they hide only ids added
    // by later, lower-precedence files. If file 1 adds a and removes b, and file 2 adds b, only a
    // is taken from the added groups.
    for (const AssociationFile &file : files) {
        for (const QString &id : file.added.value(mimeType)) {
            if (!removed.contains(id))
                take(id);
        }
        for (const QString &id : file.removed.value(mimeType))
            removed.insert(id);
    }
    return result;
}

// Levels run config home, config dirs, data home's applications, then data dirs' applications,
// with all caches after them. Within a level, desktop-specific lists come first, lower-cased, so
// "GNOME" gives gnome-mimeapps.list.
QStringList associationPaths(const Folders &folders)
{
    QStringList desktops;
    for (const QString &desktop : folders.desktops) {
        if (!desktop.isEmpty())
            desktops.append(desktop.toLower());
    }
    QStringList out;
    appendLevel(out, folders.configHome, desktops);
    for (const QString &folder : folders.configDirs)
        appendLevel(out, folder, desktops);
    const QString dataHomeApps =
        folders.dataHome.isEmpty() ? QString() : QDir(folders.dataHome).filePath(kApplications);
    appendLevel(out, dataHomeApps, desktops);
    const QStringList dataApps = paths(folders.dataDirs, kApplications);
    for (const QString &folder : dataApps)
        appendLevel(out, folder, desktops);
    // The caches of what installed entries declare, after every list.
    if (!dataHomeApps.isEmpty())
        out.append(QDir(dataHomeApps).filePath(kCacheName));
    out.append(paths(dataApps, kCacheName));
    return out;
}

// Each subset of the id's dashes is turned into slashes, in mask order starting with the unchanged
// id. Candidates with an empty, "." or ".." part are dropped. "a-b.desktop" tries
// applications/a-b.desktop, then applications/a/b.desktop, in each folder in order. The first path
// exists accepts is returned.
QString desktopEntryPath(const QString &id, const QStringList &dataFolders,
                         const std::function<bool(const QString &)> &exists)
{
    // An id never climbs out of the applications folder.
    if (id.isEmpty() || id.contains(u'/') || id.startsWith(u'.') || !id.endsWith(QLatin1String(".desktop")))
        return {};
    // "vendor-app.desktop" is applications/vendor-app.desktop or
    // applications/vendor/app.desktop: every dash may be a folder.
    QList<qsizetype> dashes;
    for (qsizetype i = 0; i < id.size(); ++i) {
        if (id[i] == u'-')
            dashes.append(i);
    }
    // Past kMaxFolderDashes the id is tried only as a flat name, so at most 64 candidates are
    // built per id.
    if (dashes.size() > kMaxFolderDashes)
        dashes.clear();
    QStringList relative;
    for (quint32 mask = 0; mask < (1u << dashes.size()); ++mask) {
        QString path = id;
        for (qsizetype bit = 0; bit < dashes.size(); ++bit) {
            if (mask & (1u << bit))
                path[dashes[bit]] = u'/';
        }
        // "x-..-y.desktop" may not become x/../y.desktop: every folder is
        // a real name.
        const QStringList parts = path.split(u'/');
        if (std::any_of(parts.begin(), parts.end(), [](const QString &part) {
                return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
            }))
            continue;
        relative.append(path);
    }
    // Folder order decides ties: an id under data home shadows the same id in the system folders.
    for (const QString &folder : dataFolders) {
        if (folder.isEmpty())
            continue;
        const QDir applications(QDir(folder).filePath(kApplications));
        for (const QString &path : std::as_const(relative)) {
            const QString full = applications.filePath(path);
            if (exists(full))
                return full;
        }
    }
    return {};
}

Folders environmentFolders()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = QDir::homePath();
    Folders folders;
    folders.configHome = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (folders.configHome.isEmpty())
        folders.configHome = home + QStringLiteral("/.config");
    folders.configDirs = folderList(env.value(QStringLiteral("XDG_CONFIG_DIRS")), QStringLiteral("/etc/xdg"));
    folders.dataHome = env.value(QStringLiteral("XDG_DATA_HOME"));
    if (folders.dataHome.isEmpty())
        folders.dataHome = home + QStringLiteral("/.local/share");
    folders.dataDirs =
        folderList(env.value(QStringLiteral("XDG_DATA_DIRS")), QStringLiteral("/usr/local/share:/usr/share"));
    // XDG_CURRENT_DESKTOP may hold several ":"-separated names, each giving its own
    // desktop-specific list.
    folders.desktops = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(u':', Qt::SkipEmptyParts);
    return folders;
}

QString defaultHandler(const QString &mimeType, const QString &own)
{
    const Folders folders = environmentFolders();
    QList<AssociationFile> files;
    for (const QString &path : associationPaths(folders)) {
        const QString text = readCapped(path);
        if (!text.isEmpty())
            files.append(parse(text));
    }
    const QStringList dataFolders = QStringList{folders.dataHome} + folders.dataDirs;
    const auto isFile = [](const QString &path) { return QFileInfo(path).isFile(); };
    // An id is skipped when it is this program's own entry or has no installed file, so a stale
    // association cannot win.
    for (const QString &id : candidates(mimeType, files)) {
        if (id == own)
            continue;
        if (!desktopEntryPath(id, dataFolders, isFile).isEmpty())
            return id;
    }
    return {};
}

} // namespace varmel::MimeApps
