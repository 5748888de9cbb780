#include "screens/downloads/downloads_controller.h"

#include "engine/torrent_engine.h"
#include "playback/player_actions.h"
#include "playback/playback_coordinator.h"
#include "screens/library/local_playback.h"
#include "screens/service_binding.h"
#include "storage/cache_manager.h"
#include "storage/download_manager.h"
#include "storage/fmt.h"

#include <QUuid>

namespace varmel {

namespace {

// A task's identifier from its text; an unreadable text names no task.
std::optional<QUuid> taskId(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

} // namespace

DownloadsController::DownloadsController(QObject *parent)
    : QObject(parent), m_tasksModel(new DownloadTaskListModel(this)), m_sessionsModel(new SessionListModel(this))
{
}

DownloadsController::DownloadsController(DownloadManager *downloads, CacheManager *cache, TorrentEngine *engine,
                                         PlaybackCoordinator *playback, QObject *parent)
    : DownloadsController(parent)
{
    setDownloads(downloads);
    setCache(cache);
    setEngine(engine);
    setPlayback(playback);
}

void DownloadsController::setDownloads(DownloadManager *downloads)
{
    if (!rebindService(m_downloads, downloads, this))
        return;
    if (m_downloads)
        connect(m_downloads, &DownloadManager::tasksChanged, this, &DownloadsController::syncTasks);
    syncTasks();
    emit servicesChanged();
}

void DownloadsController::setCache(CacheManager *cache)
{
    if (!rebindService(m_cache, cache, this))
        return;
    if (m_cache) {
        connect(m_cache, &CacheManager::usedBytesChanged, this, &DownloadsController::storageTextChanged);
        connect(m_cache, &CacheManager::freeBytesChanged, this, &DownloadsController::storageTextChanged);
    }
    emit storageTextChanged();
    emit servicesChanged();
}

void DownloadsController::setEngine(TorrentEngine *engine)
{
    if (!rebindService(m_engine, engine, this))
        return;
    if (m_engine)
        connect(m_engine, &TorrentEngine::entriesChanged, this, &DownloadsController::syncSessions);
    syncSessions();
    emit servicesChanged();
}

void DownloadsController::setPlayback(PlaybackCoordinator *playback)
{
    if (!rebindService(m_playback, playback, this))
        return;
    emit servicesChanged();
}

void DownloadsController::syncTasks()
{
    m_tasksModel->setTasks(m_downloads ? m_downloads->tasks() : QList<DownloadTask>{});
}

void DownloadsController::syncSessions()
{
    m_sessionsModel->setEntries(m_engine ? m_engine->entries() : QList<TorrentEngine::Entry>{});
}

QString DownloadsController::storageText() const
{
    const qint64 freeBytes = m_cache ? m_cache->freeBytes() : -1;
    const qint64 usedBytes = m_cache ? m_cache->usedBytes() : -1;
    return QStringLiteral("Free space: ") + Fmt::bytes(freeBytes) + QStringLiteral(" · Cache: ") + Fmt::bytes(usedBytes);
}

void DownloadsController::pause(const QString &text)
{
    if (const auto id = taskId(text); id && m_downloads)
        m_downloads->pause(*id);
}

void DownloadsController::resume(const QString &text)
{
    if (const auto id = taskId(text); id && m_downloads)
        m_downloads->resume(*id);
}

void DownloadsController::cancel(const QString &text)
{
    if (const auto id = taskId(text); id && m_downloads)
        m_downloads->cancel(*id);
}

void DownloadsController::clearFinished()
{
    if (m_downloads)
        m_downloads->clearFinished();
}

void DownloadsController::play(const QString &text)
{
    const auto id = taskId(text);
    if (!id || !m_downloads || !m_playback)
        return;
    const std::optional<DownloadTask> task = m_downloads->task(*id);
    if (!task)
        return;
    for (const SavedFile &file : m_downloads->saved()) {
        if (file.url == task->dest) {
            LocalPlayback::playLocal(m_playback, file);
            emit playerRequested();
            return;
        }
    }
}

void DownloadsController::stopSession(const QString &key)
{
    if (m_playback) {
        const std::shared_ptr<StreamSession> &active = m_playback->activeSession();
        if (active && active->hex() == key)
            PlayerActions::cancelStream(m_playback);
    }
    if (m_stopper)
        m_stopper(key);
    else if (m_engine)
        m_engine->stop(key);
}

} // namespace varmel
