/*
 * Tests the in-process HTTP test server and its Range-header parser from outside, through Qt's
 * network client, a raw TCP socket and the curl command-line tool. Each test builds its own
 * server, registers routes as fixed replies or handler callbacks, sends requests, and checks
 * status, body, headers and the server's request log. `fetch` wraps one asynchronous reply in a
 * coroutine that returns a `Fetched`, and `get` blocks on it with `QCoro::waitFor`, so tests read
 * like synchronous code. Servers built with `OwnThread` are used where the client blocks the test
 * thread, since an event-loop server on that thread could not answer.
 */
#include "support/required_tools.h"
#include "support/test_http_server.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QCoroTimer>
#include <gtest/gtest.h>


using varmel::test::ByteRange;
using varmel::test::parseRangeHeader;
using varmel::test::TestHttpServer;

namespace {

// Snapshot of one finished reply; header names are stored lowercased so lookups such as "etag"
// match whatever casing the server sent.
struct Fetched
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QMap<QByteArray, QByteArray> headers;
};

// Uses a fresh manager per call, so no connection or cache state carries over between requests;
// the verb is free-form, which lets tests send HEAD.
QCoro::Task<Fetched> fetch(QNetworkRequest request, QByteArray verb = "GET")
{
    // The coroutine resumes inside the reply's finished signal: deleting the
    // reply or its manager right here would pull them away under Qt's feet.
    auto *nam = new QNetworkAccessManager;
    QNetworkReply *reply = nam->sendCustomRequest(request, verb);
    // deleteLater defers deletion to the event loop, and the reply, being a child of the manager,
    // goes with it.
    const auto release = qScopeGuard([nam] { nam->deleteLater(); });
    co_await reply;
    Fetched out;
    // Stays 0 when no HTTP response arrived, such as after a transfer time-out, because the
    // attribute is then an invalid variant.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.error = reply->error();
    // `QMap::insert` replaces, so a header repeated in the reply keeps only its last value.
    for (const auto &[name, value] : reply->rawHeaderPairs())
        out.headers.insert(name.toLower(), value);
    co_return out;
}

// Blocks by running the event loop inside `waitFor` until the coroutine finishes; headers are set
// in the given order.
Fetched get(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return QCoro::waitFor(fetch(request));
}

// Offsets map to characters: bytes 4-7 are "4567" and 10-19 are "abcdefghij".
const QByteArray kBody = "0123456789abcdefghij";  // 20 bytes

} // namespace

