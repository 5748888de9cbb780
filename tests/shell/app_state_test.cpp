#include "shell/app_state.h"

#include "playback/playback_coordinator.h"
#include "playback/playback_rules.h"
#include "playback/subtitle_manager.h"

#include "storage/cache_manager.h"
#include "storage/library_store.h"
#include "storage/net.h"
#include "storage/settings_store.h"
#include "storage/torrent_fetch.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace varmel;
using varmel::test::TestHttpServer;
using varmel::test::waitUntil;

namespace {

const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QByteArray kTorrent = "d8:announce20:http://127.0.0.1:1/a4:infod6:lengthi5e4:name5:a.mp4"
                            "12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee";

void run(QCoro::Task<> task)
{
    bool done = false;
    [](QCoro::Task<> task, bool &done) -> QCoro::Task<> {
        co_await task;
        done = true;
    }(std::move(task), done);
    ASSERT_TRUE(waitUntil([&] { return done; }, 60'000));
}

QByteArray searchReply(const QStringList &ids, const QStringList &subjects = {})
{
    QByteArray docs;
    for (const QString &id : ids) {
        if (!docs.isEmpty())
            docs += ',';
        QByteArray subjectList;
        for (const QString &s : subjects)
            subjectList += (subjectList.isEmpty() ? "" : ",") + ("\"" + s.toUtf8() + "\"");
        docs += "{\"identifier\":\"" + id.toUtf8() + "\",\"title\":\"" + id.toUtf8() + "\",\"subject\":["
              + subjectList + "]}";
    }
    return "{\"response\":{\"docs\":[" + docs + "]}}";
}

QStringList ids(const QList<MediaItem> &items)
{
    QStringList out;
    for (const MediaItem &item : items)
        out.append(item.id);
    return out;
}

MediaItem itemWithSubjects(const QStringList &subjects)
{
    MediaItem item;
    item.id = QStringLiteral("x");
    item.subjects = subjects;
    return item;
}

DesktopHandlers fakeDesktop(QString handler, QList<QUrl> *opened)
{
    DesktopHandlers handlers;
    handlers.handlerFor = [handler](QString) -> QCoro::Task<QString> { co_return handler; };
    handlers.open = [opened](const QUrl &url) { opened->append(url); };
    return handlers;
}

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        setCatalogueRootOverride(server.baseUrl().toString(QUrl::StripTrailingSlash));
        QFile::remove(QDir(SettingsStore::appSupport()).filePath(LibraryStore::kFileName));
        state = std::make_unique<AppState>(VideoPlayerManager::Output::Headless, nullptr);
    }
    void TearDown() override
    {
        state.reset();
        setCatalogueRootOverride(QString());
    }

    // Answers the two Home requests apart: the featured one names its collection.
    void routeHome(TestHttpServer::Reply featured, TestHttpServer::Reply popular)
    {
        server.setHandler(QStringLiteral("/advancedsearch.php"), [=](const TestHttpServer::Request &request) {
            const QString q = QUrlQuery(request.query).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
            TestHttpServer::Reply reply = q.contains(QStringLiteral("feature_films")) ? featured : popular;
            // Without freshness headers Qt's URL cache may still answer a later
            // request from the first good reply; the shelves must see each answer.
            return reply.addHeader("Cache-Control", "no-store");
        });
    }

    TestHttpServer server;
    std::unique_ptr<AppState> state;
};

} // namespace

TEST(SidebarSectionTest, RawValuesAreTheTitles)
{
    EXPECT_EQ(sidebarSectionFromRawValue(QStringLiteral("Torrent Search")), SidebarSection::torrents);
    EXPECT_EQ(sidebarSectionFromRawValue(QStringLiteral("torrents")), std::nullopt);
    EXPECT_EQ(sidebarSectionFromRawValue(QStringLiteral("home")), std::nullopt);
    QStringList titles;
    for (SidebarSection section : kAllSidebarSections)
        titles.append(rawValue(section));
    EXPECT_EQ(titles, (QStringList{"Home", "Discover", "Search", "Torrent Search", "Library", "Downloads", "Settings"}));
}

