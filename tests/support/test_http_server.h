#pragma once

// A small HTTP/1.1 server for tests. It listens on 127.0.0.1 only, at an
// ephemeral port, and answers routes registered per path:
//
//   TestHttpServer server;                       // or TestHttpServer(TestHttpServer::OwnThread)
//   server.setRoute("/a.bin", TestHttpServer::fileReply(path));
//   server.setRoute("/api", TestHttpServer::bytesReply("{}", "application/json"));
//   QUrl u = server.url("/a.bin");
//
// Replies can be served from canned bytes or streamed from a file (never read
// whole), with any status, content type and extra headers. File and byte
// replies honour Range (single range, "a-b", "a-", "-n") with 206 and
// Content-Range, answer 416 for an unsatisfiable range, and honour If-Range
// against the reply's ETag / Last-Modified. A reply can be delayed, can stall
// after N body bytes (the connection stays open, nothing more is sent), can
// trickle its body a byte at a time, can repeat its body for ever, or can
// never be answered at all. A handler callback builds replies for anything
// else. Every request is logged for the test to inspect.
//
// Same-thread mode (the default) serves from the creating thread's event loop,
// so the test must spin it (QCoro::waitFor, QEventLoop, QSignalSpy::wait).
// OwnThread mode serves from a private QThread, so blocking test code (or a
// worker of the code under test) can talk to it. All public members are
// thread-safe; routes can be replaced at any time, including mid-test.
// Every connection is closed after its reply ("Connection: close").
// Handlers run on the serving thread (the private one in OwnThread mode).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace varmel::test {

class TestHttpServerCore;

class TestHttpServer
{
public:
    enum Mode { SameThread, OwnThread };

    struct Request
    {
        QByteArray method;
        QString path;   // without the query, as sent (not percent-decoded)
        QString query;  // raw text after '?', empty when none
        QMap<QByteArray, QByteArray> headers;  // names lower-cased
        QByteArray body;

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    struct Reply
    {
        int status = 200;
        QByteArray contentType = "application/octet-stream";
        QByteArray body;           // used when filePath is empty
        QString filePath;          // streamed from disk when set; 404 if it cannot be opened
        QList<QPair<QByteArray, QByteArray>> headers;  // extra headers, sent as given
        QByteArray etag;           // sent as ETag and compared with If-Range
        QByteArray lastModified;   // sent as Last-Modified and compared with If-Range
        bool ranges = true;        // honour Range / If-Range (only for status 200)
        int delayMs = 0;           // wait this long before answering
        std::optional<qint64> stallAfterBytes;  // send this many body bytes, then hold the connection
        bool neverAnswer = false;  // read the request, answer nothing, keep the connection
        bool omitContentLength = false;  // the closing connection ends the body
        bool endless = false;      // the (non-empty) body repeated for ever, without Content-Length
        int trickleMs = 0;         // one body byte, then this long before the next

        Reply &addHeader(const QByteArray &name, const QByteArray &value)
        {
            headers.append(qMakePair(name, value));
            return *this;
        }
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit TestHttpServer(Mode mode = SameThread);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QUrl baseUrl() const;
    QUrl url(const QString &pathAndQuery) const;  // "/x?y=1" -> http://127.0.0.1:port/x?y=1

    void setRoute(const QString &path, const Reply &reply);
    void setHandler(const QString &path, Handler handler);
    void setFallback(Handler handler);  // for paths with no route; default answers 404
    void removeRoute(const QString &path);

    QList<Request> requests() const;
    QList<Request> requestsFor(const QString &path) const;
    int requestCount(const QString &path) const;
    void clearRequests();
    // Answers 503 on every connection held by a `neverAnswer` reply and
    // closes it, so a test's unanswered requests do not keep the client's
    // connections busy for the next test.
    void dropHeldConnections();

    static Reply bytesReply(const QByteArray &body, const QByteArray &contentType = "application/octet-stream",
                            int status = 200);
    static Reply fileReply(const QString &filePath, const QByteArray &contentType = "application/octet-stream");
    static Reply statusReply(int status, const QByteArray &body = {});

    // Internal, used by the serving side.
    Reply resolve(const Request &request);

private:
    mutable QMutex m_mutex;
    QMap<QString, Handler> m_routes;
    Handler m_fallback;
    QList<Request> m_log;

    Mode m_mode;
    quint16 m_port = 0;
    std::unique_ptr<QThread> m_thread;
    TestHttpServerCore *m_core = nullptr;
};

// A single-range request as a pure function, so the rules are testable on
// their own. Returns nullopt when the header is absent, malformed or names
// several ranges (served as a full 200, as HTTP allows).
struct ByteRange
{
    qint64 first = 0;
    qint64 last = 0;  // inclusive
    bool satisfiable = true;
};
std::optional<ByteRange> parseRangeHeader(const QByteArray &value, qint64 size);

} // namespace varmel::test
