#include "storage/net.h"

#include "support/processes.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

using namespace varmel;
using namespace varmel::test;
using namespace std::chrono_literals;

namespace {

// A short limit keeps the time-out tests quick; the replies that should
// succeed come back from 127.0.0.1 in far less.
constexpr auto kShortTimeout = 300ms;
constexpr auto kGenerousTimeout = 10s;
// Requests a network manager sends to one host and port at a time; Qt holds
// the next one until one of them ends.
constexpr int kSentAtOnce = 6;

struct Outcome {
    std::optional<QByteArray> body;
    std::optional<NetError> netError;
    std::optional<UrlError::Code> urlError;
};

QCoro::Task<Outcome> fetchOutcome(QUrl url, std::chrono::milliseconds timeout, qint64 maxBytes)
{
    Outcome outcome;
    try {
        outcome.body = co_await fetchData(url, timeout, maxBytes);
    } catch (const NetError &error) {
        outcome.netError = error;
    } catch (const UrlError &error) {
        outcome.urlError = error.code();
    }
    co_return outcome;
}

Outcome fetchNow(const QUrl &url, std::chrono::milliseconds timeout = kGenerousTimeout,
                 qint64 maxBytes = kMaxFetchBodyBytes)
{
    return QCoro::waitFor(fetchOutcome(url, timeout, maxBytes));
}


// Answers every request on `server` with the raw bytes `answer`, for replies
// that no well-behaved HTTP server would send; closes the connection after
// it when `close` is set.
void answerRaw(QTcpServer &server, const QByteArray &answer, bool close)
{
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, answer, close] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer, close] {
            socket->readAll();
            socket->write(answer);
            if (close)
                socket->disconnectFromHost();
        });
    });
}

// Starts `count` fetches the server holds unanswered; their outcomes land in
// `outcomes` once the server lets them go.
void startHeldFetches(const QUrl &url, int count, std::vector<std::optional<Outcome>> &outcomes)
{
    outcomes.resize(count);
    for (std::optional<Outcome> &outcome : outcomes) {
        [](QUrl url, std::optional<Outcome> &out) -> QCoro::Task<> {
            out = co_await fetchOutcome(url, kGenerousTimeout, kMaxFetchBodyBytes);
        }(url, outcome);
    }
}

// Six requests to `server`'s "/busy", which it holds unanswered, sent by
// `manager` alone: the next request that manager makes to the server waits
// its turn in Qt's queue.
std::vector<std::unique_ptr<QNetworkReply>> fillConnections(QNetworkAccessManager &manager, TestHttpServer &server)
{
    const int before = server.requestCount(QStringLiteral("/busy"));
    std::vector<std::unique_ptr<QNetworkReply>> busy;
    for (int i = 0; i < kSentAtOnce; ++i)
        busy.emplace_back(manager.get(QNetworkRequest(server.url(QStringLiteral("/busy")))));
    EXPECT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/busy")) == before + kSentAtOnce; }));
    return busy;
}

} // namespace

TEST(NetErrorTest, Descriptions)
{
    EXPECT_EQ(NetError::http(404).description(), QStringLiteral("HTTP 404"));
    EXPECT_EQ(NetError::http(503).description(), QStringLiteral("HTTP 503"));
    EXPECT_EQ(NetError::badURL().description(), QStringLiteral("Invalid URL"));
    EXPECT_EQ(NetError::empty().description(), QStringLiteral("Empty response"));
    EXPECT_STREQ(NetError::http(404).what(), "HTTP 404");
}

TEST(UrlErrorTest, QtErrorsMapToTransportCodes)
{
    const struct {
        QNetworkReply::NetworkError error;
        bool timedOut;
        UrlError::Code code;
    } cases[] = {
        {QNetworkReply::OperationCanceledError, false, UrlError::Code::cancelled},
        {QNetworkReply::OperationCanceledError, true, UrlError::Code::timedOut},
        {QNetworkReply::TimeoutError, false, UrlError::Code::timedOut},
        {QNetworkReply::HostNotFoundError, false, UrlError::Code::cannotFindHost},
        {QNetworkReply::ConnectionRefusedError, false, UrlError::Code::cannotConnectToHost},
        {QNetworkReply::RemoteHostClosedError, false, UrlError::Code::networkConnectionLost},
        {QNetworkReply::SslHandshakeFailedError, false, UrlError::Code::secureConnectionFailed},
        {QNetworkReply::ProtocolFailure, false, UrlError::Code::badServerResponse},
        {QNetworkReply::ProtocolUnknownError, false, UrlError::Code::unsupportedURL},
        {QNetworkReply::UnknownNetworkError, false, UrlError::Code::other},
    };
    for (const auto &c : cases)
        EXPECT_EQ(urlErrorCode(c.error, c.timedOut), c.code) << int(c.error);
}

