#include "screens/library/library_controller.h"

#include "playback/playback_coordinator.h"
#include "screens/library/local_playback.h"
#include "screens/service_binding.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/net.h"

namespace varmel {

LibraryController::LibraryController(QObject *parent)
    : QObject(parent), m_historyModel(new HistoryListModel(this)), m_savedFilesModel(new SavedFileListModel(this))
{
}

LibraryController::LibraryController(LibraryStore *library, DownloadManager *downloads, PlaybackCoordinator *playback,
                                     QObject *parent)
    : LibraryController(parent)
{
    setLibrary(library);
    setDownloads(downloads);
    setPlayback(playback);
}

void LibraryController::setLibrary(LibraryStore *library)
{
    if (!rebindService(m_library, library, this))
        return;
    if (m_library)
        connect(m_library, &LibraryStore::historyChanged, this, &LibraryController::syncHistory);
    syncHistory();
    emit servicesChanged();
}

void LibraryController::setDownloads(DownloadManager *downloads)
{
    if (!rebindService(m_downloads, downloads, this))
        return;
    if (m_downloads)
        connect(m_downloads, &DownloadManager::savedChanged, this, &LibraryController::syncSaved);
    syncSaved();
    emit servicesChanged();
}

void LibraryController::setPlayback(PlaybackCoordinator *playback)
{
    if (!rebindService(m_playback, playback, this))
        return;
    emit servicesChanged();
}

QString LibraryController::savedEmptyText()
{
    return QStringLiteral("Nothing saved yet. Download a file from an %1 item to keep it here.")
        .arg(QString::fromLatin1(kCatalogueDisplayName));
}

void LibraryController::syncHistory()
{
    m_historyModel->setEntries(m_library ? m_library->history() : QList<HistoryEntry>{});
}

void LibraryController::syncSaved()
{
    m_savedFilesModel->setFiles(m_downloads ? m_downloads->saved() : QList<SavedFile>{});
}

void LibraryController::appeared()
{
    if (m_downloads)
        m_downloads->refreshSaved();
}

void LibraryController::playLocal(SavedFile file)
{
    if (!m_playback)
        return;
    LocalPlayback::playLocal(m_playback, std::move(file));
    emit playerRequested();
}

void LibraryController::resume(HistoryEntry entry)
{
    if (!m_playback)
        return;
    LocalPlayback::resume(m_playback, std::move(entry));
    emit playerRequested();
}

void LibraryController::playLocalAt(int row)
{
    if (row >= 0 && row < m_savedFilesModel->count())
        playLocal(m_savedFilesModel->files()[row]);
}

void LibraryController::resumeAt(int row)
{
    if (row >= 0 && row < m_historyModel->count())
        resume(m_historyModel->entries()[row]);
}

void LibraryController::removeAt(int row)
{
    if (!m_library || row < 0 || row >= m_historyModel->count())
        return;
    // A copy: the row goes when the list re-syncs.
    const QString key = m_historyModel->entries()[row].key;
    if (const std::optional<QString> failure = m_library->remove(key))
        emit noticeRaised(*failure);
}

void LibraryController::clearHistory()
{
    if (!m_library)
        return;
    if (const std::optional<QString> failure = m_library->clear())
        emit noticeRaised(*failure);
}

} // namespace varmel
