/*
 * Adapts the torrent engine to the stream flow's two interfaces. EngineStreamBackend wraps each
 * engine session it acquires in an EngineStreamSession, and unwraps it again by a dynamic cast for
 * release and for the loopback server's URL. Because the engine is held through a QPointer, every
 * call becomes a no-op or an empty result once the engine is gone. Fetching a torrent file turns
 * network and URL errors into the error alternative of TorrentDownload, so callers never see an
 * exception.
 */
#include "playback/stream_session.h"

#include "engine/local_stream_server.h"
#include "engine/torrent_engine.h"
#include "storage/cache_manager.h"
#include "storage/net.h"
#include "storage/torrent_fetch.h"

namespace varmel {

void EngineStreamSession::watch(QObject *context, std::function<void()> onReport)
{
    TorrentSession *session = m_session.get();
    // All three connections are queued and tied to `context`, so `onReport` runs on its thread and
    // stops once it is destroyed.
    QObject::connect(session, &TorrentSession::metadataReceived, context, onReport, Qt::QueuedConnection);
    QObject::connect(session, &TorrentSession::pieceVerified, context, onReport, Qt::QueuedConnection);
    // A tick carries a snapshot that `onReport` does not take, so this lambda drops it.
    QObject::connect(
        session, &TorrentSession::ticked, context, [onReport](const SessionSnapshot &) { onReport(); },
        Qt::QueuedConnection);
}

std::shared_ptr<StreamSession> EngineStreamBackend::acquire(const QByteArray &hash, const QStringList &trackers,
                                                            const QString &title,
                                                            const std::optional<TorrentMeta> &meta)
{
    if (!m_engine)
        return nullptr;
    return std::make_shared<EngineStreamSession>(m_engine->acquire(hash, trackers, title, meta));
}

void EngineStreamBackend::release(const std::shared_ptr<StreamSession> &session)
{
    // A session made by some other backend, such as a test fake, casts to null and is ignored.
    const auto *real = dynamic_cast<const EngineStreamSession *>(session.get());
    if (m_engine && real)
        m_engine->release(real->torrentSession());
}

QCoro::Task<std::optional<QUrl>> EngineStreamBackend::streamUrl(std::shared_ptr<StreamSession> session, int file,
                                                                QString name)
{
    const auto *real = dynamic_cast<const EngineStreamSession *>(session.get());
    if (!m_engine || !real)
        co_return std::nullopt;
    // The URL comes from the engine's own loopback server, keyed by the wrapped session and the
    // file index.
    co_return co_await m_engine->server().url(real->torrentSession(), file, name);
}

qint64 EngineStreamBackend::freeSpace(const QString &folder)
{
    return CacheManager::freeSpace(folder);
}

QCoro::Task<TorrentDownload> EngineStreamBackend::fetchTorrent(QUrl url)
{
    try {
        FetchedTorrent fetched = co_await fetchTorrentFile(url);
        // A magnet link that an index redirected to wins over any bytes.
        if (fetched.magnet)
            co_return TorrentDownload{*fetched.magnet};
        co_return TorrentDownload{std::move(fetched.bytes)};
    } catch (const NetError &error) {
        // Both error types become the description string, the third alternative of the outcome.
        co_return TorrentDownload{error.description()};
    } catch (const UrlError &error) {
        co_return TorrentDownload{error.description()};
    }
}

} // namespace varmel
