#include "support/test_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <limits>

namespace varmel::test {

namespace {

// A head that grows past this size without its blank line is aborted rather than buffered forever.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// A Content-Length above this aborts the connection before any body is collected.
constexpr qint64 kMaxRequestBody = 16 * 1024 * 1024;
// Each pump step reads at most this much, and stops queuing once the socket holds this many
// unwritten bytes; bytesWritten resumes it.
constexpr qint64 kChunkBytes = 64 * 1024;
constexpr qint64 kMaxQueuedBytes = 256 * 1024;

// Rejects empty text and signs, so the toLongLong calls after it never see a negative or empty
// number: "bytes=-" and "bytes=+5-" are both refused.
bool allDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Unknown codes get a generic phrase, so the status line stays well-formed for any status a test
// sets.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// nullopt means the header is ignored and the full body is served; a range with satisfiable false
// means 416. For size 100: "bytes=-30" gives 70..99, "bytes=90-200" gives 90..99, "bytes=100-" is
// unsatisfiable, and "bytes=5-3" and multi-range specs give nullopt.
std::optional<ByteRange> parseRangeHeader(const QByteArray &value, qint64 size)
{
    const QByteArray trimmed = value.trimmed();
    if (!trimmed.startsWith("bytes="))
        return std::nullopt;
    const QByteArray spec = trimmed.mid(6).trimmed();
    if (spec.contains(','))
        return std::nullopt;
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray a = spec.left(dash).trimmed();
    const QByteArray b = spec.mid(dash + 1).trimmed();

    ByteRange range;
    if (a.isEmpty()) {  // suffix: the last n bytes
        if (!allDigits(b))
            return std::nullopt;
        const qint64 n = b.toLongLong();
        // A zero suffix, or any suffix of an empty resource, is unsatisfiable.
        if (n <= 0 || size <= 0) {
            range.satisfiable = false;
            return range;
        }
        // A suffix longer than the resource is clamped: size 10 with "-30" gives 0..9.
        range.first = std::max<qint64>(0, size - n);
        range.last = size - 1;
        return range;
    }
    if (!allDigits(a) || (!b.isEmpty() && !allDigits(b)))
        return std::nullopt;
    range.first = a.toLongLong();
    range.last = b.isEmpty() ? size - 1 : b.toLongLong();
    if (!b.isEmpty() && range.last < range.first)
        return std::nullopt;
    // With size 0 every start is past the end, so "bytes=0-" on an empty body is also a 416.
    if (range.first >= size) {
        range.satisfiable = false;
        return range;
    }
    range.last = std::min(range.last, size - 1);
    return range;
}

// One accepted connection: reads one request, answers it, closes.
class TestHttpConnection : public QObject
{
public:
    // Reparents the socket, so it dies with this connection, which deletes itself on disconnect.
    // The immediate onReadyRead reads bytes that arrived before these connections existed.
    TestHttpConnection(TestHttpServer *owner, QTcpSocket *socket, QObject *parent)
        : QObject(parent), m_owner(owner), m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &TestHttpConnection::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &TestHttpConnection::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        onReadyRead();
    }

private:
    void onReadyRead()
    {
        // Once a reply is chosen, further input is ignored; each connection answers one request
        // only.
        if (m_answered)
            return;
        m_buffer += m_socket->readAll();
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_buffer.size() > kMaxHeadBytes)
                m_socket->abort();
            return;
        }
        // The head may already be parsed on an earlier readyRead while the body was still
        // arriving; parsing again would append duplicate header values.
        if (!m_headParsed) {
            if (!parseHead(m_buffer.left(headEnd))) {
                m_answered = true;
                m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                m_socket->disconnectFromHost();
                return;
            }
            m_headParsed = true;
        }
        // A missing or non-numeric Content-Length reads as 0, so a bodiless request goes straight
        // on.
        const qint64 bodyLength = m_request.header("content-length").toLongLong();
        if (bodyLength < 0 || bodyLength > kMaxRequestBody) {
            m_socket->abort();
            return;
        }
        // Waits for the whole body: with headEnd 100, a buffer of 150 and length 60, 150 − 104 =
        // 46 < 60, so it returns and waits.
        if (m_buffer.size() - (headEnd + 4) < bodyLength)
            return;
        m_request.body = m_buffer.mid(headEnd + 4, bodyLength);
        m_answered = true;

