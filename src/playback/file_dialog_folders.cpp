/*
 * Decides and remembers where each file dialog opens. chooseStartFolder checks the folders afresh
 * on every call, falling from the last-used folder to Downloads to home. FileDialogFolder holds
 * the last-used folder, which keep sets, and signals so a dialog reads the start folder again.
 * FileDialogFolders makes the torrents and subtitles holders from the same user places.
 */
#include "playback/file_dialog_folders.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace varmel {

namespace {

bool isFolder(const QString &path)
{
    // An empty string, as m_lastUsed is before any choice, counts as no folder.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

UserPlaces userPlaces()
{
    return {QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
            QStandardPaths::writableLocation(QStandardPaths::HomeLocation)};
}

} // namespace

QString chooseStartFolder(const QString &lastUsed, const UserPlaces &places)
{
    if (isFolder(lastUsed))
        return lastUsed;
    // The Downloads location is named even where the folder was never made.
    if (isFolder(places.downloads))
        return places.downloads;
    // Home is the last resort and is returned without a check.
    return places.home;
}

FileDialogFolder::FileDialogFolder(UserPlaces places, QObject *parent)
    : QObject(parent)
    , m_places(std::move(places))
{
}

QUrl FileDialogFolder::startFolder() const
{
    return QUrl::fromLocalFile(chooseStartFolder(m_lastUsed, m_places));
}

void FileDialogFolder::keep(const QUrl &chosenFile)
{
    if (!chosenFile.isLocalFile())
        return;
    const QString folder = QFileInfo(chosenFile.toLocalFile()).absolutePath();
    if (folder == m_lastUsed)
        return;
    m_lastUsed = folder;
    emit startFolderChanged();
}

FileDialogFolders::FileDialogFolders(QObject *parent) : FileDialogFolders(userPlaces(), parent) {}

FileDialogFolders::FileDialogFolders(const UserPlaces &places, QObject *parent)
    : QObject(parent)
    , m_torrents(new FileDialogFolder(places, this))
    , m_subtitles(new FileDialogFolder(places, this))
{
}

} // namespace varmel
