#include "shell/qml_network.h"

#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QDir>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkReply>
#include <QNetworkDiskCache>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace varmel;
using varmel::test::waitUntil;

namespace {

QString folderOf(QNetworkAccessManager *manager)
{
    auto *cache = qobject_cast<QNetworkDiskCache *>(manager->cache());
    return cache ? QDir(cache->cacheDirectory()).absolutePath() : QString();
}

} // namespace

TEST(QmlNetworkFactoryTest, ImageCachesMoveWithTheCacheFolder)
{
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("old/URLCache"));
    const QString after = dir.filePath(QStringLiteral("new/URLCache"));
    QmlNetworkFactory factory(before);

    // One manager here, one on a thread of its own, as QML makes them.
    std::unique_ptr<QNetworkAccessManager> here(factory.create(nullptr));
    QThread thread;
    QObject onThread;
    onThread.moveToThread(&thread);
    thread.start();
    QNetworkAccessManager *there = nullptr;
    QMetaObject::invokeMethod(
        &onThread, [&] { there = factory.create(nullptr); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(there);

    EXPECT_EQ(folderOf(here.get()), QDir(before).filePath(QStringLiteral("qml-1")));
    factory.setUrlCacheFolder(after);
    ASSERT_TRUE(waitUntil([&] { return folderOf(here.get()) == QDir(after).filePath(QStringLiteral("qml-1")); }));
    ASSERT_TRUE(waitUntil([&] { return folderOf(there) == QDir(after).filePath(QStringLiteral("qml-2")); }));
    EXPECT_TRUE(QDir(QDir(after).filePath(QStringLiteral("qml-2"))).exists());

    std::unique_ptr<QNetworkAccessManager> later(factory.create(nullptr));
    EXPECT_EQ(folderOf(later.get()), QDir(after).filePath(QStringLiteral("qml-3")));

    QMetaObject::invokeMethod(there, [there] { delete there; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

namespace {

QNetworkCacheMetaData storedWithDate(const QByteArray &date)
{
    QNetworkCacheMetaData stored;
    stored.setUrl(QUrl(QStringLiteral("http://127.0.0.1/services/img/x")));
    stored.setSaveToDisk(true);
    if (!date.isEmpty())
        stored.setRawHeaders({{"Content-Type", "image/png"}, {"Date", date}});
    return stored;
}

// Fetches `url` through `manager` and waits for the whole answer.
QByteArray fetch(QNetworkAccessManager *manager, const QUrl &url)
{
    std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    return reply->readAll();
}

} // namespace

TEST(QmlNetworkFactoryTest, OnlyAnswersStoredLatelyAreShownFromDiskAlone)
{
    const QDateTime now(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
    const struct {
        const char *name;
        QByteArray date;
        bool lately;
    } cases[] = {
        {"an hour ago", "Tue, 15 Dec 2026 11:00:00 GMT", true},
        {"six days ago", "Wed, 09 Dec 2026 12:00:00 GMT", true},
        {"eight days ago", "Mon, 07 Dec 2026 12:00:00 GMT", false},
        {"a server a minute ahead", "Tue, 15 Dec 2026 12:01:00 GMT", true},
        {"a server a day ahead", "Wed, 16 Dec 2026 12:00:00 GMT", false},
        {"no date", "", false},
        {"an unreadable date", "yesterday", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmlNetworkFactory::isStoredLately(storedWithDate(c.date), now), c.lately) << c.name;
    QNetworkCacheMetaData notOnDisk = storedWithDate("Tue, 15 Dec 2026 11:00:00 GMT");
    notOnDisk.setSaveToDisk(false);
    EXPECT_FALSE(QmlNetworkFactory::isStoredLately(notOnDisk, now));
    EXPECT_FALSE(QmlNetworkFactory::isStoredLately(QNetworkCacheMetaData(), now));
}

// A poster server that sends no freshness headers: the second load, also
// from a new factory on the same folder (the next start), asks it nothing.
TEST(QmlNetworkFactoryTest, APosterComesFromDiskTheSecondTimeAlsoAfterARestart)
{
    QTemporaryDir dir;
    varmel::test::TestHttpServer server;
    const QByteArray png("\x89PNG not really", 15);
    server.setRoute(QStringLiteral("/services/img/film"), varmel::test::TestHttpServer::bytesReply(png, "image/png"));
    const QUrl url = server.url(QStringLiteral("/services/img/film"));
    {
        QmlNetworkFactory factory(dir.path());
        std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
        EXPECT_EQ(fetch(manager.get(), url), png);
        EXPECT_EQ(fetch(manager.get(), url), png);
        EXPECT_EQ(server.requestCount(QStringLiteral("/services/img/film")), 1);
    }
    QmlNetworkFactory restarted(dir.path());
    std::unique_ptr<QNetworkAccessManager> manager(restarted.create(nullptr));
    EXPECT_EQ(fetch(manager.get(), url), png);
    EXPECT_EQ(server.requestCount(QStringLiteral("/services/img/film")), 1);
}

// Each poster a cache stores is reported, so the program's cache limits
// hold while it runs.
TEST(QmlNetworkFactoryTest, StoredAnswersAreReported)
{
    QTemporaryDir dir;
    std::atomic<int> stored = 0;
    QmlNetworkFactory factory(dir.filePath(QStringLiteral("URLCache")), [&] { ++stored; });
    std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
    varmel::test::TestHttpServer server;
    server.setRoute("/poster.png", varmel::test::TestHttpServer::bytesReply(QByteArray(4096, 'p'), "image/png"));
    EXPECT_EQ(fetch(manager.get(), server.url("/poster.png")).size(), 4096);
    EXPECT_EQ(stored.load(), 1);
}

namespace {

qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

constexpr qint64 kTestCapBytes = 1024 * 1024;
constexpr qint64 kSlackBytes = 256 * 1024;

// Short limits, so a test that fails to end fails fast.
QmlNetworkFactory::Limits testLimits()
{
    return {std::chrono::milliseconds(500), std::chrono::milliseconds(3000), kTestCapBytes};
}

struct Watched {
    std::unique_ptr<QNetworkReply> reply;
    qint64 mostReceived = 0;
    qint64 mostOnDisk = 0;
};

// Gets `url`, noting at each progress step how much has come and how much
// lies in `cacheFolder`, until the reply ends.
Watched watchGet(QNetworkAccessManager *manager, const QUrl &url, const QString &cacheFolder)
{
    Watched watched;
    watched.reply.reset(manager->get(QNetworkRequest(url)));
    QObject::connect(watched.reply.get(), &QNetworkReply::downloadProgress, [&](qint64 received, qint64) {
        watched.mostReceived = std::max(watched.mostReceived, received);
        watched.mostOnDisk = std::max(watched.mostOnDisk, folderBytes(cacheFolder));
    });
    EXPECT_TRUE(waitUntil([&] { return watched.reply->isFinished(); }));
    return watched;
}

} // namespace

// A poster that never ends is cut off at the cap: neither the reply nor the
// cache's temporary file grows past it, and nothing of it is stored.
TEST(QmlNetworkFactoryTest, EndlessPosterStopsAtTheCapAndLeavesNothingStored)
{
    QTemporaryDir dir;
    varmel::test::TestHttpServer server;
    varmel::test::TestHttpServer::Reply endless =
        varmel::test::TestHttpServer::bytesReply(QByteArray(64 * 1024, 'x'), "image/jpeg");
    endless.endless = true;
    server.setRoute(QStringLiteral("/poster.jpg"), endless);
    QmlNetworkFactory factory(dir.path(), testLimits());
    std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));

    const Watched watched = watchGet(manager.get(), server.url(QStringLiteral("/poster.jpg")), dir.path());
    EXPECT_NE(watched.reply->error(), QNetworkReply::NoError);
    // A little past the cap at most, however fast the server sends.
    EXPECT_GT(watched.mostReceived, 0);
    EXPECT_LE(watched.mostReceived, kTestCapBytes + kSlackBytes);
    EXPECT_LE(watched.reply->bytesAvailable(), kTestCapBytes + kSlackBytes);
    EXPECT_LE(watched.mostOnDisk, kTestCapBytes);
    EXPECT_FALSE(manager->cache()->metaData(server.url(QStringLiteral("/poster.jpg"))).isValid());
    EXPECT_EQ(folderBytes(dir.path()), 0);
}

// An answer announced larger than the cap stops at its headers; one of
// unknown length is shown but never stored.
TEST(QmlNetworkFactoryTest, OnlyBoundedAnswersOfKnownLengthAreStored)
{
    QTemporaryDir dir;
    varmel::test::TestHttpServer server;
    server.setRoute(QStringLiteral("/huge.jpg"),
                    varmel::test::TestHttpServer::bytesReply(QByteArray(4 * kTestCapBytes, 'x'), "image/jpeg"));
    const QByteArray atCap(kTestCapBytes, 'c');
    server.setRoute(QStringLiteral("/cap.jpg"), varmel::test::TestHttpServer::bytesReply(atCap, "image/jpeg"));
    varmel::test::TestHttpServer::Reply unsized = varmel::test::TestHttpServer::bytesReply("small", "image/png");
    unsized.omitContentLength = true;
    server.setRoute(QStringLiteral("/unsized.png"), unsized);
    QmlNetworkFactory factory(dir.path(), testLimits());
    std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));

    const Watched huge = watchGet(manager.get(), server.url(QStringLiteral("/huge.jpg")), dir.path());
    EXPECT_NE(huge.reply->error(), QNetworkReply::NoError);
    EXPECT_LE(huge.mostOnDisk, kTestCapBytes);
    EXPECT_FALSE(manager->cache()->metaData(server.url(QStringLiteral("/huge.jpg"))).isValid());

    // A poster as large as the cap allows loads whole and is kept.
    EXPECT_EQ(fetch(manager.get(), server.url(QStringLiteral("/cap.jpg"))), atCap);
    EXPECT_TRUE(manager->cache()->metaData(server.url(QStringLiteral("/cap.jpg"))).isValid());

    EXPECT_EQ(fetch(manager.get(), server.url(QStringLiteral("/unsized.png"))), QByteArray("small"));
    EXPECT_FALSE(manager->cache()->metaData(server.url(QStringLiteral("/unsized.png"))).isValid());

    const auto answer = [](const QByteArray &length) {
        QNetworkCacheMetaData metaData;
        if (!length.isEmpty())
            metaData.setRawHeaders({{"Content-Type", "image/png"}, {"content-length", length}});
        return metaData;
    };
    EXPECT_TRUE(QmlNetworkFactory::isStorable(answer("1000"), 1000));
    EXPECT_TRUE(QmlNetworkFactory::isStorable(answer("0"), 1000));
    EXPECT_FALSE(QmlNetworkFactory::isStorable(answer("1001"), 1000));
    EXPECT_FALSE(QmlNetworkFactory::isStorable(answer("-1"), 1000));
    EXPECT_FALSE(QmlNetworkFactory::isStorable(answer("many"), 1000));
    EXPECT_FALSE(QmlNetworkFactory::isStorable(answer(""), 1000));
}

// Posters that never answer, or trickle without end, give up their slots
// (every connection to their server): each ends with an error, and a good
// poster asked after them loads.
TEST(QmlNetworkFactoryTest, SilentAndTricklingPostersEndWithAnError)
{
    QTemporaryDir dir;
    varmel::test::TestHttpServer server;
    varmel::test::TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    varmel::test::TestHttpServer::Reply trickle = varmel::test::TestHttpServer::bytesReply(QByteArray(4096, 'x'));
    trickle.trickleMs = 100;  // well inside the time-out between bytes
    const QByteArray png("\x89PNG not really", 15);
    server.setRoute(QStringLiteral("/good.png"), varmel::test::TestHttpServer::bytesReply(png, "image/png"));
    QmlNetworkFactory factory(dir.path(), testLimits());
    std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));

    std::vector<std::unique_ptr<QNetworkReply>> stuck;
    for (int i = 0; i < 6; ++i) {
        const QString path = QStringLiteral("/stuck-%1.jpg").arg(i);
        server.setRoute(path, i % 2 ? trickle : silent);
        stuck.emplace_back(manager->get(QNetworkRequest(server.url(path))));
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(stuck.begin(), stuck.end(), [](const auto &reply) { return reply->isFinished(); });
    }));
    for (const auto &reply : stuck)
        EXPECT_NE(reply->error(), QNetworkReply::NoError) << reply->url().path().toStdString();
    EXPECT_EQ(fetch(manager.get(), server.url(QStringLiteral("/good.png"))), png);
}