TEST(UrlErrorTest, DescriptionsNeverNameAnAddress)
{
    for (auto code : {UrlError::Code::timedOut, UrlError::Code::cancelled, UrlError::Code::cannotFindHost,
                      UrlError::Code::cannotConnectToHost, UrlError::Code::networkConnectionLost,
                      UrlError::Code::secureConnectionFailed, UrlError::Code::badServerResponse,
                      UrlError::Code::unsupportedURL, UrlError::Code::dataLengthExceedsMaximum,
                      UrlError::Code::fileDoesNotExist, UrlError::Code::other}) {
        const QString text = UrlError(code).description();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QStringLiteral("http"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("127.0.0.1"))) << text.toStdString();
    }
}

TEST(FetchDataTest, ReturnsTheBodyAndSendsTheUserAgent)
{
    TestHttpServer server;
    const QByteArray body("{\"ok\":true}");
    server.setRoute(QStringLiteral("/data"), TestHttpServer::bytesReply(body, "application/json"));

    const Outcome outcome = fetchNow(server.url(QStringLiteral("/data?key=secret")));
    ASSERT_TRUE(outcome.body.has_value());
    EXPECT_EQ(*outcome.body, body);
    const auto requests = server.requestsFor(QStringLiteral("/data"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, QByteArray("GET"));
    EXPECT_EQ(requests.first().header("User-Agent"), QByteArray("VarmelApp/1.0 (Linux)"));
    EXPECT_EQ(requests.first().query, QStringLiteral("key=secret"));
}

// An answer is read once, by the request that asked (never from the URL
// cache): the cache keeps none, whatever freshness the server gives, and the
// next request asks the server again. (A 1 MB item's metadata used to be
// stored, counting towards the cache's size and cap, and never read.)
TEST(FetchDataTest, TheUrlCacheKeepsNoAnswer)
{
    QTemporaryDir folder;
    auto *cache = new QNetworkDiskCache;
    cache->setCacheDirectory(folder.path());
    threadNetworkManager().setCache(cache);
    const std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> uninstall(
        &threadNetworkManager(), [](QNetworkAccessManager *manager) { manager->setCache(nullptr); });

    TestHttpServer server;
    const QByteArray body(64 * 1024, 'm');
    const TestHttpServer::Reply plain = TestHttpServer::bytesReply(body, "application/json");
    TestHttpServer::Reply fresh = plain;
    fresh.addHeader("Cache-Control", "max-age=600");
    TestHttpServer::Reply validated = plain;
    validated.etag = "\"v1\"";
    const std::pair<const char *, TestHttpServer::Reply> replies[] = {
        {"no freshness headers", plain}, {"fresh for ten minutes", fresh}, {"with a validator", validated}};
    for (const auto &[name, reply] : replies) {
        SCOPED_TRACE(name);
        const QString path = QStringLiteral("/metadata/") + QString::fromLatin1(name).replace(u' ', u'-');
        server.setRoute(path, reply);
        for (int round = 1; round <= 2; ++round) {
            const Outcome outcome = fetchNow(server.url(path));
            ASSERT_TRUE(outcome.body.has_value());
            EXPECT_EQ(*outcome.body, body);
            EXPECT_FALSE(cache->metaData(server.url(path)).isValid());
            EXPECT_EQ(server.requestsFor(path).size(), round);
        }
    }
    EXPECT_EQ(cache->cacheSize(), 0);
}

TEST(FetchDataTest, StatusDecidesSuccess)
{
    TestHttpServer server;
    const struct {
        const char *path;
        int status;
        QByteArray body;
        std::optional<int> netStatus; // none: success with the body
    } cases[] = {
        {"/ok", 200, "hello", std::nullopt},
        {"/created", 201, "made", std::nullopt},
        {"/nocontent", 204, "", std::nullopt},
        {"/empty200", 200, "", std::nullopt},
        {"/missing", 404, "not here", 404},
        {"/broken", 500, "oops", 500},
        {"/teapot", 418, "", 418},
    };
    for (const auto &c : cases)
        server.setRoute(QString::fromLatin1(c.path), TestHttpServer::bytesReply(c.body, "text/plain", c.status));

    for (const auto &c : cases) {
        const Outcome outcome = fetchNow(server.url(QString::fromLatin1(c.path)));
        if (c.netStatus) {
            ASSERT_TRUE(outcome.netError.has_value()) << c.path;
            EXPECT_EQ(outcome.netError->kind(), NetError::Kind::http);
            EXPECT_EQ(outcome.netError->status(), *c.netStatus);
            EXPECT_EQ(outcome.netError->description(), QStringLiteral("HTTP %1").arg(*c.netStatus));
        } else {
            ASSERT_TRUE(outcome.body.has_value()) << c.path;
            EXPECT_EQ(*outcome.body, c.body) << c.path;
        }
    }
}

TEST(FetchDataTest, RefusedPortIsATransportFailure)
{
    const Outcome outcome = fetchNow(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(freeLoopbackPort())));
    ASSERT_TRUE(outcome.urlError.has_value());
    EXPECT_EQ(*outcome.urlError, UrlError::Code::cannotConnectToHost);
}

