#include "screens/home/home_controller.h"

#include "playback/playback_coordinator.h"
#include "playback/player_actions.h"
#include "screens/catalogue/catalogue_fixture.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace varmel;
using namespace varmel::test;

namespace {

MediaItem itemWithSubjects(const QStringList &subjects)
{
    MediaItem item;
    item.id = QStringLiteral("x");
    item.subjects = subjects;
    return item;
}

HistoryEntry entry(const QString &key, double position, double duration, bool local = false)
{
    HistoryEntry e;
    e.key = key;
    e.title = key;
    e.position = position;
    e.duration = duration;
    e.isLocal = local;
    return e;
}

class HomeControllerTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        library.setHistory({});
    }

    // Answers the featured request (it names its collection) and the popular
    // one apart.
    void routeHome(TestHttpServer::Reply featured, TestHttpServer::Reply popular)
    {
        server.setHandler(QStringLiteral("/advancedsearch.php"), [=](const TestHttpServer::Request &request) {
            return searchQuery(request).contains(QStringLiteral("feature_films")) ? featured : popular;
        });
    }

    QTemporaryDir folder;
    LibraryStore library{folder.filePath(QStringLiteral("history.json"))};
    HomeController home{&library, nullptr, nullptr};
};

} // namespace

TEST(HomeSuggestionsTest, CountsTrimsAndBounds)
{
    struct Case {
        const char *name;
        QStringList featured;
        QStringList popular;
        QStringList expected;
    };
    const QList<Case> cases{
        {"trim_and_case_fold", {" Horror ", "HORROR"}, {"horror"}, {"horror"}},
        {"three_counted_24_dropped", {"abc", QString(24, u'a'), QString(23, u'b'), "ab"}, {},
         {"abc", QString(23, u'b')}},
        {"only_spaces_dropped", {"     ", "\t"}, {}, {}},
        {"line_breaks_not_trimmed", {"film\n"}, {}, {"film\n"}},
        {"most_frequent_first", {"a1a", "b2b", "b2b"}, {"b2b", "a1a", "c3c"}, {"b2b", "a1a", "c3c"}},
        {"empty_shelves", {}, {}, {}},
    };
    for (const Case &c : cases) {
        const QList<MediaItem> featured{itemWithSubjects(c.featured)};
        const QList<MediaItem> popular{itemWithSubjects(c.popular)};
        EXPECT_EQ(HomeController::suggestions(featured, popular), c.expected) << c.name;
    }
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(QStringLiteral("kw%1").arg(i, 2, 10, QLatin1Char('0')));
    twelve.append(QStringLiteral("kw11"));
    const QStringList top = HomeController::suggestions({itemWithSubjects(twelve)}, {});
    ASSERT_EQ(top.size(), 10);
    EXPECT_EQ(top.first(), QStringLiteral("kw11"));
}

TEST_F(HomeControllerTest, LoadsBothShelvesThenMakesNoRequest)
{
    routeHome(jsonReply(searchReply({"f1", "f2"}, {"science fiction"})), jsonReply(searchReply({"p1"})));
    SignalLog<> loading(&home, &HomeController::loadingChanged);
    run(home.loadHome());
    EXPECT_EQ(ids(home.featured()), (QStringList{"f1", "f2"}));
    EXPECT_EQ(ids(home.popular()), QStringList{"p1"});
    EXPECT_FALSE(home.error());
    EXPECT_FALSE(home.loading());
    EXPECT_EQ(loading.count(), 2);
    EXPECT_EQ(home.featuredModel()->count(), 2);
    // The suggestion keeps its stored form and shows capitalised.
    ASSERT_EQ(home.suggestionsModel()->count(), 1);
    const QModelIndex first = home.suggestionsModel()->index(0);
    EXPECT_EQ(first.data(SuggestionListModel::TextRole).toString(), QStringLiteral("science fiction"));
    EXPECT_EQ(first.data(SuggestionListModel::LabelRole).toString(), QStringLiteral("Science Fiction"));
    SignalLog<QString> searched(&home, &HomeController::searchRequested);
    home.searchSuggestion(0);
    ASSERT_EQ(searched.count(), 1);
    EXPECT_EQ(searched[0], QStringLiteral("science fiction"));

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE((searchQuery(server.requests()[0]) + searchQuery(server.requests()[1]))
                    .contains(QStringLiteral("collection:(feature_films)")));
    server.clearRequests();
    run(home.loadHome());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HomeControllerTest, APartialFailureKeepsTheOldShelfAndReportsIt)
{
    routeHome(jsonReply(searchReply({"f1"})), uncached(TestHttpServer::statusReply(503)));
    run(home.loadHome());
    EXPECT_EQ(ids(home.featured()), QStringList{"f1"});
    EXPECT_TRUE(home.popular().isEmpty());
    EXPECT_EQ(home.error(), QStringLiteral("HTTP 503"));
    // One shelf is filled: the error block stays hidden.
    EXPECT_FALSE(home.errorShown());

    // Only one shelf filled: both are asked again; the featured one fails now.
    routeHome(uncached(TestHttpServer::statusReply(500)), jsonReply(searchReply({"p1"})));
    run(home.loadHome());
    EXPECT_EQ(ids(home.featured()), QStringList{"f1"});
    EXPECT_EQ(ids(home.popular()), QStringList{"p1"});
    EXPECT_EQ(home.error(), QStringLiteral("HTTP 500"));
}