        m_reply = m_owner->resolve(m_request);
        // A never-answered request leaves the socket open until dropHeld or the client closes it.
        if (m_reply.neverAnswer)
            return;
        if (m_reply.delayMs > 0)
            QTimer::singleShot(m_reply.delayMs, this, &TestHttpConnection::answer);
        else
            answer();
    }

    bool parseHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        // The request line must split on single spaces into exactly method, target and version.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/"))
            return false;
        m_request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype q = target.indexOf('?');
        m_request.path = QString::fromUtf8(q < 0 ? target : target.left(q));
        m_request.query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a name before the colon are skipped, not rejected.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Names are stored lowercased and repeats are joined with ", ", so lookups here use
            // lowercase names.
            auto it = m_request.headers.find(name);
            if (it == m_request.headers.end())
                m_request.headers.insert(name, value);
            else
                it.value() += ", " + value;
        }
        return true;
    }

    void answer()
    {
        int status = m_reply.status;
        qint64 size = 0;
        if (!m_reply.filePath.isEmpty()) {
            m_file.setFileName(m_reply.filePath);
            // An unopenable file turns the whole reply into a 404 text reply; statusReply disables
            // ranges, so no Range handling follows.
            if (!m_file.open(QIODevice::ReadOnly)) {
                m_reply = TestHttpServer::statusReply(404);
                status = 404;
            } else {
                size = m_file.size();
            }
        }
        if (!m_file.isOpen())
            size = m_reply.body.size();

        QByteArray headers;
        const auto add = [&headers](const char *name, const QByteArray &value) {
            headers += QByteArray(name) + ": " + value + "\r\n";
        };
        qint64 first = 0;
        qint64 length = size;
        // Ranges apply only to a 200 reply that allows them; a Range header failing If-Range, or
        // parsing to nullopt, yields the full 200 body.
        if (m_reply.ranges && status == 200) {
            add("Accept-Ranges", "bytes");
            const QByteArray rangeValue = m_request.header("range");
            if (!rangeValue.isEmpty() && ifRangeMatches()) {
                if (const auto range = parseRangeHeader(rangeValue, size)) {
                    if (range->satisfiable) {
                        status = 206;
                        first = range->first;
                        // For first 70 and last 99 of size 100: length 30, "Content-Range: bytes
                        // 70-99/100".
                        length = range->last - range->first + 1;
                        add("Content-Range",
                            "bytes " + QByteArray::number(range->first) + '-'
                                + QByteArray::number(range->last) + '/' + QByteArray::number(size));
                    } else {
                        status = 416;
                        first = 0;
                        length = 0;
                        add("Content-Range", "bytes */" + QByteArray::number(size));
                    }
                }
            }
        }
        if (!m_reply.etag.isEmpty())
            add("ETag", m_reply.etag);
        if (!m_reply.lastModified.isEmpty())
            add("Last-Modified", m_reply.lastModified);

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        // A 416 carries no Content-Type, only its empty body.
        if (!m_reply.contentType.isEmpty() && status != 416)
            head += "Content-Type: " + m_reply.contentType + "\r\n";
        // An endless reply repeats an in-memory body forever, so it can send no Content-Length;
        // files, ranges and empty bodies fall back to a finite reply.
        const bool endless = m_reply.endless && !m_reply.body.isEmpty() && !m_file.isOpen() && status == 200;
        if (!m_reply.omitContentLength && !endless)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += "Connection: close\r\n";
        head += headers;
        for (const auto &[name, value] : std::as_const(m_reply.headers))
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        m_socket->write(head);

        m_offset = first;
        // HEAD sends the same head, Content-Length included, but no body.
        m_remaining = m_request.method == "HEAD" ? 0 : length;
        if (endless && m_request.method != "HEAD")
            m_remaining = std::numeric_limits<qint64>::max();
        // Positions the file at the range start; a failed seek aborts instead of sending wrong
        // bytes.
        if (m_file.isOpen() && !m_file.seek(first)) {
            m_socket->abort();
            return;
        }
        m_streaming = true;
        pump();
    }

    // Keeps a bounded amount queued on the socket, so a large file is never
    // read whole.
    void pump()
    {
        // pump also runs on every bytesWritten; these flags keep it from sending before answer or
        // while a trickle timer is pending.
        if (!m_streaming || m_trickleWaiting)
            return;
        while (m_remaining > 0 && m_socket->bytesToWrite() < kMaxQueuedBytes) {
            qint64 chunk = std::min(kChunkBytes, m_remaining);
            // Trickle sends one byte per step: the first byte goes at once, each later one waits
            // trickleMs. m_trickleWaiting stops bytesWritten from starting a second timer, and
            // m_trickleDue lets the timer's own pump call through.
            if (m_reply.trickleMs > 0) {
                if (m_sent > 0 && !m_trickleDue) {
                    m_trickleWaiting = true;
                    QTimer::singleShot(m_reply.trickleMs, this, [this] {
                        m_trickleWaiting = false;
                        m_trickleDue = true;
                        pump();
                    });
                    return;
                }
                m_trickleDue = false;
                chunk = 1;
            }
            // The stall counts bytes of body sent in total, so stallAfterBytes 0 sends none; after
            // the limit the loop returns without closing.
            if (m_reply.stallAfterBytes) {
                const qint64 allowed = *m_reply.stallAfterBytes - m_sent;
                if (allowed <= 0)
                    return;  // stalled: hold the connection open, send nothing more
                chunk = std::min(chunk, allowed);
            }
            QByteArray data;
            if (m_file.isOpen()) {
                data = m_file.read(chunk);
                if (data.isEmpty()) {
                    m_socket->abort();  // the file shrank under us
                    return;
                }
            } else if (m_reply.endless && m_remaining == std::numeric_limits<qint64>::max()) {
                const qsizetype at = qsizetype(m_offset % m_reply.body.size());
                data = m_reply.body.mid(at, chunk);
            } else {
                data = m_reply.body.mid(m_offset, chunk);
            }
            m_socket->write(data);
            m_offset += data.size();
            m_sent += data.size();
            // The endless count stays at its maximum, so the loop only ends on a full socket
            // queue.
            if (m_remaining != std::numeric_limits<qint64>::max())
                m_remaining -= data.size();
        }
        // disconnectFromHost closes only after the queued bytes are written.
        if (m_remaining == 0) {
            m_streaming = false;
            m_socket->disconnectFromHost();
        }
    }

    // An absent If-Range allows the range; otherwise it must equal a strong ETag or the
    // Last-Modified text exactly, and weak ETags never match.
    bool ifRangeMatches() const
    {
        const QByteArray ifRange = m_request.header("if-range");
        if (ifRange.isEmpty())
            return true;
        if (!m_reply.etag.isEmpty() && ifRange == m_reply.etag && !m_reply.etag.startsWith("W/"))
            return true;
        return !m_reply.lastModified.isEmpty() && ifRange == m_reply.lastModified;
    }

    TestHttpServer *m_owner;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    bool m_headParsed = false;
    bool m_answered = false;
    TestHttpServer::Request m_request;
