#include "engine/local_stream_server.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <QHostAddress>
#include <QPromise>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <coroutine>
#include <limits>
#include <type_traits>
#include <utility>

namespace varmel {

namespace {

// Resumes one suspended coroutine when woken or when its time is up. The
// resumption always comes from the timer's event, never from inside the
// signal that woke it, so the coroutine may delete the socket safely.
class Waker
{
public:
    Waker()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (auto handle = std::exchange(m_handle, {}))
                handle.resume();
        });
    }
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;

    void wake()
    {
        if (m_handle)
            m_timer.start(0);
        else
            m_pending = true;
    }

    // A negative timeout waits for a wake only.
    auto wait(std::chrono::milliseconds timeout)
    {
        struct Awaiter
        {
            Waker *waker;
            std::chrono::milliseconds timeout;
            bool await_ready() const noexcept { return std::exchange(waker->m_pending, false); }
            void await_suspend(std::coroutine_handle<> handle)
            {
                waker->m_handle = handle;
                if (timeout.count() >= 0)
                    waker->m_timer.start(timeout);
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this, timeout};
    }

private:
    QTimer m_timer;
    std::coroutine_handle<> m_handle;
    bool m_pending = false;
};

constexpr std::chrono::milliseconds kForever{-1};
// Threads that make the blocking session calls of the requests' reads.
constexpr int kReaderThreads = 4;
constexpr std::chrono::milliseconds kFlushPoll{100};
// Generous bound for a server that is being destroyed to end its requests.
constexpr int kShutdownWaitMs = 5000;
// Random bytes of the per-run token (hex in the address).
constexpr int kTokenBytes = 16;

QString makeToken()
{
    QByteArray bytes(kTokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), kTokenBytes / 4);
    return QString::fromLatin1(bytes.toHex());
}

// A running torrent session as the server reads it.
class SessionStreamSource final : public StreamSource
{
public:
    explicit SessionStreamSource(std::shared_ptr<TorrentSession> session) : m_session(std::move(session)) {}

    QString hex() const override { return m_session->hex(); }
    const void *identity() const override { return m_session.get(); }
    std::optional<FileSpan> fileRange(qint64 index) override
    {
        if (index < 0 || index > std::numeric_limits<int>::max())
            return std::nullopt;
        return m_session->fileRange(static_cast<int>(index));
    }
    std::optional<QString> filePath(qint64 index) override
    {
        const QList<TorrentFileEntry> files = m_session->files();
        if (index < 0 || index >= files.size())
            return std::nullopt;
        return files[index].path;
    }
    bool isStopped() override { return m_session->isStopped(); }
    bool hasRange(qint64 abs, qint64 length) override { return m_session->hasRange(abs, length); }
    std::optional<QByteArray> read(qint64 abs, qint64 length) override { return m_session->read(abs, length); }
    StreamRead readAvailable(qint64 abs, qint64 length) override
    {
        const TorrentSession::VerifiedRead found = m_session->readVerified(abs, length);
        return StreamRead{found.stopped, found.failed, found.bytes};
    }
    qint64 pieceLength() override { return m_session->pieceLength(); }
    void setPlayhead(qint64 position) override { m_session->setPlayhead(position); }
    void watchProgress(QObject *context, std::function<void()> onProgress) override
    {
        QObject::connect(m_session.get(), &TorrentSession::pieceVerified, context, std::move(onProgress));
    }

private:
    std::shared_ptr<TorrentSession> m_session;
};

} // namespace

// A file of a session as a request names it: its span in the payload
// (nothing without metadata or for no such file) and its path.
struct FileLookup
{
    std::optional<FileSpan> span;
    QString path;
    qint64 pieceLength = 0;
};

// One accepted connection. `dead` only ever goes from false to true: the
// client went away, or the server is shutting down.
struct LocalStreamServer::Conn
{
    QTcpSocket *socket = nullptr;
    Waker waker;
    std::atomic<bool> dead{false};
    bool headDone = false;
    // Order of arrival: the oldest idle connection goes first at the cap.
    quint64 serial = 0;
    // Set when the session has verified a piece since the last look.
    bool progressed = false;
    QString key;
    // The session being served, once known; a request outlives neither it
    // nor its registration.
    const void *identity = nullptr;
};