TEST(CollectionTest, TableAndEquality)
{
    const QList<Collection> &all = AppState::collections();
    ASSERT_EQ(all.size(), 8);
    EXPECT_EQ(all.first().id, QStringLiteral("feature_films"));
    EXPECT_EQ(all[6].title, QStringLiteral("Prelinger Archives"));
    EXPECT_EQ(all[6].query, QStringLiteral("collection:(prelinger)"));
    EXPECT_EQ(all.last().query, QStringLiteral("collection:(comedy_films)"));
    const Collection a{QStringLiteral("x"), QStringLiteral("One"), QStringLiteral("q")};
    const Collection b{QStringLiteral("x"), QStringLiteral("Two"), QStringLiteral("q")};
    EXPECT_NE(a, b);
}

TEST(SuggestionsTest, CountsTrimsAndBounds)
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
        EXPECT_EQ(AppState::suggestions(featured, popular), c.expected) << c.name;
    }
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(QStringLiteral("kw%1").arg(i, 2, 10, QLatin1Char('0')));
    twelve.append(QStringLiteral("kw11"));
    const QStringList top = AppState::suggestions({itemWithSubjects(twelve)}, {});
    ASSERT_EQ(top.size(), 10);
    EXPECT_EQ(top.first(), QStringLiteral("kw11"));
}

TEST_F(AppStateTest, StartsAsThePartSays)
{
    EXPECT_EQ(state->section(), SidebarSection::home);
    EXPECT_FALSE(state->showPlayer());
    EXPECT_FALSE(state->notice());
    EXPECT_FALSE(state->inspector());
    EXPECT_TRUE(state->featured().isEmpty());
    EXPECT_TRUE(state->searchQuery().isEmpty());
    EXPECT_EQ(AppState::instance() != nullptr, true);
}

TEST_F(AppStateTest, SidebarChoiceLeavesThePlayerAndNoneMeansHome)
{
    state->chooseSection(SidebarSection::library);
    state->setShowPlayer(true);
    state->chooseSection(std::nullopt);
    EXPECT_EQ(state->section(), SidebarSection::home);
    EXPECT_FALSE(state->showPlayer());
    state->setShowPlayer(true);
    state->chooseSectionIndex(3);
    EXPECT_EQ(state->section(), SidebarSection::torrents);
    EXPECT_EQ(state->sectionTitle(), QStringLiteral("Torrent Search"));
    EXPECT_FALSE(state->showPlayer());
}

TEST_F(AppStateTest, HomeLoadsBothShelvesThenMakesNoRequest)
{
    routeHome(TestHttpServer::bytesReply(searchReply({"f1", "f2"}), "application/json"),
              TestHttpServer::bytesReply(searchReply({"p1"}), "application/json"));
    run(state->loadHome());
    EXPECT_EQ(ids(state->featured()), (QStringList{"f1", "f2"}));
    EXPECT_EQ(ids(state->popular()), (QStringList{"p1"}));
    EXPECT_FALSE(state->homeError());
    EXPECT_FALSE(state->homeLoading());
    EXPECT_EQ(state->featuredModel()->count(), 2);

    const QString featuredQuery = QUrlQuery(server.requests()[0].query).queryItemValue("q", QUrl::FullyDecoded)
        + QUrlQuery(server.requests()[1].query).queryItemValue("q", QUrl::FullyDecoded);
    EXPECT_TRUE(featuredQuery.contains(QStringLiteral("collection:(feature_films)")));

    server.clearRequests();
    run(state->loadHome());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AppStateTest, HomePartialFailureKeepsTheOldShelfAndReportsIt)
{
    routeHome(TestHttpServer::bytesReply(searchReply({"f1"}), "application/json"),
              TestHttpServer::statusReply(503));
    run(state->loadHome());
    EXPECT_EQ(ids(state->featured()), QStringList{"f1"});
    EXPECT_TRUE(state->popular().isEmpty());
    EXPECT_EQ(state->homeError(), QStringLiteral("HTTP 503"));

    // Only one shelf filled: both are asked again; the featured one fails now.
    routeHome(TestHttpServer::statusReply(500), TestHttpServer::bytesReply(searchReply({"p1"}), "application/json"));
    run(state->loadHome());
    EXPECT_EQ(ids(state->featured()), QStringList{"f1"});
    EXPECT_EQ(ids(state->popular()), QStringList{"p1"});
    EXPECT_TRUE(state->homeError().has_value());
    EXPECT_EQ(state->suggestions(), QStringList{});
}