TEST(RangeHeader, ParsesSingleRanges)
{
    // A `nullopt` expectation means the header is rejected outright; an unsatisfiable range is
    // still a parse result and only its flag is compared.
    struct Case
    {
        const char *header;
        qint64 size;
        std::optional<ByteRange> expected;
    };
    // Suffix forms count from the end: "-4" on 20 bytes gives 16..19, and "-40" clamps to 0..19.
    // An end past the size clamps to 19, and a start equal to the size is unsatisfiable.
    const Case cases[] = {
        {"bytes=0-9", 20, ByteRange{0, 9, true}},
        {"bytes=5-", 20, ByteRange{5, 19, true}},
        {"bytes=-4", 20, ByteRange{16, 19, true}},
        {"bytes=-40", 20, ByteRange{0, 19, true}},
        {"bytes=10-100", 20, ByteRange{10, 19, true}},
        {"bytes=20-", 20, ByteRange{0, 0, false}},
        {"bytes=-0", 20, ByteRange{0, 0, false}},
        {"bytes=0-", 0, ByteRange{0, 0, false}},
        {"bytes=9-3", 20, std::nullopt},
        {"bytes=0-1,4-5", 20, std::nullopt},
        {"items=0-1", 20, std::nullopt},
        {"bytes=a-b", 20, std::nullopt},
        {"bytes=+1-2", 20, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const auto got = parseRangeHeader(c.header, c.size);
        // ASSERT ends the test on a mismatch, so `c.expected` is never dereferenced when it is
        // empty.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->satisfiable, c.expected->satisfiable);
        if (got->satisfiable) {
            EXPECT_EQ(got->first, c.expected->first);
            EXPECT_EQ(got->last, c.expected->last);
        }
    }
}

// Covers a full 200 reply, a closed range, a suffix range, an out-of-range 416 reply, and If-Range
// with a matching and a stale ETag.
TEST(TestHttpServer, ServesRangesAndValidators)
{
    TestHttpServer server;
    ASSERT_TRUE(server.isListening());
    auto reply = TestHttpServer::bytesReply(kBody, "text/plain");
    reply.etag = "\"v1\"";
    server.setRoute("/f", reply);

    const Fetched full = get(server.url("/f"));
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.body, kBody);
    EXPECT_EQ(full.headers.value("etag"), "\"v1\"");
    EXPECT_EQ(full.headers.value("accept-ranges"), "bytes");

    const Fetched part = get(server.url("/f"), {{"Range", "bytes=4-7"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "4567");
    EXPECT_EQ(part.headers.value("content-range"), "bytes 4-7/20");

    const Fetched suffix = get(server.url("/f"), {{"Range", "bytes=-3"}});
    EXPECT_EQ(suffix.status, 206);
    EXPECT_EQ(suffix.body, "hij");

    const Fetched beyond = get(server.url("/f"), {{"Range", "bytes=50-"}});
    EXPECT_EQ(beyond.status, 416);
    // "*" in Content-Range carries only the total size when no range can be served.
    EXPECT_EQ(beyond.headers.value("content-range"), "bytes */20");

    const Fetched sameVersion = get(server.url("/f"), {{"Range", "bytes=10-"}, {"If-Range", "\"v1\""}});
    EXPECT_EQ(sameVersion.status, 206);
    EXPECT_EQ(sameVersion.body, "abcdefghij");

    // A mismatching If-Range validator makes the server ignore Range and send the whole body.
    const Fetched otherVersion = get(server.url("/f"), {{"Range", "bytes=10-"}, {"If-Range", "\"v0\""}});
    EXPECT_EQ(otherVersion.status, 200);
    EXPECT_EQ(otherVersion.body, kBody);
}

TEST(TestHttpServer, LogsRequestsAndSwapsRoutes)
{
    TestHttpServer server;
    server.setRoute("/api", TestHttpServer::bytesReply("one", "application/json"));
    EXPECT_EQ(get(server.url("/api?q=x%20y&n=2"), {{"X-Test", "yes"}}).body, "one");

    // Replaces the fixed reply on the same path; the handler echoes the raw query to show what it
    // receives.
    server.setHandler("/api", [](const TestHttpServer::Request &r) {
        return TestHttpServer::bytesReply("two:" + r.query.toUtf8(), "text/plain", 201);
    });
    const Fetched second = get(server.url("/api?k=v"));
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(second.body, "two:k=v");

    EXPECT_EQ(get(server.url("/missing")).status, 404);

    const auto log = server.requestsFor("/api");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].method, "GET");
    // The query is logged as sent, with percent-encoding intact.
    EXPECT_EQ(log[0].query, "q=x%20y&n=2");
    EXPECT_EQ(log[0].header("X-Test"), "yes");
    // Three requests: two to /api and one to the unregistered /missing, which is logged even
    // though it gets 404.
    EXPECT_EQ(server.requests().size(), 3);
    server.clearRequests();
    EXPECT_EQ(server.requestCount("/api"), 0);
}

