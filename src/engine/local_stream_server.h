#pragma once

// The loopback HTTP/1.1 server that hands the files of running torrent
// sessions to the video player, with byte ranges. One shared instance per
// process; its listener and connections live on the thread "stream.server".

#include "engine/http_range.h"
#include "engine/torrent_session.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace varmel {

// What one read of a source found: the session stopped, the read failed, or
// the verified bytes from where it was asked (empty: none there yet).
struct StreamRead
{
    bool stopped = false;
    bool failed = false;
    QByteArray bytes;
};

// What the server reads of a session. All calls but hex() may block on the
// session's own thread; they are never made from it.
class StreamSource
{
public:
    virtual ~StreamSource() = default;
    virtual QString hex() const = 0;
    // Two sources with the same identity read the same session.
    virtual const void *identity() const { return this; }
    virtual std::optional<FileSpan> fileRange(qint64 index) = 0;
    // The file's path within the torrent; nothing for an index outside the list.
    virtual std::optional<QString> filePath(qint64 index) = 0;
    virtual bool isStopped() = 0;
    virtual bool hasRange(qint64 abs, qint64 length) = 0;
    virtual std::optional<QByteArray> read(qint64 abs, qint64 length) = 0;
    // Stopped, verified length and data in one go, up to length bytes from
    // abs. This form answers whole ranges only; a session answers the
    // verified stretch there is.
    virtual StreamRead readAvailable(qint64 abs, qint64 length)
    {
        StreamRead answer;
        answer.stopped = isStopped();
        if (answer.stopped || !hasRange(abs, length))
            return answer;
        if (std::optional<QByteArray> bytes = read(abs, length))
            answer.bytes = std::move(*bytes);
        else
            answer.failed = true;
        return answer;
    }
    // Bytes per piece, so that the playhead is posted only when its piece
    // changes; 0 when unknown (posted for every chunk).
    virtual qint64 pieceLength() { return 0; }
    // Asynchronous: only posts the move to the session.
    virtual void setPlayhead(qint64 position) = 0;
    // Calls onProgress on context's thread whenever more bytes may have
    // become readable, until context is destroyed; without it, waiting
    // readers only poll.
    virtual void watchProgress(QObject *context, std::function<void()> onProgress)
    {
        Q_UNUSED(context);
        Q_UNUSED(onProgress);
    }
};

class StreamServerCore;

class LocalStreamServer : public QObject
{
    Q_OBJECT

public:
    // Verified data leaves in chunks this long; at the download front, what
    // is readable leaves at once.
    static constexpr qint64 kChunkBytes = 1024 * 1024;
    static constexpr qint64 kHeadReadStep = 16384;
    static constexpr qint64 kMaxHeadBytes = 32768;
    static constexpr std::chrono::milliseconds kPieceWaitPoll{100};
    static constexpr double kPlayheadRepostSeconds = 2.0;
    // A slow or paused player must not make the server buffer the file: the
    // next chunk is read only once the socket holds less than this unsent.
    static constexpr qint64 kMaxUnsentBytes = 512 * 1024;
    // Any local user can connect: connections are capped (a player opens a
    // few) so idle ones cannot exhaust the descriptors, and a connection
    // that has not sent its request head in time is closed.
    static constexpr int kMaxConnections = 64;
    static constexpr std::chrono::milliseconds kHeadTimeout{10'000};
    // After the system refused a connection for lack of descriptors, accepting
    // starts again this much later.
    static constexpr std::chrono::milliseconds kAcceptRetry{200};

    struct Limits
    {
        int maxConnections = kMaxConnections;
        std::chrono::milliseconds headTimeout = kHeadTimeout;
    };

    // The process-wide server, created on first use and never released.
    static LocalStreamServer &shared();

    // Own instances are for tests; the program uses shared().
    explicit LocalStreamServer(QObject *parent = nullptr);
    LocalStreamServer(QObject *parent, Limits limits);
    ~LocalStreamServer() override;

    // Starts the listener if needed, registers the session and returns
    // "http://127.0.0.1:<port>/<token>/<hex>/<file>/<name>"; nothing when the
    // listener cannot start. The info hash is no secret (it is in the
    // history and on command lines): only a request that carries this run's
    // random token is served, so another local user cannot read the stream.
    QCoro::Task<std::optional<QUrl>> url(std::shared_ptr<TorrentSession> session, qint64 file, QString name);
    QCoro::Task<std::optional<QUrl>> urlForSource(std::shared_ptr<StreamSource> source, qint64 file, QString name);

    // "register" is a reserved word in C++, hence the longer names.
    void registerSession(std::shared_ptr<TorrentSession> session);
    void registerSource(std::shared_ptr<StreamSource> source);
    void unregister(const TorrentSession &session);
    void unregisterKey(const QString &key);
    bool isRegistered(const QString &key) const;

    // Yields whether the listener is ready.
    QCoro::Task<bool> ensureStarted();
    // The listener's port once it is ready, 0 before.
    quint16 port() const { return m_port.load(); }
    // This run's token, the first segment of every stream address.
    const QString &token() const { return m_token; }

    static std::optional<http::ByteSpan> parseRange(const std::optional<QString> &header, qint64 length)
    {
        return http::parseRange(header, length);
    }
    static QString mime(const QString &name) { return http::mime(name); }

    // Requests currently being served (head read or body running).
    int activeRequests() const { return m_active.load(); }
    // Those of them that have named the session under key.
    int activeRequests(const QString &key) const;

signals:
    // Emitted on this object's thread whenever a request has ended, however.
    void requestEnded();

private:
    friend class StreamServerCore;
    struct Conn;
    std::shared_ptr<StreamSource> lookup(const QString &key) const;
    void countRequest(const QString &key, int change);
    bool startOnServerThread();

    const Limits m_limits;
    const QString m_token;
    QThread *m_thread = nullptr;
    StreamServerCore *m_core = nullptr;
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_active{0};
    mutable std::mutex m_lock;
    QHash<QString, std::shared_ptr<StreamSource>> m_sessions;
    QHash<QString, int> m_activeByKey;
};

} // namespace varmel
