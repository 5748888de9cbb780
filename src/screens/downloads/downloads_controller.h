#pragma once

#include "engine/torrent_engine.h"
#include "playback/playback_coordinator.h"
#include "screens/downloads/download_task_list_model.h"
#include "screens/downloads/session_list_model.h"
#include "storage/cache_manager.h"
#include "storage/download_manager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace varmel {

// The Downloads screen: catalogue downloads with their controls, the
// running torrent sessions with their figures and Stop, and the storage
// line. Tasks are named by their identifier's text, sessions by their key.
class DownloadsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::DownloadManager *downloads READ downloads WRITE setDownloads NOTIFY servicesChanged)
    Q_PROPERTY(varmel::CacheManager *cache READ cache WRITE setCache NOTIFY servicesChanged)
    Q_PROPERTY(varmel::TorrentEngine *engine READ engine WRITE setEngine NOTIFY servicesChanged)
    Q_PROPERTY(varmel::PlaybackCoordinator *playback READ playback WRITE setPlayback NOTIFY servicesChanged)
    Q_PROPERTY(varmel::DownloadTaskListModel *tasksModel READ tasksModel CONSTANT)
    Q_PROPERTY(varmel::SessionListModel *sessionsModel READ sessionsModel CONSTANT)
    Q_PROPERTY(QString storageText READ storageText NOTIFY storageTextChanged)

public:
    explicit DownloadsController(QObject *parent = nullptr);
    DownloadsController(DownloadManager *downloads, CacheManager *cache, TorrentEngine *engine,
                        PlaybackCoordinator *playback, QObject *parent = nullptr);

    DownloadManager *downloads() const { return m_downloads; }
    void setDownloads(DownloadManager *downloads);
    CacheManager *cache() const { return m_cache; }
    void setCache(CacheManager *cache);
    TorrentEngine *engine() const { return m_engine; }
    void setEngine(TorrentEngine *engine);
    PlaybackCoordinator *playback() const { return m_playback; }
    void setPlayback(PlaybackCoordinator *playback);

    DownloadTaskListModel *tasksModel() const { return m_tasksModel; }
    SessionListModel *sessionsModel() const { return m_sessionsModel; }
    // "Free space: X · Cache: Y" from the cache manager's last measurement.
    QString storageText() const;

    Q_INVOKABLE void pause(const QString &taskId);
    Q_INVOKABLE void resume(const QString &taskId);
    // "Cancel / remove": the task leaves the list whatever its state.
    Q_INVOKABLE void cancel(const QString &taskId);
    Q_INVOKABLE void clearFinished();
    // "Play" on a finished download: the saved file at its destination, if
    // the last rescan found it; otherwise nothing.
    Q_INVOKABLE void play(const QString &taskId);
    // "Stop" on a session card. When it is the session being played, the
    // playback is torn down first, so the player never reads from a
    // session whose data is going.
    Q_INVOKABLE void stopSession(const QString &key);

    // Tests watch the order of the stop.
    void setSessionStopper(std::function<void(const QString &)> stopper) { m_stopper = std::move(stopper); }

signals:
    void servicesChanged();
    void storageTextChanged();
    // Something started playing: the window shows the player.
    void playerRequested();

private:
    void syncTasks();
    void syncSessions();

    QPointer<DownloadManager> m_downloads;
    QPointer<CacheManager> m_cache;
    QPointer<TorrentEngine> m_engine;
    QPointer<PlaybackCoordinator> m_playback;
    DownloadTaskListModel *m_tasksModel;
    SessionListModel *m_sessionsModel;
    std::function<void(const QString &)> m_stopper;
};

} // namespace varmel
