#include "storage/cache_folder.h"
#include "storage/cache_manager.h"
#include "storage/net.h"
#include "storage/settings_store.h"
#include "support/wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

using namespace varmel;
using varmel::test::waitUntil;

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kDay = 86'400;

// Writes `bytes` of real data (so the file is fully allocated) and dates it
// `ageSeconds` into the past.
void makeFile(const QString &path, qint64 bytes, qint64 ageSeconds = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(bytes, 'v'));
    f.close();
    const qint64 when = QDateTime::currentSecsSinceEpoch() - ageSeconds;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A payload file as the engine makes it: large logical size, few blocks.
void makeSparse(const QString &path, qint64 logical, qint64 written)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(written, 'p'));
    ASSERT_TRUE(f.resize(logical));
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

class CacheManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // A user-chosen cache folder that also holds the user's own things.
        chosen = root.filePath("chosen");
        downloads = root.filePath("downloads/not/yet/there");
        QDir().mkpath(chosen);
        settings.setCachePath(chosen);
        // The program's folder in it, as an earlier run left it.
        data = prepareCacheDataFolder(chosen);
        settings.setDownloadsPath(downloads);
        settings.setAutoCleanDays(0);
        settings.setCacheLimitMB(1024);
        makeFile(foreign("notes.txt"), 700 * kKiB, 400 * kDay);
        makeFile(foreign("Photos/old.jpg"), 700 * kKiB, 400 * kDay);
        makeFile(foreign(".hidden"), 10, 400 * kDay);
    }

    // Below the program's own folder in the chosen one.
    QString in(const QString &relative) const { return QDir(data).filePath(relative); }
    QString foreign(const QString &relative) const { return QDir(chosen).filePath(relative); }
    QString torrents(const QString &relative) const { return in("Torrents/" + relative); }

    void expectForeignIntact() const
    {
        for (const char *name : {"notes.txt", "Photos/old.jpg", ".hidden"})
            EXPECT_TRUE(exists(foreign(name))) << name;
    }

    // Creates the manager (which measures and cleans at once) and waits for
    // the clean-up and the measurement that follows it.
    std::unique_ptr<CacheManager> start()
    {
        auto manager = std::make_unique<CacheManager>(&settings);
        waitAfter(*manager, &CacheManager::enforced);
        return manager;
    }

    template <typename Signal>
    void waitAfter(CacheManager &manager, Signal signal)
    {
        bool done = false;
        bool measuredAfter = false;
        auto c1 = QObject::connect(&manager, signal, [&] { done = true; });
        auto c2 = QObject::connect(&manager, &CacheManager::measured, [&] { measuredAfter = done; });
        EXPECT_TRUE(waitUntil([&] { return measuredAfter; }));
        QObject::disconnect(c1);
        QObject::disconnect(c2);
    }

    QTemporaryDir root;
    QString chosen;
    QString data;
    QString downloads;
    SettingsStore settings;
};

} // namespace

TEST_F(CacheManagerTest, AgeRuleDeletesOnlyOldFilesOfTheProgram)
{
    struct Case {
        qint64 days;
        bool oldGone;
    };
    for (const Case c : {Case{14, true}, Case{0, false}}) {
        SCOPED_TRACE(c.days);
        makeFile(torrents("streams/aa/payload.dat"), 8 * kKiB, 15 * kDay);
        makeFile(torrents("streams/bb/payload.dat"), 8 * kKiB, 13 * kDay);
        makeFile(in("URLCache/data8/x.d"), 8 * kKiB, 15 * kDay);
        settings.setAutoCleanDays(c.days);
        auto manager = start();
        EXPECT_EQ(exists(torrents("streams/aa/payload.dat")), !c.oldGone);
        EXPECT_EQ(exists(in("URLCache/data8/x.d")), !c.oldGone);
        EXPECT_TRUE(exists(torrents("streams/bb/payload.dat")));
        expectForeignIntact();
    }
}