TEST(FetchDataTest, ServerThatNeverAnswersTimesOut)
{
    TestHttpServer server;
    TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setRoute(QStringLiteral("/silent"), silent);

    const Outcome outcome = fetchNow(server.url(QStringLiteral("/silent")), kShortTimeout);
    ASSERT_TRUE(outcome.urlError.has_value());
    EXPECT_EQ(*outcome.urlError, UrlError::Code::timedOut);
}

TEST(FetchDataTest, BodyThatStallsTimesOutInsteadOfReturningPart)
{
    TestHttpServer server;
    TestHttpServer::Reply stalled = TestHttpServer::bytesReply(QByteArray(64 * 1024, 'x'));
    stalled.stallAfterBytes = 1000;
    server.setRoute(QStringLiteral("/stall"), stalled);

    const Outcome outcome = fetchNow(server.url(QStringLiteral("/stall")), kShortTimeout);
    ASSERT_TRUE(outcome.urlError.has_value());
    EXPECT_EQ(*outcome.urlError, UrlError::Code::timedOut);
}

TEST(FetchDataTest, UnusableUrlsFailWithoutSending)
{
    for (const QUrl &url : {QUrl(), QUrl(QStringLiteral("no-scheme")), QUrl(QStringLiteral("gopher://127.0.0.1/"))}) {
        const Outcome outcome = fetchNow(url);
        ASSERT_TRUE(outcome.urlError.has_value()) << url.toString().toStdString();
        EXPECT_EQ(*outcome.urlError, UrlError::Code::unsupportedURL);
    }
}

TEST(FetchDataTest, FileUrlsReturnTheirContent)
{
    const QString path = QStringLiteral(VARMEL_TEST_DATA_DIR) + QStringLiteral("/fetch_sample.txt");
    const Outcome outcome = fetchNow(QUrl::fromLocalFile(path));
    ASSERT_TRUE(outcome.body.has_value());
    EXPECT_EQ(*outcome.body, QByteArray("sample body\n"));
}

TEST(FetchDataTest, LocalPathsMustBeRegularFiles)
{
    const QString dataDir = QStringLiteral(VARMEL_TEST_DATA_DIR);
    for (const QString &path : {dataDir + QStringLiteral("/no-such-file"), dataDir, QStringLiteral("/dev/zero")}) {
        const Outcome outcome = fetchNow(QUrl::fromLocalFile(path));
        ASSERT_TRUE(outcome.urlError.has_value()) << path.toStdString();
        EXPECT_EQ(*outcome.urlError, UrlError::Code::fileDoesNotExist) << path.toStdString();
    }
}

TEST(FetchDataTest, OversizedBodyIsRefusedBeforeItIsRead)
{
    // Announces a body beyond the bound, sends a little of it and holds the
    // connection: the fetch must give up at once, not buffer or wait.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    answerRaw(server,
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                  + QByteArray::number(kMaxFetchBodyBytes + 1) + "\r\n\r\n" + QByteArray(4096, 'z'),
              false);

    const Outcome outcome = fetchNow(QUrl(QStringLiteral("http://127.0.0.1:%1/big").arg(server.serverPort())));
    ASSERT_TRUE(outcome.urlError.has_value());
    EXPECT_EQ(*outcome.urlError, UrlError::Code::dataLengthExceedsMaximum);
}

