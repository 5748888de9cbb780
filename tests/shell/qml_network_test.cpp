#include "shell/qml_network.h"

#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkReply>
#include <QNetworkDiskCache>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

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
