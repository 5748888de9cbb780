#include "shell/qml_network.h"

#include "support/wait_until.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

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