public:
    // True for a request whose reply asked never to answer it, the case dropHeld looks for.
    bool held() const { return m_answered && m_reply.neverAnswer; }
    // Answers with a failure rather than closing silently: a client
    // resends a request whose connection closed unanswered, and the resend
    // would land in the next test.
    void drop()
    {
        m_reply.neverAnswer = false;
        m_socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_socket->disconnectFromHost();
    }

private:
    TestHttpServer::Reply m_reply;
    QFile m_file;
    bool m_streaming = false;
    bool m_trickleWaiting = false;
    bool m_trickleDue = false;
    qint64 m_offset = 0;
    qint64 m_remaining = 0;
    qint64 m_sent = 0;
};

class TestHttpServerCore : public QObject
{
public:
    explicit TestHttpServerCore(TestHttpServer *owner) : m_owner(owner) {}

    // Connections are children of the core, so this finds them all; it must run on the core's
    // thread, as dropHeldConnections arranges.
    void dropHeld()
    {
        for (QObject *child : children()) {
            auto *connection = dynamic_cast<TestHttpConnection *>(child);
            if (connection && connection->held())
                connection->drop();
        }
    }

    // Port 0 lets the kernel choose; a failed listen returns 0, which then becomes the server's
    // port.
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // Each connection is parented to the core, so deleting the core deletes every open
            // connection and its socket.
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                new TestHttpConnection(m_owner, socket, this);
        });
        return m_server->serverPort();
    }