TEST_F(CacheManagerTest, SizeLimitDeletesOldestByAllocatedSize)
{
    settings.setCacheLimitMB(1);
    makeFile(torrents("A"), 600 * kKiB, 300);
    makeFile(torrents("B"), 600 * kKiB, 200);
    makeFile(in("URLCache/C"), 600 * kKiB, 100);
    // Newest, 50 MB long but holding 4 KiB: counted by what it occupies.
    makeSparse(torrents("streams/cc/payload.dat"), 50'000'000, 4 * kKiB);
    auto manager = start();
    EXPECT_FALSE(exists(torrents("A")));
    EXPECT_FALSE(exists(torrents("B")));
    EXPECT_TRUE(exists(in("URLCache/C")));
    EXPECT_TRUE(exists(torrents("streams/cc/payload.dat")));
    expectForeignIntact();  // 1,400 KiB of the user's, never counted
    EXPECT_EQ(manager->usedBytes(), 604 * kKiB);
}

TEST_F(CacheManagerTest, TotalEqualToLimitDeletesNothing)
{
    settings.setCacheLimitMB(1);
    makeFile(torrents("A"), 512 * kKiB, 200);
    makeFile(torrents("B"), 512 * kKiB, 100);
    auto manager = start();
    EXPECT_TRUE(exists(torrents("A")));
    EXPECT_TRUE(exists(torrents("B")));
}

TEST_F(CacheManagerTest, RunningSessionsAreNeverDeleted)
{
    const QString live = torrents("streams/1111");
    makeFile(live + "/payload.dat", 64 * kKiB, 30 * kDay);
    makeFile(live + "/subs/film.srt", 4 * kKiB, 30 * kDay);
    makeFile(torrents("streams/2222/payload.dat"), 64 * kKiB, 30 * kDay);
    makeFile(torrents("streams/3333/payload.dat"), 64 * kKiB, 1);

    auto started = start();  // generous limits: the first pass deletes nothing
    CacheManager &manager = *started;
    manager.setActiveSessionDirs({live});
    settings.setAutoCleanDays(14);
    settings.setCacheLimitMB(0);
    manager.enforce();
    waitAfter(manager, &CacheManager::enforced);
    EXPECT_TRUE(exists(live + "/payload.dat"));
    EXPECT_TRUE(exists(live + "/subs/film.srt"));
    EXPECT_FALSE(exists(torrents("streams/2222/payload.dat")));
    EXPECT_FALSE(exists(torrents("streams/3333/payload.dat")));

    makeFile(torrents("saved.torrent"), 1 * kKiB);
    manager.clear();
    waitAfter(manager, &CacheManager::cleared);
    EXPECT_TRUE(exists(live + "/payload.dat"));
    EXPECT_TRUE(exists(live + "/subs/film.srt"));
    EXPECT_FALSE(exists(torrents("saved.torrent")));
    EXPECT_FALSE(exists(torrents("streams/2222")));

    manager.setActiveSessionDirs({});
    manager.clear();
    waitAfter(manager, &CacheManager::cleared);
    EXPECT_FALSE(exists(in("Torrents")));
    expectForeignIntact();
}

TEST_F(CacheManagerTest, ClearKeepsUserFilesAndTheUrlCacheFolder)
{
    auto manager = start();
    makeFile(torrents("streams/aa/payload.dat"), 16 * kKiB);
    makeFile(torrents("film.torrent"), 1 * kKiB);
    // A link inside the program's folder to the user's photos: the link may
    // go, what it points at may not.
    ASSERT_TRUE(QFile::link(foreign("Photos"), torrents("photos-link")));
    ASSERT_TRUE(QFile::link(foreign("notes.txt"), torrents("notes-link")));

    manager->clear();
    waitAfter(*manager, &CacheManager::cleared);
    EXPECT_FALSE(exists(in("Torrents")));
    EXPECT_TRUE(QFileInfo(in("URLCache")).isDir());
    expectForeignIntact();
    EXPECT_EQ(manager->usedBytes(), 0);

    EXPECT_EQ(manager->torrentDir(), in("Torrents"));
    EXPECT_TRUE(QFileInfo(in("Torrents")).isDir());  // made again on read
}