class StreamServerCore : public QObject
{
    using Conn = LocalStreamServer::Conn;

public:
    explicit StreamServerCore(LocalStreamServer *owner) : m_owner(owner)
    {
        m_readers.setMaxThreadCount(kReaderThreads);
    }
    ~StreamServerCore() override { m_readers.waitForDone(); }

    bool start()
    {
        if (m_listener && m_listener->isListening() && m_owner->m_port.load() != 0)
            return true;
        delete m_listener;
        m_listener = new QTcpServer(this);
        QObject::connect(m_listener, &QTcpServer::newConnection, this, [this] { acceptPending(); });
        // Out of descriptors, QTcpServer stops accepting for good: room is
        // made and accepting starts again shortly.
        QObject::connect(m_listener, &QTcpServer::acceptError, this, [this] {
            closeOldestIdle();
            QTimer::singleShot(LocalStreamServer::kAcceptRetry, this, [this] {
                if (m_listener && !m_closing)
                    m_listener->resumeAccepting();
            });
        });
        if (!m_listener->listen(QHostAddress::LocalHost, 0)) {
            // Left for the next call to replace.
            return false;
        }
        m_owner->m_port.store(m_listener->serverPort());
        return m_owner->m_port.load() != 0;
    }

    void shutdown()
    {
        m_closing = true;
        if (m_listener)
            m_listener->close();
        for (Conn *conn : std::as_const(m_live)) {
            conn->dead = true;
            conn->waker.wake();
        }
    }

    // The session under key is gone: its requests end now, also those
    // waiting for a paused player, rather than at their next poll.
    void wakeKey(const QString &key)
    {
        for (Conn *conn : std::as_const(m_live)) {
            if (conn->key == key)
                conn->waker.wake();
        }
    }

private:
    void acceptPending()
    {
        while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
            socket->setParent(nullptr);
            // At the cap the oldest connection still without a request makes
            // room; when every one is busy with a request the new one waits
            // its turn outside.
            if (m_closing || (m_live.size() >= m_owner->m_limits.maxConnections && !closeOldestIdle())) {
                socket->abort();
                delete socket;
                continue;
            }
            accept(socket);
        }
    }

    // Closes the connection that has waited longest without sending its
    // request head; false when there is none.
    bool closeOldestIdle()
    {
        Conn *oldest = nullptr;
        for (Conn *conn : std::as_const(m_live)) {
            if (!conn->headDone && !conn->dead && (!oldest || conn->serial < oldest->serial))
                oldest = conn;
        }
        if (!oldest)
            return false;
        oldest->dead = true;
        oldest->waker.wake();
        return true;
    }

    bool live(const Conn &conn) const
    {
        if (conn.dead || m_closing)
            return false;
        if (!conn.identity)
            return true;
        const auto current = m_owner->lookup(conn.key);
        return current && current->identity() == conn.identity;
    }

    QCoro::Task<> accept(QTcpSocket *socket);
    QCoro::Task<std::optional<QByteArray>> readRequest(Conn &conn);
    QCoro::Task<> respond(Conn &conn, QByteArray head);
    QCoro::Task<bool> send(Conn &conn, const QByteArray &bytes);
    QCoro::Task<> streamBody(Conn &conn, std::shared_ptr<StreamSource> source,
                             FileSpan file, qint64 pieceLength, http::ByteSpan span);
    QFuture<StreamRead> readChunk(std::shared_ptr<StreamSource> source, qint64 abs, qint64 length);
    QFuture<FileLookup> lookupFile(std::shared_ptr<StreamSource> source, qint64 index);

    // Session calls wait for the session's own thread, so they run on the
    // reader pool: one busy session never holds up the server thread.
    template <typename Work>
    auto onReaders(Work work) -> QFuture<std::invoke_result_t<Work>>
    {
        using Result = std::invoke_result_t<Work>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        m_readers.start([promise, work = std::move(work)]() mutable {
            promise->addResult(work());
            promise->finish();
        });
        return future;
    }

    LocalStreamServer *m_owner;
    QTcpServer *m_listener = nullptr;
    bool m_closing = false;
    QSet<Conn *> m_live;
    quint64 m_accepted = 0;
    QThreadPool m_readers;
};