TEST_F(AppStateTest, SearchBlankQueryChangesNothingAndFailureEmptiesTheList)
{
    server.setRoute(QStringLiteral("/advancedsearch.php"),
                    TestHttpServer::bytesReply(searchReply({"a", "b"}), "application/json"));
    state->setSearchQuery(QStringLiteral("  metropolis \n"));
    run(state->runSearch());
    EXPECT_EQ(ids(state->searchResults()), (QStringList{"a", "b"}));

    state->searchFor(QStringLiteral("   "));
    EXPECT_EQ(state->section(), SidebarSection::search);
    EXPECT_EQ(state->searchQuery(), QStringLiteral("   "));
    EXPECT_FALSE(state->searching());
    EXPECT_EQ(ids(state->searchResults()), (QStringList{"a", "b"}));

    server.setRoute(QStringLiteral("/advancedsearch.php"), TestHttpServer::statusReply(404));
    state->setSearchQuery(QStringLiteral("x"));
    run(state->runSearch());
    EXPECT_TRUE(state->searchResults().isEmpty());
    EXPECT_EQ(state->searchError(), QStringLiteral("HTTP 404"));
}

TEST_F(AppStateTest, ASupersededSearchNeitherOverwritesNorReportsAnError)
{
    server.setHandler(QStringLiteral("/advancedsearch.php"), [](const TestHttpServer::Request &request) {
        const QString q = QUrlQuery(request.query).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        if (q.contains(QStringLiteral("slow"))) {
            TestHttpServer::Reply reply = TestHttpServer::statusReply(500);
            reply.delayMs = 1500;
            return reply;
        }
        return TestHttpServer::bytesReply(searchReply({"new"}), "application/json");
    });
    state->setSearchQuery(QStringLiteral("slow"));
    bool slowDone = false;
    [](AppState *s, bool &done) -> QCoro::Task<> {
        co_await s->runSearch();
        done = true;
    }(state.get(), slowDone);
    state->setSearchQuery(QStringLiteral("fast"));
    run(state->runSearch());
    ASSERT_TRUE(waitUntil([&] { return slowDone; }, 30'000));
    EXPECT_EQ(ids(state->searchResults()), QStringList{"new"});
    EXPECT_FALSE(state->searchError());
    EXPECT_FALSE(state->searching());
}

TEST_F(AppStateTest, CollectionFailureShowsAnEmptyList)
{
    server.setRoute(QStringLiteral("/advancedsearch.php"),
                    TestHttpServer::bytesReply(searchReply({"c1"}), "application/json"));
    run(state->loadCollection(AppState::collections()[2]));
    EXPECT_EQ(ids(state->discoverResults()), QStringList{"c1"});
    EXPECT_EQ(state->collection(), AppState::collections()[2]);
    const QString q = QUrlQuery(server.requests().last().query).queryItemValue("q", QUrl::FullyDecoded);
    EXPECT_TRUE(q.contains(QStringLiteral("collection:(film_noir)")));

    server.setRoute(QStringLiteral("/advancedsearch.php"), TestHttpServer::statusReply(500));
    run(state->loadCollection(AppState::collections()[3]));
    EXPECT_TRUE(state->discoverResults().isEmpty());
    EXPECT_FALSE(state->discoverLoading());
    EXPECT_FALSE(state->notice());
}

TEST_F(AppStateTest, RecentlyViewedSkipsLocalFilesAndKeepsTwenty)
{
    QList<HistoryEntry> history;
    for (int i = 0; i < 30; ++i) {
        HistoryEntry entry;
        entry.key = QStringLiteral("k%1").arg(i);
        entry.isLocal = i % 6 == 0;  // five local entries
        history.append(entry);
    }
    state->library()->setHistory(history);
    const QList<HistoryEntry> recent = state->recentlyViewed();
    ASSERT_EQ(recent.size(), 20);
    EXPECT_EQ(recent.first().key, QStringLiteral("k1"));
    for (const HistoryEntry &entry : recent)
        EXPECT_FALSE(entry.isLocal);
}

TEST_F(AppStateTest, OpenedArguments)
{
    QTemporaryDir dir;
    const QString torrentPath = dir.filePath("Film.TORRENT");
    QFile torrent(torrentPath);
    ASSERT_TRUE(torrent.open(QIODevice::WriteOnly));
    torrent.write(kTorrent);
    torrent.close();
    const QString textPath = dir.filePath("notes.torrent");
    QFile text(textPath);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just text");
    text.close();

    // A scheme that differs in case is not a magnet link and has no .torrent path.
    state->openArgument(QStringLiteral("MAGNET:?xt=urn:btih:") + kHash);
    // A web address on the command line is not fetched.
    state->openArgument(server.url(QStringLiteral("/film.torrent")).toString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->inspector());
    EXPECT_FALSE(state->notice());
    EXPECT_TRUE(server.requests().isEmpty());

    state->openArgument(QStringLiteral("magnet:?xt=urn:btih:") + kHash + QStringLiteral("&dn=x.torrent"));
    ASSERT_TRUE(state->inspector());
    EXPECT_EQ(state->inspector()->infoHash, kHash);
    EXPECT_FALSE(state->inspector()->fileURL);

    state->openArgument(torrentPath);
    ASSERT_TRUE(waitUntil([&] { return state->inspector()->fileURL.has_value(); }));
    EXPECT_EQ(state->inspector()->fileURL, QUrl::fromLocalFile(torrentPath));

    state->openArgument(QUrl::fromLocalFile(textPath).toString());
    ASSERT_TRUE(waitUntil([&] { return state->notice().has_value(); }));
    EXPECT_EQ(state->notice(), QStringLiteral("Couldn't read torrent: Not a valid .torrent file"));
    EXPECT_EQ(state->inspector()->fileURL, QUrl::fromLocalFile(torrentPath));  // kept
}

TEST_F(AppStateTest, OpenExternallyNeedsAnotherApp)
{
    QList<QUrl> opened;
    state->setDesktopHandlers(fakeDesktop(QString(), &opened));
    run(state->openExternally(QUrl(QStringLiteral("file.torrent"))));
    EXPECT_EQ(state->notice(),
              QStringLiteral("No app on this computer is registered to open .torrent files. Install a BitTorrent "
                             "client to use it."));
    state->setDesktopHandlers(fakeDesktop(QStringLiteral("varmel.desktop"), &opened));
    run(state->openExternally(QUrl(QStringLiteral("magnet:?xt=urn:btih:") + kHash)));
    EXPECT_EQ(state->notice(),
              QStringLiteral("No app on this computer is registered to open magnet links. Install a BitTorrent "
                             "client to use it."));
    EXPECT_TRUE(opened.isEmpty());
    state->setDesktopHandlers(fakeDesktop(QStringLiteral("transmission-gtk.desktop"), &opened));
    run(state->openExternally(QUrl(QStringLiteral("magnet:?xt=urn:btih:") + kHash)));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(AppStateTest, OnlyWebLinksAreOpened)
{
    QList<QUrl> opened;
    state->setDesktopHandlers(fakeDesktop(QString(), &opened));
    for (const char *refused : {"javascript:alert(1)", "file:///etc/passwd", "smb://host/share", "https:nohost"}) {
        state->dismissNotice();
        state->openLink(QUrl(QString::fromLatin1(refused)));
        EXPECT_EQ(state->notice(), AppState::kOnlyWebLinksNotice) << refused;
    }
    EXPECT_TRUE(opened.isEmpty());
    state->openLink(QUrl(QStringLiteral("HTTPS://creativecommons.org/licenses/by/4.0/")));
    EXPECT_EQ(opened.size(), 1);
}

TEST(ResumeRuleTest, Boundaries)
{
    struct Case {
        const char *name;
        std::optional<double> position;
        double duration;
        double expected;
    };
    const QList<Case> cases{
        {"no_entry", std::nullopt, 0, 0},
        {"exactly_ten", 10.0, 0, 0},
        {"just_past_ten_no_duration", 10.5, 0, 10.5},
        {"half_way", 50, 100, 50},
        {"at_96_percent", 96, 100, 0},
        {"just_below_95_percent", 94.9, 100, 94.9},
    };
    for (const Case &c : cases) {
        std::optional<HistoryEntry> entry;
        if (c.position) {
            entry = HistoryEntry{};
            entry->position = *c.position;
            entry->duration = c.duration;
        }
        EXPECT_DOUBLE_EQ(PlaybackRules::resumeStart(entry), c.expected) << c.name;
    }
}

TEST_F(AppStateTest, PlayingACatalogueFileRecordsItOnceAndStopClearsPlayback)
{
    MediaItem item;
    item.id = QStringLiteral("night");
    item.title = QStringLiteral("Night of the Living Dead");
    ArchiveFile file{QStringLiteral("night.mp4"), QStringLiteral("h.264"), 100, server.url(QStringLiteral("/night.mp4"))};
    ArchiveFile subtitle{QStringLiteral("night.en.srt"), QStringLiteral("SubRip"), 10,
                         server.url(QStringLiteral("/night.en.srt"))};
    state->setSelectedItem(item);
    HistoryEntry other;
    other.key = QStringLiteral("other|x");
    state->library()->record(other);

    state->play(file, item, {subtitle});
    state->play(file, item, {subtitle});
    const QList<HistoryEntry> history = state->library()->history();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].key, QStringLiteral("night|night.mp4"));
    EXPECT_EQ(history[0].itemID, QStringLiteral("night"));
    EXPECT_EQ(history[0].source, file.url.toString());
    EXPECT_FALSE(history[0].isLocal);
    EXPECT_EQ(history[0].thumbnail, item.thumbnailURL().toString());
    ASSERT_TRUE(state->playback()->nowPlaying());
    EXPECT_EQ(state->playback()->nowPlaying()->key, QStringLiteral("night|night.mp4"));
    EXPECT_EQ(state->playback()->subtitles()->tracks().size(), 1);
    EXPECT_FALSE(state->selectedItem());
    EXPECT_TRUE(state->showPlayer());
    EXPECT_TRUE(state->playerScreenShown());

    state->stopPlayback();
    EXPECT_FALSE(state->playback()->nowPlaying());
    EXPECT_FALSE(state->showPlayer());
    EXPECT_FALSE(state->hasNowPlaying());
    EXPECT_TRUE(state->playback()->subtitles()->tracks().isEmpty());
    EXPECT_TRUE(state->library()->entry(QStringLiteral("night|night.mp4")).has_value());
}

TEST_F(AppStateTest, ZeroSeedAnswersClearThePrompt)
{
    TorrentResult result;
    result.id = QStringLiteral("r");
    result.title = QStringLiteral("Film 1080p");
    result.seeders = 0;
    result.infoHash = kHash;
    state->playback()->setZeroSeedPrompt(ZeroSeedPrompt{QUuid::createUuid(), result, QStringLiteral("1080p")});
    EXPECT_TRUE(state->hasZeroSeedPrompt());
    state->answerZeroSeedPrompt(false);
    EXPECT_FALSE(state->hasZeroSeedPrompt());
    EXPECT_FALSE(state->playback()->nowPlaying());
    // Nothing left to answer: nothing happens.
    state->answerZeroSeedPrompt(true);
    EXPECT_FALSE(state->playback()->nowPlaying());

    // "Try anyway" streams that result without asking again.
    state->playback()->setZeroSeedPrompt(ZeroSeedPrompt{QUuid::createUuid(), result, QStringLiteral("1080p")});
    state->answerZeroSeedPrompt(true);
    EXPECT_FALSE(state->hasZeroSeedPrompt());
    EXPECT_TRUE(state->playback()->nowPlaying().has_value());
    EXPECT_TRUE(state->showPlayer());
    state->stopPlayback();
    EXPECT_FALSE(state->playback()->nowPlaying());
}
