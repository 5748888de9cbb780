#pragma once

// What the stream flow needs of the torrent engine, behind two small
// interfaces so that the flow can be driven by a fake in tests. The real
// ones (EngineStreamBackend) wrap TorrentEngine, its sessions and its own
// loopback server.

#include "engine/peer_addr.h"
#include "engine/info_dict.h"
#include "engine/torrent_session.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace varmel {

class TorrentEngine;

// One torrent session as the flow sees it. Every call but hex() and
// directory() is one blocking hop onto the session's thread; the flow makes
// them from the GUI thread only.
class StreamSession
{
public:
    virtual ~StreamSession() = default;
    virtual QString hex() const = 0; // 40 lowercase hexadecimal digits
    virtual QString directory() const = 0;
    virtual SessionSnapshot snapshot() = 0;
    // Calls `onReport` on `context`'s thread, queued, whenever the session
    // reports news (a tick, its metadata, a verified piece), for as long as
    // `context` lives.
    virtual void watch(QObject *context, std::function<void()> onReport) = 0;
    virtual void addPeers(const QList<PeerAddr> &peers) = 0; // posts only
    virtual void select(int file, const QList<int> &subtitles) = 0;
    virtual std::optional<FileSpan> fileRange(int file) = 0;
    virtual bool hasRange(qint64 abs, qint64 length) = 0;
    virtual std::optional<QByteArray> read(qint64 abs, qint64 length) = 0;
};

// A torrent file fetched for a result: its bytes, or the magnet link an
// index redirected to, or why it could not be had.
struct TorrentDownload
{
    std::variant<QByteArray, QUrl, QString> outcome; // bytes, magnet link, error description
};

// Where the flow gets sessions, the loopback address, free space and
// torrent files.
class StreamBackend
{
public:
    virtual ~StreamBackend() = default;
    virtual std::shared_ptr<StreamSession> acquire(const QByteArray &hash, const QStringList &trackers,
                                                   const QString &title, const std::optional<TorrentMeta> &meta) = 0;
    virtual void release(const std::shared_ptr<StreamSession> &session) = 0;
    // Registers the session with the loopback server; nothing when it
    // cannot start.
    virtual QCoro::Task<std::optional<QUrl>> streamUrl(std::shared_ptr<StreamSession> session, int file,
                                                       QString name) = 0;
    // Free bytes of the volume that holds `folder`; 0 when unknown.
    virtual qint64 freeSpace(const QString &folder) = 0;
    // `url` is http or https (the flow checks).
    virtual QCoro::Task<TorrentDownload> fetchTorrent(QUrl url) = 0;
};

// The adapter over a real session.
class EngineStreamSession final : public StreamSession
{
public:
    explicit EngineStreamSession(std::shared_ptr<TorrentSession> session) : m_session(std::move(session)) {}

    const std::shared_ptr<TorrentSession> &torrentSession() const { return m_session; }

    QString hex() const override { return m_session->hex(); }
    QString directory() const override { return m_session->directory(); }
    SessionSnapshot snapshot() override { return m_session->snapshot(); }
    void watch(QObject *context, std::function<void()> onReport) override;
    void addPeers(const QList<PeerAddr> &peers) override { m_session->addPeers(peers); }
    void select(int file, const QList<int> &subtitles) override { m_session->select(file, subtitles); }
    std::optional<FileSpan> fileRange(int file) override { return m_session->fileRange(file); }
    bool hasRange(qint64 abs, qint64 length) override { return m_session->hasRange(abs, length); }
    std::optional<QByteArray> read(qint64 abs, qint64 length) override { return m_session->read(abs, length); }

private:
    std::shared_ptr<TorrentSession> m_session;
};

// The backend of the program: the engine's registry and its own loopback
// server, CacheManager's free-space measure and fetchData.
class EngineStreamBackend final : public StreamBackend
{
public:
    explicit EngineStreamBackend(TorrentEngine *engine) : m_engine(engine) {}

    std::shared_ptr<StreamSession> acquire(const QByteArray &hash, const QStringList &trackers, const QString &title,
                                           const std::optional<TorrentMeta> &meta) override;
    void release(const std::shared_ptr<StreamSession> &session) override;
    QCoro::Task<std::optional<QUrl>> streamUrl(std::shared_ptr<StreamSession> session, int file,
                                               QString name) override;
    qint64 freeSpace(const QString &folder) override;
    QCoro::Task<TorrentDownload> fetchTorrent(QUrl url) override;

private:
    QPointer<TorrentEngine> m_engine;
};

} // namespace varmel
