#pragma once

#include "playback/playback_coordinator.h"
#include "screens/library/history_list_model.h"
#include "screens/library/saved_file_list_model.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The Library screen: the saved files of the downloads folder and the watch
// history, each played or resumed by its row; history removal and clearing.
// The screen keeps nothing between showings: the lists follow the stores.
class LibraryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::LibraryStore *library READ library WRITE setLibrary NOTIFY servicesChanged)
    Q_PROPERTY(varmel::DownloadManager *downloads READ downloads WRITE setDownloads NOTIFY servicesChanged)
    Q_PROPERTY(varmel::PlaybackCoordinator *playback READ playback WRITE setPlayback NOTIFY servicesChanged)
    Q_PROPERTY(varmel::HistoryListModel *historyModel READ historyModel CONSTANT)
    Q_PROPERTY(varmel::SavedFileListModel *savedFilesModel READ savedFilesModel CONSTANT)
    Q_PROPERTY(QString savedEmptyText READ savedEmptyText CONSTANT)

public:
    explicit LibraryController(QObject *parent = nullptr);
    LibraryController(LibraryStore *library, DownloadManager *downloads, PlaybackCoordinator *playback,
                      QObject *parent = nullptr);

    LibraryStore *library() const { return m_library; }
    void setLibrary(LibraryStore *library);
    DownloadManager *downloads() const { return m_downloads; }
    void setDownloads(DownloadManager *downloads);
    PlaybackCoordinator *playback() const { return m_playback; }
    void setPlayback(PlaybackCoordinator *playback);

    HistoryListModel *historyModel() const { return m_historyModel; }
    SavedFileListModel *savedFilesModel() const { return m_savedFilesModel; }
    static QString savedEmptyText();

    // The screen came into view: rescan the downloads folder.
    Q_INVOKABLE void appeared();
    // "Play" on a saved-file row.
    Q_INVOKABLE void playLocalAt(int row);
    // "Resume" or "Play" on a history row: both resume.
    Q_INVOKABLE void resumeAt(int row);
    // The row's xmark: every entry of that key goes.
    Q_INVOKABLE void removeAt(int row);
    Q_INVOKABLE void clearHistory();

    void playLocal(SavedFile file);
    void resume(HistoryEntry entry);

signals:
    void servicesChanged();
    // Something started playing: the window shows the player.
    void playerRequested();
    // A failure the user must know about, for the window's notice.
    void noticeRaised(const QString &text);

private:
    void syncHistory();
    void syncSaved();

    QPointer<LibraryStore> m_library;
    QPointer<DownloadManager> m_downloads;
    QPointer<PlaybackCoordinator> m_playback;
    HistoryListModel *m_historyModel;
    SavedFileListModel *m_savedFilesModel;
};

} // namespace varmel