// Home shown again (the next start: the URL cache stays on disk) while the
// catalogue fails: the server's status, and no shelf from the earlier answers.
TEST_F(HomeControllerTest, ShelvesAnsweredBeforeThatFailNowShowTheStatusAndNothingOld)
{
    for (const auto &[name, good] : storableJsonReplies(searchReply({"s1"}))) {
        SCOPED_TRACE(name);
        const UrlCacheInstalled urlCache;
        {
            HomeController earlier{&library, nullptr, nullptr};
            routeHome(good, good);
            run(earlier.loadHome());
            ASSERT_EQ(ids(earlier.featured()), QStringList{"s1"});
        }
        HomeController again{&library, nullptr, nullptr};
        routeHome(serverError(), serverError());
        server.clearRequests();
        run(again.loadHome());
        EXPECT_EQ(server.requests().size(), 2);
        EXPECT_EQ(again.error(), QStringLiteral("HTTP 500"));
        EXPECT_TRUE(again.featured().isEmpty());
        EXPECT_TRUE(again.popular().isEmpty());
        EXPECT_TRUE(again.errorShown());
    }
}

TEST_F(HomeControllerTest, BothFailingShowsTheErrorBlock)
{
    routeHome(uncached(TestHttpServer::statusReply(500)), uncached(TestHttpServer::statusReply(500)));
    run(home.loadHome());
    EXPECT_TRUE(home.errorShown());
    EXPECT_FALSE(home.loadingShown());
}

