/*
 * Checks SettingsController against real SettingsStore, CacheManager and LibraryStore objects. It
 * covers the label texts, defaults and changes that persist, moving the cache folder, and a
 * clean-up that spares the user's own files. It also covers clearing watch history when saving
 * works and when it fails, and the provider list the settings screen shows. The fixture aims the
 * store's cache path into a fresh temporary folder before it builds the cache manager and
 * controller. The cache manager measures, enforces limits and clears in the background, so the
 * tests count its signals and wait with waitUntil rather than checking at once.
 */
#include "screens/settings/settings_controller.h"

#include "storage/cache_folder.h"
#include "storage/cache_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"
#include "support/signal_count.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varmel;
using varmel::test::waitUntil;

// Numbers print with no thousands separator, so 51'200 reads "51200". Zero days reads "never" and
// a zero upload rate reads "unlimited", while one day still says "days".
TEST(SettingsTextsTest, LabelsAreUngroupedPlainNumbers)
{
    struct Case {
        QString text;
        const char *expected;
    };
    const Case cases[] = {
        {SettingsController::cacheLimitText(1024), "Cache limit: 1024 MB"},
        {SettingsController::cacheLimitText(51'200), "Cache limit: 51200 MB"},
        {SettingsController::autoCleanText(0), "Auto-clean cache: never"},
        {SettingsController::autoCleanText(1), "Auto-clean cache older than 1 days"},
        {SettingsController::autoCleanText(14), "Auto-clean cache older than 14 days"},
        {SettingsController::uploadLimitText(0), "Upload rate limit: unlimited"},
        {SettingsController::uploadLimitText(20'000), "Upload rate limit: 20000 KB/s"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
    // The order of this list is what qualityIndex and choosePreferredQuality index into: index 2
    // is "1080p" and index 3 is "2160p".
    EXPECT_EQ(SettingsController::qualities(), (QStringList{"480p", "720p", "1080p", "2160p"}));
    EXPECT_TRUE(SettingsController::aboutText().contains(QStringLiteral(" content is streamed directly from archive.org. ")));
}

class SettingsControllerTest : public ::testing::Test {
protected:
    // The cache path is set before the CacheManager is built from the store, so the manager begins
    // in the temporary folder and not in a real one.
    void SetUp() override
    {
        settings.setCachePath(dir.filePath(QStringLiteral("Cache")));
        cache = std::make_unique<CacheManager>(&settings);
        controller = std::make_unique<SettingsController>(&settings, cache.get(), &library);
    }

    // Declared first: library's initializer reads dir.filePath, and members are built in
    // declaration order and destroyed in reverse, so the folder outlives every store that points
    // into it.
    QTemporaryDir dir;
    // Another default-constructed SettingsStore reads back what this one wrote, which the tests
    // use to prove that changes persist.
    SettingsStore settings;
    LibraryStore library{dir.filePath(QStringLiteral("history.json"))};
    // Held by pointer so both can be built in SetUp after the cache path is set. The controller,
    // declared last, is destroyed before the cache manager it refers to.
    std::unique_ptr<CacheManager> cache;
    std::unique_ptr<SettingsController> controller;
};

TEST_F(SettingsControllerTest, DefaultsAndChangesReadBackByANewStore)
{
    // Defaults: 1024 MB, 14 days, no upload limit, and quality index 2, which is "1080p".
    EXPECT_EQ(controller->cacheLimitText(), QStringLiteral("Cache limit: 1024 MB"));
    EXPECT_EQ(controller->autoCleanText(), QStringLiteral("Auto-clean cache older than 14 days"));
    EXPECT_EQ(controller->uploadLimitText(), QStringLiteral("Upload rate limit: unlimited"));
    EXPECT_EQ(controller->qualityIndex(), 2);

    // A change made straight on the store, not through the controller, must still raise
    // settingsChanged exactly once.
    varmel::test::SignalCount changed(controller.get(), &SettingsController::settingsChanged);
    settings.setUploadLimitKBps(50);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(controller->uploadLimitText(), QStringLiteral("Upload rate limit: 50 KB/s"));
    // Index 3 stores "2160p". Index 9 lies past the four offered qualities and must leave that
    // choice in place.
    controller->choosePreferredQuality(3);
    controller->choosePreferredQuality(9);  // not offered
    // A fresh store shows that both changes reached persistent storage, not just this object.
    SettingsStore reread;
    EXPECT_EQ(reread.preferredQuality(), QStringLiteral("2160p"));
    EXPECT_EQ(reread.uploadLimitKBps(), 50);
}

TEST_F(SettingsControllerTest, ANewCacheFolderGetsTheUrlCacheBeforeItIsMeasured)
{
    const QString chosen = dir.filePath(QStringLiteral("Elsewhere"));
    QDir().mkpath(chosen);
    // Counted before the choice, so the measurement the new folder triggers is seen.
    varmel::test::SignalCount measured(cache.get(), &CacheManager::measured);
    controller->chooseCacheFolder(QUrl::fromLocalFile(chosen));
    EXPECT_EQ(settings.cachePath(), chosen);
    // The URL cache must exist and point at the new folder as soon as the choice returns, before
    // the asynchronous measurement reports.
    ASSERT_TRUE(cache->urlCache());
    // In the program's own folder inside the chosen one.
    EXPECT_EQ(cache->urlCache()->cacheDirectory(),
              QDir(chosen).filePath(kCacheDataFolderName + u'/' + CacheManager::kUrlCacheFolderName) + u'/');
    EXPECT_TRUE(waitUntil([&] { return measured.count() > 0; }));

    // Only local folders are taken.
    controller->chooseCacheFolder(QUrl(QStringLiteral("https://example.invalid/folder")));
    EXPECT_EQ(settings.cachePath(), chosen);

    const QString downloads = dir.filePath(QStringLiteral("Saved"));
    controller->chooseDownloadsFolder(QUrl::fromLocalFile(downloads));
    // The downloads folder is stored as given, even though "Saved" was never created.
    EXPECT_EQ(SettingsStore().downloadsPath(), downloads);
}

TEST_F(SettingsControllerTest, CleanUpInANewCacheFolderTouchesOnlyTheProgramsSubfolders)
{
    // The clean-up the cache manager starts with reports first.
    varmel::test::SignalCount enforced(cache.get(), &CacheManager::enforced);
    // Waiting for the start-up enforcement first means a count of 2 below can only come from
    // cleanNow.
    ASSERT_TRUE(waitUntil([&] { return enforced.count() == 1; }));

    // The user may pick a folder that holds other things, even a "Torrents"
    // of their own.
    const QString chosen = dir.filePath(QStringLiteral("Home"));
    // A "Torrents" folder of the user's own sits directly in the chosen folder. The test expects
    // it to be kept apart from cache->torrentDir(), whose file is deleted while this one's file
    // survives.
    QDir().mkpath(QDir(chosen).filePath(CacheManager::kTorrentsFolderName));
    const QString users = QDir(chosen).filePath(QStringLiteral("holiday.mkv"));
    const QString usersTorrent = QDir(chosen).filePath(CacheManager::kTorrentsFolderName + QStringLiteral("/ep1.mkv"));
    controller->chooseCacheFolder(QUrl::fromLocalFile(chosen));
    // Asked after the choice, so torrentDir() belongs to the new folder.
    const QString own = QDir(cache->torrentDir()).filePath(QStringLiteral("old.bin"));
    // Thirty days back is well past the one-day auto-clean age set below.
    const QDateTime longAgo = QDateTime::currentDateTime().addDays(-30);
    // Each file gets 4096 bytes and is flushed before its modification time is back-dated, so the
    // write does not reset the time just set.
    for (const QString &path : {own, users, usersTorrent}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(4096, 'x'));
        file.flush();
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    // With a one-day limit, all three files are old enough; only the program's own may go.
    settings.setAutoCleanDays(1);
    controller->cleanNow();
    ASSERT_TRUE(waitUntil([&] { return enforced.count() == 2; }));
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_TRUE(QFile::exists(users));
    EXPECT_TRUE(QFile::exists(usersTorrent));

    // A full clear must also stay out of the user's files.
    varmel::test::SignalCount cleared(cache.get(), &CacheManager::cleared);
    controller->clearCache();
    ASSERT_TRUE(waitUntil([&] { return cleared.count() > 0; }));
    EXPECT_TRUE(QFile::exists(users));
    EXPECT_TRUE(QFile::exists(usersTorrent));
}

TEST_F(SettingsControllerTest, ClearWatchHistoryRewritesTheFileEvenWhenEmpty)
{
    // The first clear empties the history. The second runs after the file is deleted and must
    // write it again even though there is nothing in it.
    HistoryEntry entry;
    entry.key = QStringLiteral("k");
    library.record(entry);
    controller->clearWatchHistory();
    EXPECT_TRUE(library.history().isEmpty());
    QFile::remove(library.filePath());
    controller->clearWatchHistory();
    EXPECT_TRUE(QFile::exists(library.filePath()));
}

TEST_F(SettingsControllerTest, AClearThatCannotBeSavedKeepsTheHistoryAndSaysSo)
{
    // The support folder replaced by a file: no write succeeds there.
    const QString folder = dir.filePath(QStringLiteral("support"));
    ASSERT_TRUE(QDir().mkpath(folder));
    LibraryStore store(QDir(folder).filePath(QStringLiteral("history.json")));
    HistoryEntry entry;
    entry.key = QStringLiteral("k");
    store.record(entry);
    // This controller uses the test's own store, not the fixture's library.
    SettingsController withStore(&settings, cache.get(), &store);
    // The folder with the saved history moves aside, and a plain file takes its name. The history
    // path's parent is then a file, so the save fails.
    ASSERT_TRUE(QDir().rename(folder, dir.filePath(QStringLiteral("support-kept"))));
    QFile file(folder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QStringList notices;
    QObject::connect(&withStore, &SettingsController::noticeRaised, [&](const QString &text) { notices.append(text); });
    withStore.clearWatchHistory();
    // Exactly one notice must be raised, and the store keeps its entry in memory because the
    // cleared state could not be saved.
    EXPECT_EQ(notices, QStringList{LibraryStore::kNotSavedNotice});
    EXPECT_EQ(store.history().size(), 1);
}

TEST_F(SettingsControllerTest, ProvidersFollowTheStoreAndCarryNoKey)
{
    // The API key must not show up in any role's text, whatever the role.
    ProviderConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("Mine");
    config.kind = ProviderKind::torznab;
    config.baseURL = QStringLiteral("https://index.example");
    config.apiKey = QStringLiteral("hidden-key");
    settings.setProviders({config});
    ProviderConfigListModel *model = controller->providersModel();
    ASSERT_EQ(model->count(), 1);
    const QHash<int, QByteArray> roles = model->roleNames();
    // Every role the model declares is checked, and a failure prints that role's name.
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        EXPECT_FALSE(model->data(model->index(0), it.key()).toString().contains(config.apiKey)) << it.value().data();
    // The caption is the kind's label and the base URL, joined by a middle dot.
    EXPECT_EQ(model->data(model->index(0), ProviderConfigListModel::CaptionRole).toString(),
              QStringLiteral("Torznab (Jackett/Prowlarr) · https://index.example"));
    // The model follows the store: an empty provider list leaves zero rows.
    settings.setProviders({});
    EXPECT_EQ(model->count(), 0);
}

// The row a provider asked for by its identifier's text is found among the
// listed ones, in list order; anything else is no row.
TEST_F(SettingsControllerTest, ProviderIndexFindsTheListedProvider)
{
    // Three providers of one kind with random ids. Only the id tells them apart for providerIndex.
    QList<ProviderConfig> configs;
    for (const char *name : {"First", "Second", "Third"}) {
        ProviderConfig config;
        config.id = QUuid::createUuid();
        config.name = QString::fromLatin1(name);
        config.kind = ProviderKind::yts;
        configs.append(config);
    }
    settings.setProviders(configs);
    for (int row = 0; row < configs.size(); ++row) {
        // Both uuidText and QUuid's braced lower-case toString form must find the same row.
        EXPECT_EQ(controller->providerIndex(uuidText(configs[row].id)), row);
        EXPECT_EQ(controller->providerIndex(configs[row].id.toString()), row) << "braced, lower case";
    }
    EXPECT_EQ(controller->providerIndex(uuidText(QUuid::createUuid())), -1);
    EXPECT_EQ(controller->providerIndex(QString()), -1);
    // A provider's name is not accepted in place of its id.
    EXPECT_EQ(controller->providerIndex(QStringLiteral("Second")), -1);
    // After the list shrinks, rows are counted anew: the third provider is now row 0, and the
    // first is gone.
    settings.setProviders({configs[2]});
    EXPECT_EQ(controller->providerIndex(uuidText(configs[2].id)), 0);
    EXPECT_EQ(controller->providerIndex(uuidText(configs[0].id)), -1);
}