TEST(FetchDataTest, CallersBoundIsKeptWithOrWithoutAnnouncedLength)
{
    // Tracker replies are fetched with a bound far below the general one.
    constexpr qint64 kBound = 1000;
    TestHttpServer server;
    server.setRoute(QStringLiteral("/fits"), TestHttpServer::bytesReply(QByteArray(kBound, 'a'), "text/plain"));
    server.setRoute(QStringLiteral("/over"), TestHttpServer::bytesReply(QByteArray(kBound + 1, 'a'), "text/plain"));
    TestHttpServer::Reply unannounced = TestHttpServer::bytesReply(QByteArray(kBound + 1, 'a'), "text/plain");
    unannounced.omitContentLength = true;
    server.setRoute(QStringLiteral("/over-unannounced"), unannounced);

    const Outcome fits = fetchNow(server.url(QStringLiteral("/fits")), kGenerousTimeout, kBound);
    ASSERT_TRUE(fits.body.has_value());
    EXPECT_EQ(fits.body->size(), kBound);

    for (const QString &path : {QStringLiteral("/over"), QStringLiteral("/over-unannounced")}) {
        const Outcome over = fetchNow(server.url(path), kGenerousTimeout, kBound);
        ASSERT_TRUE(over.urlError.has_value()) << path.toStdString();
        EXPECT_EQ(*over.urlError, UrlError::Code::dataLengthExceedsMaximum) << path.toStdString();
    }
}

TEST(FetchDataTest, PlainTextAnswerToHttpsIsASecureConnectionFailure)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    answerRaw(server, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true);

    const Outcome outcome = fetchNow(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort())));
    ASSERT_TRUE(outcome.urlError.has_value());
    EXPECT_EQ(*outcome.urlError, UrlError::Code::secureConnectionFailed);
}

TEST(FetchDataTest, WorksOnAWorkerThreadWithItsOwnManager)
{
    TestHttpServer server(TestHttpServer::OwnThread);
    server.setRoute(QStringLiteral("/w"), TestHttpServer::bytesReply("from worker"));
    const QUrl url = server.url(QStringLiteral("/w"));

    QThread worker;
    QObject onWorker;
    onWorker.moveToThread(&worker);
    worker.start();
    QNetworkAccessManager *mainManager = &threadNetworkManager();
    std::atomic<QNetworkAccessManager *> workerManager = nullptr;
    std::optional<Outcome> result;

    // Runs the fetch as a coroutine on the worker thread's event loop, then
    // ends that loop.
    QMetaObject::invokeMethod(&onWorker, [&] {
        workerManager = &threadNetworkManager();
        [](QUrl url, std::optional<Outcome> &out, QThread &thread) -> QCoro::Task<> {
            out = co_await fetchOutcome(url, kGenerousTimeout, kMaxFetchBodyBytes);
            thread.quit();
        }(url, result, worker);
    });
    ASSERT_TRUE(worker.wait(QDeadlineTimer(20000)));

    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->body.has_value());
    EXPECT_EQ(*result->body, QByteArray("from worker"));
    EXPECT_NE(workerManager.load(), nullptr);
    EXPECT_NE(workerManager.load(), mainManager);
}

// Six requests to one host and port that the server holds do not keep a
// seventh from going out at once and coming back with its answer.
TEST(FetchDataTest, SixHeldRequestsHoldNoSeventhBack)
{
    // Long enough for a loopback answer under load; a request held behind
    // the six would run out of it long before they end.
    constexpr auto kSeventhTimeout = 2s;
    TestHttpServer server(TestHttpServer::OwnThread);
    TestHttpServer::Reply held;
    held.neverAnswer = true;
    server.setRoute(QStringLiteral("/hang"), held);
    server.setRoute(QStringLiteral("/next"), TestHttpServer::bytesReply("next"));

    std::vector<std::optional<Outcome>> hanging;
    startHeldFetches(server.url(QStringLiteral("/hang")), kSentAtOnce, hanging);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/hang")) == kSentAtOnce; }));

    const Outcome next = fetchNow(server.url(QStringLiteral("/next")), kSeventhTimeout);
    ASSERT_TRUE(next.body.has_value()) << (next.urlError ? int(*next.urlError) : -1);
    EXPECT_EQ(*next.body, QByteArray("next"));
    for (const std::optional<Outcome> &outcome : hanging)
        EXPECT_FALSE(outcome.has_value());

    server.dropHeldConnections();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(hanging.begin(), hanging.end(), [](const auto &outcome) { return outcome.has_value(); });
    }));
}