TEST_F(HomeControllerTest, TheFeaturedShelfFillsBeforeTheSlowerPopularAnswer)
{
    routeHome(jsonReply(searchReply({"f1"})), jsonReply(searchReply({"p1"}), 1500));
    bool done = false;
    [](HomeController *home, bool &done) -> QCoro::Task<> {
        co_await home->loadHome();
        done = true;
    }(&home, done);
    EXPECT_TRUE(home.loadingShown());
    ASSERT_TRUE(waitUntil([&] { return !home.featured().isEmpty(); }, 30'000));
    EXPECT_TRUE(home.popular().isEmpty());
    EXPECT_TRUE(home.loading());
    EXPECT_FALSE(home.loadingShown());
    ASSERT_TRUE(waitUntil([&] { return done; }, 30'000));
    EXPECT_EQ(ids(home.popular()), QStringList{"p1"});
    EXPECT_FALSE(home.loading());
}

TEST_F(HomeControllerTest, ASupersededLoadIsDroppedAndAGoneControllerIsLeftAlone)
{
    // The first load fails late; the second, started meanwhile, succeeds.
    int requests = 0;
    server.setHandler(QStringLiteral("/advancedsearch.php"), [&](const TestHttpServer::Request &) {
        if (++requests <= 2) {
            TestHttpServer::Reply slow = uncached(TestHttpServer::statusReply(500));
            slow.delayMs = 1200;
            return slow;
        }
        return jsonReply(searchReply({"x"}));
    });
    bool firstDone = false;
    [](HomeController *home, bool &done) -> QCoro::Task<> {
        co_await home->loadHome();
        done = true;
    }(&home, firstDone);
    ASSERT_TRUE(waitUntil([&] { return requests == 2; }, 30'000));
    run(home.loadHome());
    ASSERT_TRUE(waitUntil([&] { return firstDone; }, 30'000));
    EXPECT_EQ(ids(home.featured()), QStringList{"x"});
    EXPECT_FALSE(home.error());
    EXPECT_FALSE(home.loading());

    // A controller that goes while its load runs is not written to.
    auto gone = std::make_unique<HomeController>(&library, nullptr, nullptr);
    gone->featuredModel()->setItems({});
    requests = 0;
    bool goneDone = false;
    [](HomeController *home, bool &done) -> QCoro::Task<> {
        co_await home->loadHome();
        done = true;
    }(gone.get(), goneDone);
    gone.reset();
    ASSERT_TRUE(waitUntil([&] { return goneDone; }, 30'000));
}

TEST_F(HomeControllerTest, ContinueWatchingKeepsTwentyWithTheirTextsAndFollowsTheHistory)
{
    QList<HistoryEntry> history;
    for (int i = 0; i < 25; ++i)
        history.append(entry(QStringLiteral("k%1").arg(i), 754, 0));
    history[1].position = 3725;
    history[2].duration = 1000;
    history[2].position = 500;
    history.append(entry(QStringLiteral("finished"), 980, 1000));
    library.setHistory(history);

    HistoryShelfModel *shelf = home.continueWatchingModel();
    ASSERT_EQ(shelf->count(), 20);
    EXPECT_EQ(shelf->entries().first().key, QStringLiteral("k0"));
    const auto role = [&](int row, int r) { return shelf->index(row).data(r); };
    EXPECT_EQ(role(0, HistoryShelfModel::WatchedRole).toString(), QStringLiteral("12:34 watched"));
    EXPECT_EQ(role(1, HistoryShelfModel::WatchedRole).toString(), QStringLiteral("1:02:05 watched"));
    EXPECT_FALSE(role(0, HistoryShelfModel::HasProgressRole).toBool());
    EXPECT_TRUE(role(2, HistoryShelfModel::HasProgressRole).toBool());
    EXPECT_DOUBLE_EQ(role(2, HistoryShelfModel::ProgressRole).toDouble(), 0.5);

    // A new entry at the top shows at once.
    library.record(entry(QStringLiteral("new"), 60, 120));
    EXPECT_EQ(shelf->entries().first().key, QStringLiteral("new"));
    EXPECT_EQ(shelf->count(), 20);
}

TEST_F(HomeControllerTest, HistoryThumbnailsAreAddressesOrNothing)
{
    QList<HistoryEntry> history{entry(QStringLiteral("a"), 0, 0), entry(QStringLiteral("b"), 0, 0),
                                entry(QStringLiteral("c"), 0, 0)};
    history[0].thumbnail = QStringLiteral("https://example.invalid/p.jpg");
    history[1].thumbnail = QStringLiteral("not an address");
    library.setHistory(history);
    HistoryShelfModel *recent = home.recentlyViewedModel();
    ASSERT_EQ(recent->count(), 3);
    EXPECT_EQ(recent->index(0).data(HistoryShelfModel::ThumbnailRole).toUrl(),
              QUrl(QStringLiteral("https://example.invalid/p.jpg")));
    EXPECT_TRUE(recent->index(1).data(HistoryShelfModel::ThumbnailRole).toUrl().isEmpty());
    EXPECT_TRUE(recent->index(2).data(HistoryShelfModel::ThumbnailRole).toUrl().isEmpty());
}

TEST_F(HomeControllerTest, RecentlyViewedSkipsLocalFilesAndKeepsTwenty)
{
    QList<HistoryEntry> history;
    for (int i = 0; i < 30; ++i)
        history.append(entry(QStringLiteral("k%1").arg(i), 0, 0, i % 6 == 0));  // five local entries
    library.setHistory(history);
    const QList<HistoryEntry> &recent = home.recentlyViewedModel()->entries();
    ASSERT_EQ(recent.size(), 20);
    EXPECT_EQ(recent.first().key, QStringLiteral("k1"));
    for (const HistoryEntry &e : recent)
        EXPECT_FALSE(e.isLocal);
}

TEST_F(HomeControllerTest, ResumingAShelfsThirdPosterPlaysThatFilm)
{
    // A resume moves its entry to the top and both shelves re-sync under the
    // call: what is played must not be read from the shelf's row afterwards.
    PlaybackCoordinator playback{&library, VideoPlayerManager::Output::Headless};
    HomeController withPlayer{&library, nullptr, &playback};
    QList<HistoryEntry> history;
    for (int i = 0; i < 60; ++i) {
        HistoryEntry e = entry(QStringLiteral("film%1|a.mp4").arg(i), 30, 100);
        e.itemID = QStringLiteral("film%1").arg(i);
        e.title = QStringLiteral("Film number %1").arg(i);
        // Nothing listens there: the player only fails to open it.
        e.source = QStringLiteral("http://127.0.0.1:9/film%1.mp4").arg(i);
        history.append(e);
    }
    library.setHistory(history);
    ASSERT_EQ(withPlayer.continueWatchingModel()->count(), 20);
    ASSERT_EQ(withPlayer.recentlyViewedModel()->count(), 20);

    withPlayer.resumeContinueWatching(2);
    ASSERT_TRUE(playback.nowPlaying());
    EXPECT_EQ(playback.nowPlaying()->key, QStringLiteral("film2|a.mp4"));
    EXPECT_EQ(playback.nowPlaying()->title, QStringLiteral("Film number 2"));
    EXPECT_EQ(withPlayer.continueWatchingModel()->entries().first().title, QStringLiteral("Film number 2"));

    // Recently Viewed now starts film2, film0, film1, film3.
    withPlayer.resumeRecentlyViewed(2);
    ASSERT_TRUE(playback.nowPlaying());
    EXPECT_EQ(playback.nowPlaying()->key, QStringLiteral("film1|a.mp4"));
    EXPECT_EQ(playback.nowPlaying()->title, QStringLiteral("Film number 1"));
    EXPECT_EQ(withPlayer.recentlyViewedModel()->entries().first().title, QStringLiteral("Film number 1"));
    PlayerActions::stopPlayback(&playback);
}

TEST_F(HomeControllerTest, RecentlyAddedShowsTheFifteenNewestWithTheirNamesAndSizes)
{
    SettingsStore settings;
    settings.setDownloadsPath(folder.filePath(QStringLiteral("Downloads")));
    QDir().mkpath(settings.downloadsPath());
    for (int i = 0; i < 16; ++i) {
        QFile file(QDir(settings.downloadsPath()).filePath(QStringLiteral("film.%1.part.mp4").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1500, 'x'));
    }
    DownloadManager downloads(&settings);
    home.setDownloads(&downloads);
    ASSERT_TRUE(waitUntil([&] { return home.recentlyAddedModel()->count() == 15; }, 30'000));
    const QModelIndex first = home.recentlyAddedModel()->index(0);
    EXPECT_TRUE(first.data(SavedFileShelfModel::TitleRole).toString().endsWith(QStringLiteral(".part")));
    EXPECT_EQ(first.data(SavedFileShelfModel::SizeTextRole).toString(), QStringLiteral("2 KB"));

    SavedFileShelfModel model;
    model.setFiles({SavedFile{QUrl::fromLocalFile(QStringLiteral("/x/a.b.mkv")), -1, {}}});
    EXPECT_EQ(model.index(0).data(SavedFileShelfModel::TitleRole).toString(), QStringLiteral("a.b"));
    EXPECT_EQ(model.index(0).data(SavedFileShelfModel::SizeTextRole).toString(), QStringLiteral("\u2014"));
}

// Both shelves' requests end with the controller while the catalogue holds
// them unanswered.
TEST_F(HomeControllerTest, AGoneControllerEndsBothHangingRequests)
{
    TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    routeHome(silent, silent);
    ASSERT_EQ(httpRequestsInFlight(), 0);
    auto gone = std::make_unique<HomeController>(&library, nullptr, nullptr);
    bool goneDone = false;
    [](HomeController *home, bool &done) -> QCoro::Task<> {
        co_await home->loadHome();
        done = true;
    }(gone.get(), goneDone);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/advancedsearch.php")) == 2; }, 30'000));
    EXPECT_EQ(httpRequestsInFlight(), 2);
    gone.reset();
    EXPECT_TRUE(goneDone);
    EXPECT_EQ(httpRequestsInFlight(), 0);
    server.dropHeldConnections();
}