private:
    TestHttpServer *m_owner;
    QTcpServer *m_server = nullptr;
};

// The core has no parent so it can move threads. In OwnThread mode the blocking call waits until
// listen has run on the server thread, so m_port is set before the constructor returns.
TestHttpServer::TestHttpServer(Mode mode) : m_mode(mode)
{
    m_core = new TestHttpServerCore(this);
    if (mode == OwnThread) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("test-http-server"));
        m_core->moveToThread(m_thread.get());
        m_thread->start();
        quint16 port = 0;
        QMetaObject::invokeMethod(m_core, [&] { port = m_core->listen(); }, Qt::BlockingQueuedConnection);
        m_port = port;
    } else {
        m_port = m_core->listen();
    }
}

// The core and its sockets are deleted on the thread that owns them before that thread is stopped.
TestHttpServer::~TestHttpServer()
{
    if (m_thread) {
        TestHttpServerCore *core = m_core;
        QMetaObject::invokeMethod(core, [core] { delete core; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    } else {
        delete m_core;
    }
}

QUrl TestHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QUrl TestHttpServer::url(const QString &pathAndQuery) const
{
    // The text is appended as-is, so it should begin with "/".
    return QUrl(baseUrl().toString() + pathAndQuery);
}

void TestHttpServer::setRoute(const QString &path, const Reply &reply)
{
    // The reply is copied into the handler, so later changes to the caller's Reply do not affect
    // the route.
    setHandler(path, [reply](const Request &) { return reply; });
}

// Routes match the exact path without its query; a second call for the same path replaces the
// first.
void TestHttpServer::setHandler(const QString &path, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, std::move(handler));
}

void TestHttpServer::setFallback(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_fallback = std::move(handler);
}

void TestHttpServer::removeRoute(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_routes.remove(path);
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

// Matches the request path exactly; the query plays no part.
QList<TestHttpServer::Request> TestHttpServer::requestsFor(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    QList<Request> out;
    for (const Request &r : m_log) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int TestHttpServer::requestCount(const QString &path) const
{
    return int(requestsFor(path).size());
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

void TestHttpServer::dropHeldConnections()
{
    // Blocks until every held connection has been answered 503 on the server's thread.
    if (m_thread)
        QMetaObject::invokeMethod(m_core, [this] { m_core->dropHeld(); }, Qt::BlockingQueuedConnection);
    else
        m_core->dropHeld();
}

TestHttpServer::Reply TestHttpServer::bytesReply(const QByteArray &body, const QByteArray &contentType, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

TestHttpServer::Reply TestHttpServer::fileReply(const QString &filePath, const QByteArray &contentType)
{
    Reply reply;
    reply.filePath = filePath;
    reply.contentType = contentType;
    return reply;
}

TestHttpServer::Reply TestHttpServer::statusReply(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = "text/plain";
    reply.ranges = false;
    return reply;
}

// Every request is logged, even held ones. The route for its exact path wins, then the fallback,
// then a plain 404; the handler is copied under the lock, so edits during its run do not reach it.
TestHttpServer::Reply TestHttpServer::resolve(const Request &request)
{
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        m_log.append(request);
        handler = m_routes.value(request.path, m_fallback);
    }
    // Called outside the lock so a handler may use the server's own API.
    if (handler)
        return handler(request);
    return statusReply(404, "not found");
}

} // namespace varmel::test