TEST_F(CacheManagerTest, EnforceDoesNotFollowLinksOutOfTheCache)
{
    settings.setAutoCleanDays(1);
    settings.setCacheLimitMB(0);
    QDir().mkpath(in("Torrents"));
    ASSERT_TRUE(QFile::link(foreign("Photos"), torrents("photos-link")));
    auto manager = start();
    expectForeignIntact();
}

TEST_F(CacheManagerTest, MeasuresOnlyAfterTheFirstPass)
{
    makeFile(torrents("A"), 40 * kKiB);
    makeFile(in("URLCache/B"), 8 * kKiB);
    CacheManager manager(&settings);
    EXPECT_EQ(manager.usedBytes(), 0);
    EXPECT_EQ(manager.freeBytes(), 0);
    bool measured = false;
    QObject::connect(&manager, &CacheManager::measured, [&] { measured = true; });
    ASSERT_TRUE(waitUntil([&] { return measured; }));
    EXPECT_EQ(manager.usedBytes(), 48 * kKiB);  // the user's 1,400 KiB are not the cache's
    EXPECT_GT(manager.freeBytes(), 0);          // measured at the downloads folder's nearest parent
}

TEST(CacheMeasure, DirectorySize)
{
    QTemporaryDir dir;
    EXPECT_EQ(CacheManager::directorySize(dir.filePath("missing")), 0);
    makeFile(dir.filePath("a"), 12 * kKiB);
    makeFile(dir.filePath(".hidden/b"), 4 * kKiB);
    makeSparse(dir.filePath("sparse"), 100'000'000, 8 * kKiB);
    QTemporaryDir outside;
    makeFile(outside.filePath("big"), 256 * kKiB);
    ASSERT_TRUE(QFile::link(outside.filePath("big"), dir.filePath("link")));
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("dirlink")));
    EXPECT_EQ(CacheManager::directorySize(dir.path()), 24 * kKiB);
    // A folder given as a link is measured through it.
    EXPECT_EQ(CacheManager::directorySize(dir.filePath("dirlink")), 256 * kKiB);
}

TEST(CacheMeasure, FreeSpace)
{
    QTemporaryDir dir;
    const qint64 here = CacheManager::freeSpace(dir.path());
    EXPECT_GT(here, 0);
    EXPECT_GT(CacheManager::freeSpace(dir.filePath("no/such/folder/yet")), 0);
    EXPECT_EQ(CacheManager::freeSpace(QString()), 0);
}

TEST_F(CacheManagerTest, InstallsTheUrlCacheAndClearEmptiesIt)
{
    auto manager = start();
    auto *cache = qobject_cast<QNetworkDiskCache *>(threadNetworkManager().cache());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache, manager->urlCache());
    EXPECT_EQ(QDir(cache->cacheDirectory()), QDir(in("URLCache")));
    EXPECT_EQ(cache->maximumCacheSize(), 314'572'800);

    // An answer that is read again from the cache, as a poster is.
    QNetworkCacheMetaData poster;
    poster.setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/services/img/film")));
    poster.setSaveToDisk(true);
    QIODevice *stored = cache->prepare(poster);
    ASSERT_NE(stored, nullptr);
    stored->write(QByteArray(20 * kKiB, 'p'));
    cache->insert(stored);
    EXPECT_TRUE(cache->metaData(poster.url()).isValid());
    EXPECT_GT(cache->cacheSize(), 0);
    EXPECT_GT(CacheManager::directorySize(in("URLCache")), 0);

    manager->clear();
    waitAfter(*manager, &CacheManager::cleared);
    EXPECT_EQ(cache->cacheSize(), 0);
    EXPECT_TRUE(QFileInfo(in("URLCache")).isDir());
}

