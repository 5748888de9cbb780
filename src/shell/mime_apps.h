#pragma once

// The desktop's default application for a MIME type, read from the XDG
// association files (mimeapps.list and mimeinfo.cache) when xdg-mime is not
// installed. The reading is pure; only MimeApps::defaultHandler touches files.

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace varmel::MimeApps {

// One association file, read.
struct AssociationFile {
    // mimeapps.list: "[Default Applications]", "[Added Associations]",
    // "[Removed Associations]"; mimeinfo.cache: "[MIME Cache]" (read as added).
    QHash<QString, QStringList> defaults;
    QHash<QString, QStringList> added;
    QHash<QString, QStringList> removed;
};

// The groups above from a file's text; other groups, comments and lines
// without "=" are skipped, as are empty entries of a ";" list.
AssociationFile parse(const QString &text);

// The desktop entries for `mimeType`, most preferred first, from files given
// in precedence order (the highest first; caches last): every file's defaults
// first, then the added associations and caches, each without what a file of
// higher precedence removed. Each entry appears once.
QStringList candidates(const QString &mimeType, const QList<AssociationFile> &files);

// Where the association files are, in precedence order, for these folders
// (XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME, XDG_DATA_DIRS, with the
// defaults of the base directory rules applied by the caller) and the desktop
// names of XDG_CURRENT_DESKTOP.
struct Folders {
    QString configHome;
    QStringList configDirs;
    QString dataHome;
    QStringList dataDirs;
    QStringList desktops;
};
QStringList associationPaths(const Folders &folders);

// The path of a desktop entry id ("vendor-app.desktop" may live at
// applications/vendor/app.desktop) under the data folders, or empty.
QString desktopEntryPath(const QString &id, const QStringList &dataFolders,
                         const std::function<bool(const QString &)> &exists);

// The folders of this process's environment, with the XDG defaults.
Folders environmentFolders();

// The first installed entry for `mimeType` other than `own` (this program's
// entry, which would only hand the link back), or empty. Reads files.
QString defaultHandler(const QString &mimeType, const QString &own);

} // namespace varmel::MimeApps