QCoro::Task<> StreamServerCore::accept(QTcpSocket *socket)
{
    Conn conn;
    conn.socket = socket;
    conn.serial = ++m_accepted;
    m_live.insert(&conn);
    m_owner->m_active.fetch_add(1);

    // Whatever a client sends after the head is read and dropped, so that
    // its closing is still noticed and its bytes never pile up here.
    socket->setReadBufferSize(LocalStreamServer::kMaxHeadBytes + LocalStreamServer::kHeadReadStep);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [&conn] {
        if (conn.headDone)
            conn.socket->readAll();
        conn.waker.wake();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [&conn] { conn.waker.wake(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [&conn] {
        conn.dead = true;
        conn.waker.wake();
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [&conn] {
        conn.dead = true;
        conn.waker.wake();
    });

    bool complete = false;
    if (const std::optional<QByteArray> head = co_await readRequest(conn)) {
        conn.headDone = true;
        socket->readAll();
        co_await respond(conn, *head);
        complete = live(conn);
    }

    if (complete) {
        // Let the kernel take what is still queued, then close.
        socket->disconnectFromHost();
        while (socket->state() != QAbstractSocket::UnconnectedState && live(conn))
            co_await conn.waker.wait(kFlushPoll);
    }
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    delete socket;

    m_live.remove(&conn);
    if (!conn.key.isEmpty())
        m_owner->countRequest(conn.key, -1);
    QMetaObject::invokeMethod(m_owner, [owner = m_owner] { emit owner->requestEnded(); }, Qt::QueuedConnection);
    // Last: a server being destroyed waits for this count to reach 0.
    m_owner->m_active.fetch_sub(1);
}

// The bytes before the first blank line; nothing when the client goes away
// first or sends more than a head may hold without one.
QCoro::Task<std::optional<QByteArray>> StreamServerCore::readRequest(Conn &conn)
{
    QByteArray buffer;
    const QDeadlineTimer deadline(m_owner->m_limits.headTimeout);
    for (;;) {
        while (conn.socket->bytesAvailable() > 0) {
            buffer += conn.socket->read(LocalStreamServer::kHeadReadStep);
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end >= 0)
                co_return buffer.left(end);
            if (buffer.size() > LocalStreamServer::kMaxHeadBytes)
                co_return std::nullopt;
        }
        if (!live(conn) || conn.socket->state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            co_return std::nullopt;
        co_await conn.waker.wait(std::chrono::milliseconds(deadline.remainingTime()));
    }
}

QCoro::Task<bool> StreamServerCore::send(Conn &conn, const QByteArray &bytes)
{
    if (!live(conn) || conn.socket->write(bytes) != bytes.size())
        co_return false;
    // Hand the bytes to the kernel now rather than at the next turn of the
    // event loop, so the player reads while the next chunk is fetched.
    conn.socket->flush();
    while (conn.socket->bytesToWrite() > LocalStreamServer::kMaxUnsentBytes) {
        if (!live(conn))
            co_return false;
        co_await conn.waker.wait(kForever);
    }
    co_return live(conn);
}

QCoro::Task<> StreamServerCore::respond(Conn &conn, QByteArray headBytes)
{
    const http::RequestHead request = http::parseRequestHead(headBytes);
    if (request.method == http::Method::Other) {
        co_await send(conn, http::methodNotAllowedHead());
        co_return;
    }
    // The token first: without it nothing about the server's sessions is
    // told, not even whether the Host would have passed.
    const std::optional<QString> tokenless = http::targetAfterToken(request.target, m_owner->token());
    if (!tokenless) {
        co_await send(conn, http::notFoundHead());
        co_return;
    }
    // Two Host headers are ambiguous: whichever one is checked, another
    // part of a client or proxy may have acted on the other.
    if (request.isRepeated(QStringLiteral("host"))) {
        co_await send(conn, http::badRequestHead());
        co_return;
    }
    if (!http::hostAllowed(request.header(QStringLiteral("host")), m_owner->port())) {
        co_await send(conn, http::forbiddenHead());
        co_return;
    }
    const auto target = http::parseTarget(*tokenless);
    const std::shared_ptr<StreamSource> source = target ? m_owner->lookup(target->key) : nullptr;
    if (!source) {
        co_await send(conn, http::notFoundHead());
        co_return;
    }
    conn.key = target->key;
    conn.identity = source->identity();
    m_owner->countRequest(conn.key, +1);
    const FileLookup found = co_await lookupFile(source, target->fileIndex);
    const std::optional<FileSpan> &file = found.span;
    if (!file || file->length < 1) {
        co_await send(conn, http::notFoundHead());
        co_return;
    }
    const std::optional<QString> rangeHeader = request.header(QStringLiteral("range"));
    const auto span = http::parseRange(rangeHeader, file->length);
    if (!span) {
        co_await send(conn, http::rangeNotSatisfiableHead(file->length));
        co_return;
    }
    const QByteArray head =
        http::contentHead(http::isByteRange(rangeHeader), http::mime(found.path), *span, file->length);
    if (!co_await send(conn, head) || request.method == http::Method::Head)
        co_return;
    co_await streamBody(conn, source, *file, found.pieceLength, *span);
}

QCoro::Task<> StreamServerCore::streamBody(Conn &conn, std::shared_ptr<StreamSource> source,
                                           FileSpan file, qint64 pieceLength, http::ByteSpan span)
{
    // live() also holds only while the session is still the one registered
    // under the key: a request on a stopped, replaced or unregistered
    // session, or for a client gone, ends at once and steers nothing.
    const auto chunkAt = [&](qint64 at) { return std::min(span.end - at + 1, LocalStreamServer::kChunkBytes); };
    const qint64 pollMs = LocalStreamServer::kPieceWaitPoll.count();
    const auto pollsPerRepost = int(LocalStreamServer::kPlayheadRepostSeconds * 1000 / double(pollMs) + 0.5);

    // Moving the playhead reorders the session's pieces: posted when the
    // piece under it changes, and again after each stretch of waiting.
    qint64 postedPiece = -1;
    const auto postPlayhead = [&](qint64 at, bool always) {
        const qint64 piece = pieceLength > 0 ? (file.offset + at) / pieceLength : at;
        if (!always && piece == postedPiece)
            return;
        postedPiece = piece;
        source->setPlayhead(at);
    };

    qint64 pos = span.start;
    // A waiting request looks again as soon as the session has verified a
    // piece, and otherwise at each poll.
    source->watchProgress(conn.socket, [&conn] {
        conn.progressed = true;
        conn.waker.wake();
    });
    // The next chunk is read while the current one is on its way to the
    // player, so the session's reads and the socket overlap.
    std::optional<QFuture<StreamRead>> ahead;
    while (pos <= span.end) {
        if (!live(conn))
            co_return;
        const qint64 n = chunkAt(pos);
        const qint64 abs = file.offset + pos;
        if (!ahead) {
            postPlayhead(pos, false);
            ahead = readChunk(source, abs, n);
        }
        conn.progressed = false;
        StreamRead chunk = co_await *ahead;
        ahead.reset();
        int polls = 0;
        while (!chunk.stopped && !chunk.failed && chunk.bytes.isEmpty()) {
            if (!live(conn))
                co_return;
            QElapsedTimer slept;
            slept.start();
            while (live(conn) && !conn.progressed && slept.elapsed() < pollMs)
                co_await conn.waker.wait(std::chrono::milliseconds(pollMs - slept.elapsed()));
            if (!live(conn))
                co_return;
            conn.progressed = false;
            // The session may have reordered for another request meanwhile;
            // about every 2 seconds of polls this one claims the playhead again.
            if (++polls % pollsPerRepost == 0)
                postPlayhead(pos, true);
            chunk = co_await readChunk(source, abs, n);
        }
        if (chunk.stopped || chunk.failed || chunk.bytes.isEmpty())
            co_return;
        if (chunk.bytes.size() > n)
            chunk.bytes.truncate(qsizetype(n));
        const qint64 next = pos + chunk.bytes.size();
        if (next <= span.end && live(conn)) {
            postPlayhead(next, false);
            ahead = readChunk(source, file.offset + next, chunkAt(next));
        }
        if (!co_await send(conn, chunk.bytes))
            co_return;
        pos = next;
    }
}

QFuture<StreamRead> StreamServerCore::readChunk(std::shared_ptr<StreamSource> source, qint64 abs, qint64 length)
{
    return onReaders([source = std::move(source), abs, length] { return source->readAvailable(abs, length); });
}

QFuture<FileLookup> StreamServerCore::lookupFile(std::shared_ptr<StreamSource> source, qint64 index)
{
    return onReaders([source = std::move(source), index] {
        FileLookup found;
        found.span = source->fileRange(index);
        if (found.span && found.span->length >= 1) {
            found.path = source->filePath(index).value_or(QStringLiteral("video.mp4"));
            found.pieceLength = source->pieceLength();
        }
        return found;
    });
}

LocalStreamServer &LocalStreamServer::shared()
{
    static LocalStreamServer *const instance = [] {
        auto *server = new LocalStreamServer;
        if (QCoreApplication *app = QCoreApplication::instance())
            server->moveToThread(app->thread());
        return server;
    }();
    return *instance;
}

LocalStreamServer::LocalStreamServer(QObject *parent) : LocalStreamServer(parent, Limits{}) {}

LocalStreamServer::LocalStreamServer(QObject *parent, Limits limits)
    : QObject(parent), m_limits(limits), m_token(makeToken())
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("stream.server"));
    m_core = new StreamServerCore(this);
    m_core->moveToThread(m_thread);
    m_thread->start();
}

LocalStreamServer::~LocalStreamServer()
{
    QMetaObject::invokeMethod(m_core, [core = m_core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    QElapsedTimer waited;
    waited.start();
    while (m_active.load() > 0 && waited.elapsed() < kShutdownWaitMs)
        QThread::msleep(5);
    QMetaObject::invokeMethod(m_core, [core = m_core] { delete core; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool LocalStreamServer::startOnServerThread()
{
    if (QThread::currentThread() == m_thread)
        return m_core->start();
    bool ok = false;
    QMetaObject::invokeMethod(m_core, [&] { ok = m_core->start(); }, Qt::BlockingQueuedConnection);
    return ok;
}

QCoro::Task<bool> LocalStreamServer::ensureStarted()
{
    if (m_port.load() != 0)
        co_return true;
    // Listening on a loopback socket completes at once, so the hop is short.
    co_return startOnServerThread();
}

QCoro::Task<std::optional<QUrl>> LocalStreamServer::urlForSource(std::shared_ptr<StreamSource> source, qint64 file,
                                                                 QString name)
{
    if (!source || !co_await ensureStarted())
        co_return std::nullopt;
    registerSource(source);
    const QString text = QStringLiteral("http://127.0.0.1:") + QString::number(port()) + u'/' + m_token + u'/'
        + source->hex() + u'/' + QString::number(file) + u'/' + http::nameSegment(name);
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        co_return std::nullopt;
    co_return url;
}

QCoro::Task<std::optional<QUrl>> LocalStreamServer::url(std::shared_ptr<TorrentSession> session, qint64 file,
                                                        QString name)
{
    if (!session)
        co_return std::nullopt;
    co_return co_await urlForSource(std::make_shared<SessionStreamSource>(std::move(session)), file, std::move(name));
}

void LocalStreamServer::registerSession(std::shared_ptr<TorrentSession> session)
{
    if (session)
        registerSource(std::make_shared<SessionStreamSource>(std::move(session)));
}

void LocalStreamServer::unregister(const TorrentSession &session)
{
    unregisterKey(session.hex());
}

void LocalStreamServer::registerSource(std::shared_ptr<StreamSource> source)
{
    if (!source)
        return;
    const QString key = source->hex();
    std::shared_ptr<StreamSource> replaced;
    {
        std::lock_guard guard(m_lock);
        auto &slot = m_sessions[key];
        if (slot && slot->identity() == source->identity())
            return;
        replaced = std::exchange(slot, std::move(source));
    }
    if (replaced)
        QMetaObject::invokeMethod(m_core, [core = m_core, key] { core->wakeKey(key); }, Qt::QueuedConnection);
}

void LocalStreamServer::unregisterKey(const QString &key)
{
    std::shared_ptr<StreamSource> removed;
    {
        std::lock_guard guard(m_lock);
        removed = m_sessions.take(key);
        if (!removed)
            return;
    }
    QMetaObject::invokeMethod(m_core, [core = m_core, key] { core->wakeKey(key); }, Qt::QueuedConnection);
}

bool LocalStreamServer::isRegistered(const QString &key) const
{
    std::lock_guard guard(m_lock);
    return m_sessions.contains(key);
}

int LocalStreamServer::activeRequests(const QString &key) const
{
    std::lock_guard guard(m_lock);
    return m_activeByKey.value(key);
}

void LocalStreamServer::countRequest(const QString &key, int change)
{
    std::lock_guard guard(m_lock);
    const int count = m_activeByKey.value(key) + change;
    if (count > 0)
        m_activeByKey.insert(key, count);
    else
        m_activeByKey.remove(key);
}

std::shared_ptr<StreamSource> LocalStreamServer::lookup(const QString &key) const
{
    std::lock_guard guard(m_lock);
    return m_sessions.value(key);
}

} // namespace varmel