// A link standing in for one of the program's folders leads out of the
// cache: clean-up never walks it, and emptying removes the link alone.
TEST_F(CacheManagerTest, LinkedProgramFoldersAreNeverFollowed)
{
    for (const char *folder : {"Torrents", "URLCache"}) {
        SCOPED_TRACE(folder);
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath("old.mkv");
        const QString outsideCacheFile = elsewhere.filePath("data8/x.d"); // shaped like a URL cache file
        makeFile(outside, 64 * kKiB, 30 * kDay);
        makeFile(outsideCacheFile, 64 * kKiB, 30 * kDay);
        QDir(in(folder)).removeRecursively();
        ASSERT_TRUE(QFile::link(elsewhere.path(), in(folder)));

        settings.setAutoCleanDays(1);
        settings.setCacheLimitMB(0);
        auto manager = start();
        EXPECT_TRUE(exists(outside));
        EXPECT_TRUE(exists(outsideCacheFile));

        manager->clear();
        waitAfter(*manager, &CacheManager::cleared);
        EXPECT_TRUE(exists(outside));
        EXPECT_TRUE(exists(outsideCacheFile));
        EXPECT_FALSE(QFileInfo(in(folder)).isSymLink());
        expectForeignIntact();
    }
}

// Below the program's folders, links are removed as links at every depth.
TEST_F(CacheManagerTest, ClearRemovesNestedLinksAsLinks)
{
    QTemporaryDir elsewhere;
    makeFile(elsewhere.filePath("keep/deep.bin"), 4 * kKiB);
    makeFile(torrents("streams/aa/payload.dat"), 4 * kKiB);
    ASSERT_TRUE(QFile::link(elsewhere.path(), torrents("streams/aa/link-to-folder")));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("keep/deep.bin"), torrents("streams/file-link")));
    auto manager = start();
    manager->clear();
    waitAfter(*manager, &CacheManager::cleared);
    EXPECT_FALSE(exists(in("Torrents")));
    EXPECT_TRUE(exists(elsewhere.filePath("keep/deep.bin")));
}

// The chosen folder is the user's: their own "Torrents" and "URLCache" there
// are theirs, whatever their age and size; the program's live in its own
// marked folder.
TEST_F(CacheManagerTest, UserFoldersNamedLikeTheProgramsSurvive)
{
    const QString episode = foreign("Torrents/My Series/episode1.mkv");
    const QString page = foreign("URLCache/data8/page.d");
    makeFile(episode, 64 * kKiB, 30 * kDay);
    makeFile(page, 8 * kKiB, 30 * kDay);
    makeFile(torrents("streams/aa/payload.dat"), 8 * kKiB, 30 * kDay);
    settings.setAutoCleanDays(14);
    settings.setCacheLimitMB(0);
    auto manager = start();
    EXPECT_FALSE(exists(torrents("streams/aa/payload.dat")));
    EXPECT_EQ(manager->torrentDir(), in("Torrents"));
    EXPECT_EQ(manager->usedBytes(), 0);  // the user's files are not the cache's

    makeFile(torrents("film.torrent"), 1 * kKiB);
    manager->clear();
    waitAfter(*manager, &CacheManager::cleared);
    EXPECT_FALSE(exists(torrents("film.torrent")));
    EXPECT_TRUE(exists(episode));
    EXPECT_TRUE(exists(page));
    expectForeignIntact();
}

// A folder of the program's name that the program did not mark (the user
// made it, or it already held things) is used but never cleaned.
TEST_F(CacheManagerTest, UnmarkedFolderIsNeverCleaned)
{
    QTemporaryDir other;
    const QString unmarked = QDir(other.path()).filePath(kCacheDataFolderName);
    const QString old = unmarked + "/Torrents/old.bin";
    makeFile(old, 64 * kKiB, 30 * kDay);
    settings.setCachePath(other.path());
    settings.setAutoCleanDays(1);
    settings.setCacheLimitMB(0);
    auto manager = start();
    EXPECT_EQ(manager->torrentDir(), unmarked + "/Torrents");
    EXPECT_FALSE(isMarkedCacheFolder(unmarked));
    manager->enforce();
    waitAfter(*manager, &CacheManager::enforced);
    manager->clear();
    waitAfter(*manager, &CacheManager::cleared);
    EXPECT_TRUE(exists(old));
}