// Writes a 12 MiB file to check streaming and a Range start deep inside it, comparing SHA-256
// digests rather than raw bodies.
TEST(TestHttpServer, StreamsLargeFileWithRange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    QCryptographicHash whole(QCryptographicHash::Sha256);
    QCryptographicHash tail(QCryptographicHash::Sha256);
    constexpr int kBlocks = 12;
    for (int i = 0; i < kBlocks; ++i) {
        // Stamps one byte every 4096 with a value depending on block and position, so a shifted or
        // repeated block changes the digest; all other bytes stay zero.
        for (int j = 0; j < block.size(); j += 4096)
            block[j] = char(i * 31 + j / 4096);
        file.write(block);
        whole.addData(block);
        // The tail starts at block 2, byte 2 × 1048576 = 2097152, which is the Range start
        // requested below.
        if (i >= 2)
            tail.addData(block);
    }
    file.close();

    TestHttpServer server;
    server.setRoute("/big", TestHttpServer::fileReply(path, "video/mp4"));
    const Fetched full = get(server.url("/big"));
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(QCryptographicHash::hash(full.body, QCryptographicHash::Sha256), whole.result());

    const Fetched part = get(server.url("/big"), {{"Range", "bytes=2097152-"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(QCryptographicHash::hash(part.body, QCryptographicHash::Sha256), tail.result());
}

TEST(TestHttpServer, StallsAfterBytesAndKeepsConnection)
{
    // `OwnThread` lets the server keep running while this thread blocks in the socket waits below.
    TestHttpServer server(TestHttpServer::OwnThread);
    auto reply = TestHttpServer::bytesReply(QByteArray(1000, 'x'));
    reply.stallAfterBytes = 100;
    server.setRoute("/stall", reply);

    // Blocking client on this thread: only possible because the server has its own.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray received;
    // Reads until the header terminator has arrived and at least 100 body bytes follow it; body
    // length is the total minus the terminator's index minus its 4 bytes.
    while (!received.contains("\r\n\r\n") || received.size() - received.indexOf("\r\n\r\n") - 4 < 100) {
        ASSERT_TRUE(socket.waitForReadyRead(5000));
        received += socket.readAll();
    }
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(received.contains("Content-Length: 1000"));
    // Nothing more arrives and the connection stays open.
    EXPECT_FALSE(socket.waitForReadyRead(300));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    // Exactly 100 body bytes arrived even though Content-Length announced 1000.
    EXPECT_EQ(received.size() - received.indexOf("\r\n\r\n") - 4, 100);
}

TEST(TestHttpServer, NeverAnswerAndDelay)
{
    TestHttpServer server;
    auto silent = TestHttpServer::bytesReply("never");
    silent.neverAnswer = true;
    server.setRoute("/silent", silent);
    auto slow = TestHttpServer::bytesReply("late");
    slow.delayMs = 50;
    server.setRoute("/slow", slow);

    // Qt's transfer time-out ends the silent request after 300 ms, so the test does not hang.
    QNetworkRequest request(server.url("/silent"));
    request.setTransferTimeout(300);
    const Fetched none = QCoro::waitFor(fetch(request));
    EXPECT_EQ(none.error, QNetworkReply::OperationCanceledError);  // Qt's transfer time-out
    // The request is still logged although it was never answered.
    EXPECT_EQ(server.requestCount("/silent"), 1);

    EXPECT_EQ(get(server.url("/slow")).body, "late");
}

TEST(TestHttpServer, HeadSendsNoBody)
{
    TestHttpServer server;
    server.setRoute("/f", TestHttpServer::bytesReply(kBody));
    const Fetched head = QCoro::waitFor(fetch(QNetworkRequest(server.url("/f")), "HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    // HEAD still advertises the full 20-byte length.
    EXPECT_EQ(head.headers.value("content-length"), "20");
}

TEST(TestHttpServer, AnswersARealClient)
{
    VARMEL_NEED_TOOLS("curl");
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    TestHttpServer server(TestHttpServer::OwnThread);
    server.setRoute("/f", TestHttpServer::bytesReply(kBody, "text/plain"));
    // "-s" hides progress output and "--max-time 10" bounds curl itself, under the 15 s wait, so
    // the lambda returns only curl's standard output.
    const auto run = [&](const QStringList &args) {
        QProcess process;
        process.start(curl, QStringList{"-s", "--max-time", "10"} + args);
        EXPECT_TRUE(process.waitForFinished(15000));
        return process.readAllStandardOutput();
    };
    EXPECT_EQ(run({"-r", "4-7", server.url("/f").toString()}), "4567");
    // "-o /dev/null" discards the body and "-w" prints just the status code, so output is "416"
    // for a start of 30 on a 20-byte body.
    EXPECT_EQ(run({"-o", "/dev/null", "-w", "%{http_code}", "-r", "30-", server.url("/f").toString()}), "416");
    // "-I" sends HEAD and prints the response headers.
    const QByteArray head = run({"-I", server.url("/f").toString()});
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200")) << head.toStdString();
    EXPECT_TRUE(head.contains("Content-Length: 20"));
}