// A request Qt holds in its queue behind six others to the same host has not
// asked yet: its clock starts when it goes out, not while it waits, so one
// answered at once succeeds and a silent one times out from its send.
TEST(ReplyIdleTimeoutTest, AHeldRequestIsTimedFromWhenItGoesOut)
{
    // Room for a loopback answer under load once the request is out.
    constexpr std::chrono::milliseconds kLimit = 1s;
    TestHttpServer server(TestHttpServer::OwnThread);
    TestHttpServer::Reply held;
    held.neverAnswer = true;
    server.setRoute(QStringLiteral("/busy"), held);
    server.setRoute(QStringLiteral("/silent"), held);
    server.setRoute(QStringLiteral("/answer"), TestHttpServer::bytesReply("answer"));
    const struct {
        const char *path;
        bool timesOut;
    } cases[] = {{"/answer", false}, {"/silent", true}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromLatin1(c.path);
        QNetworkAccessManager manager;
        const auto busy = fillConnections(manager, server);
        std::unique_ptr<QNetworkReply> waiting(manager.get(QNetworkRequest(server.url(path))));
        const QPointer<ReplyIdleTimeout> idle =
            new ReplyIdleTimeout(waiting.get(), kLimit, ReplyIdleTimeout::Start::whenSent);

        // Two limits pass while it waits its turn.
        QElapsedTimer waited;
        waited.start();
        waitUntil([&] { return waiting->isFinished() || waited.elapsed() > 2 * kLimit.count(); });
        EXPECT_FALSE(waiting->isFinished());
        EXPECT_EQ(server.requestCount(path), 0);

        server.dropHeldConnections();
        ASSERT_TRUE(waitUntil([&] { return waiting->isFinished(); }));
        EXPECT_EQ(server.requestCount(path), 1);
        ASSERT_FALSE(idle.isNull());
        EXPECT_EQ(idle->fired(), c.timesOut);
        EXPECT_EQ(waiting->error(), c.timesOut ? QNetworkReply::OperationCanceledError : QNetworkReply::NoError);
        if (!c.timesOut) {
            EXPECT_EQ(waiting->readAll(), QByteArray("answer"));
        }
        server.dropHeldConnections();
        server.clearRequests();
    }
}

// A request held for longer than anything ahead of it can take is given up
// all the same, as timed out, without having been sent; not when its limit
// without progress has passed, as it never went out.
TEST(ReplyIdleTimeoutTest, ARequestHeldTooLongIsGivenUp)
{
    constexpr auto kLongestHold = 4 * kShortTimeout;
    TestHttpServer server(TestHttpServer::OwnThread);
    TestHttpServer::Reply held;
    held.neverAnswer = true;
    server.setRoute(QStringLiteral("/busy"), held);
    server.setRoute(QStringLiteral("/answer"), TestHttpServer::bytesReply("answer"));

    QNetworkAccessManager manager;
    const auto busy = fillConnections(manager, server);
    std::unique_ptr<QNetworkReply> waiting(manager.get(QNetworkRequest(server.url(QStringLiteral("/answer")))));
    QElapsedTimer waited;
    waited.start();
    const QPointer<ReplyIdleTimeout> idle =
        new ReplyIdleTimeout(waiting.get(), kShortTimeout, ReplyIdleTimeout::Start::whenSent, kLongestHold);
    ASSERT_TRUE(waitUntil([&] { return waiting->isFinished(); }));
    EXPECT_GT(waited.elapsed(), 2 * kShortTimeout.count());
    ASSERT_FALSE(idle.isNull());
    EXPECT_TRUE(idle->fired());
    EXPECT_EQ(waiting->error(), QNetworkReply::OperationCanceledError);
    EXPECT_EQ(server.requestCount(QStringLiteral("/answer")), 0);
    server.dropHeldConnections();
}

// A program that quits with requests under way (their bodies still coming)
// has ended its network managers, and with them their HTTP threads, before
// the application tears itself down: a thread still running then delivers
// its events through the departing application object.
TEST(ThreadNetworkManagerTest, HttpThreadsEndBeforeTheApplicationGoes)
{
    QProcess child;
    dieWithParent(child);
    // The requests the quit cuts short never finish, so their coroutines are
    // never freed: a leak check would count them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(environment);
    // Requests enough for several managers, each with its HTTP thread.
    child.start(QStringLiteral(VARMEL_NETWORK_EXIT_CHILD), {QString::number(3 * kSentAtOnce)});
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QByteArray err = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.constData();
    EXPECT_EQ(child.exitCode(), 0) << err.constData();
}