// A poster asked together with six stalled ones waits for a connection
// until they are dropped; its time limits start when it goes out, so its
// answer, which takes a while, is shown rather than dropped with them.
TEST(QmlNetworkFactoryTest, APosterQueuedBehindStalledOnesLoadsOnceTheyAreDropped)
{
    varmel::test::TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    varmel::test::TestHttpServer::Reply trickle = varmel::test::TestHttpServer::bytesReply(QByteArray(4096, 'x'));
    trickle.trickleMs = 100;  // well inside the time-out between bytes: ends at the deadline
    const struct {
        const char *name;
        varmel::test::TestHttpServer::Reply stalled;
    } cases[] = {{"silent", silent}, {"trickling", trickle}};
    const QByteArray png("\x89PNG not really", 15);
    varmel::test::TestHttpServer::Reply good = varmel::test::TestHttpServer::bytesReply(png, "image/png");
    good.delayMs = 400;  // well inside the time-out
    // Room for the answer's delay on a loaded machine: between bytes, and
    // between the stalled ones' deadline and the queued one's last chance.
    const QmlNetworkFactory::Limits limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(3000),
                                           kTestCapBytes};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        varmel::test::TestHttpServer server;
        server.setRoute(QStringLiteral("/good.png"), good);
        QmlNetworkFactory factory(dir.path(), limits);
        std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
        std::vector<std::unique_ptr<QNetworkReply>> stuck;
        for (int i = 0; i < 6; ++i) {
            const QString path = QStringLiteral("/stuck-%1.jpg").arg(i);
            server.setRoute(path, c.stalled);
            stuck.emplace_back(manager->get(QNetworkRequest(server.url(path))));
        }
        std::unique_ptr<QNetworkReply> queued(manager->get(QNetworkRequest(server.url(QStringLiteral("/good.png")))));
        ASSERT_TRUE(waitUntil([&] { return queued->isFinished(); }));
        EXPECT_EQ(queued->error(), QNetworkReply::NoError) << queued->errorString().toStdString();
        EXPECT_EQ(queued->readAll(), png);
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(stuck.begin(), stuck.end(), [](const auto &reply) { return reply->isFinished(); });
        }));
        for (const auto &reply : stuck)
            EXPECT_NE(reply->error(), QNetworkReply::NoError) << reply->url().path().toStdString();
    }
}