// The program marks the folder it makes, an empty one of its name, and the
// default folder even when an older run filled it before markers existed.
TEST_F(CacheManagerTest, MarksOnlyFoldersItOwns)
{
    QTemporaryDir fresh;
    EXPECT_EQ(prepareCacheDataFolder(fresh.path()), QDir(fresh.path()).filePath(kCacheDataFolderName));
    EXPECT_TRUE(isMarkedCacheFolder(QDir(fresh.path()).filePath(kCacheDataFolderName)));
    EXPECT_EQ(QFileInfo(QDir(fresh.path()).filePath(kCacheDataFolderName)).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The program's own folder, once chosen itself, is used as it is.
    EXPECT_EQ(cacheDataFolder(data), data);

    QTemporaryDir empty;
    QDir().mkpath(QDir(empty.path()).filePath(kCacheDataFolderName));
    EXPECT_TRUE(isMarkedCacheFolder(prepareCacheDataFolder(empty.path())));

    const QString defaultFolder = SettingsStore::defaultCachePath();
    makeFile(defaultFolder + "/Torrents/streams/aa/payload.dat", 4 * kKiB, 30 * kDay);
    QFile::remove(QDir(defaultFolder).filePath(kCacheMarkerName));
    EXPECT_EQ(cacheDataFolder(defaultFolder), defaultFolder);
    EXPECT_EQ(prepareCacheDataFolder(defaultFolder), defaultFolder);
    EXPECT_TRUE(isMarkedCacheFolder(defaultFolder));

    // A link in the marker's place marks nothing.
    QTemporaryDir linked;
    const QString folder = QDir(linked.path()).filePath(kCacheDataFolderName);
    QDir().mkpath(folder + "/Torrents");
    ASSERT_TRUE(QFile::link(QDir(data).filePath(kCacheMarkerName), QDir(folder).filePath(kCacheMarkerName)));
    EXPECT_FALSE(isMarkedCacheFolder(folder));
}

// An empty or relative setting names no folder of the user's: the cache is
// the default one, never one relative to where the program was started.
TEST_F(CacheManagerTest, EmptyOrRelativePathMeansTheDefault)
{
    for (const QString &setting : {QString(), QStringLiteral("Torrents"), QStringLiteral("./cache")}) {
        SCOPED_TRACE(setting.toStdString());
        EXPECT_EQ(usableCachePath(setting), SettingsStore::defaultCachePath());
        settings.setCachePath(setting);
        auto manager = start();
        EXPECT_EQ(manager->dataFolder(), SettingsStore::defaultCachePath());
        EXPECT_EQ(manager->torrentDir(), SettingsStore::defaultCachePath() + "/Torrents");
        EXPECT_EQ(QDir(manager->urlCache()->cacheDirectory()),
                  QDir(SettingsStore::defaultCachePath() + "/URLCache"));
    }
}

// What another cache of the program stores (the posters) is held to the
// limits while the program runs, not only at the next start.
TEST_F(CacheManagerTest, ReportedGrowthIsHeldToTheLimit)
{
    auto manager = start();
    settings.setCacheLimitMB(1);
    makeFile(in("URLCache/qml-1/data8/old.d"), 700 * kKiB, 200);
    makeFile(in("URLCache/qml-1/data8/new.d"), 700 * kKiB, 100);
    int enforced = 0;
    QObject::connect(manager.get(), &CacheManager::enforced, [&] { ++enforced; });
    // A burst of reports, one from another thread, makes one check.
    std::thread([&] { manager->noteCacheGrowth(); }).join();
    manager->noteCacheGrowth();
    manager->noteCacheGrowth();
    waitAfter(*manager, &CacheManager::enforced);
    EXPECT_EQ(enforced, 1);
    EXPECT_FALSE(exists(in("URLCache/qml-1/data8/old.d")));
    EXPECT_TRUE(exists(in("URLCache/qml-1/data8/new.d")));
    EXPECT_EQ(manager->usedBytes(), 700 * kKiB);
}
