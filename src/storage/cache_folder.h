#pragma once

#include <QString>

namespace varmel {

// The folder the user picks for the cache may hold their own things (their
// downloads, a "Torrents" folder of their own). The program therefore keeps
// its cache in one folder of its own inside it, which it made and marked
// with a marker file, and deletes files only below a marked folder.
//
// The default cache folder ("Cache" in the support folder) is the program's
// own and is used, and marked, as it is; so is a chosen folder that already
// carries the marker (the user picked the program's folder itself).

inline const QString kCacheDataFolderName = QStringLiteral("VarmelApp Cache");
inline const QString kCacheMarkerName = QStringLiteral(".varmel-cache");

// The folder the setting names: the setting when it is an absolute path,
// else (empty, relative) the default cache folder.
QString usableCachePath(const QString &setting);

// Where the program keeps its cache for the chosen folder: the chosen folder
// itself when it is the default one or already marked, else
// "VarmelApp Cache" inside it. Makes nothing. Any thread.
QString cacheDataFolder(const QString &chosen);

// Makes the data folder of `chosen` (with its parents) and marks it when the
// program made it, when it is empty, or when it is the default folder. A
// folder of that name that already holds things without the marker stays
// unmarked: it is used, never cleaned. Returns the data folder.
QString prepareCacheDataFolder(const QString &chosen);

// The marker is a regular file (not a link) directly inside `folder`.
bool isMarkedCacheFolder(const QString &folder);

} // namespace varmel
