// The coordinator's position saving and history replay against real libmpv
// (no picture, no sound) with clips made by ffmpeg.

#include "flow_fixtures.h"
#include "playback/playback_rules.h"
#include "playback/subtitle_manager.h"
#include "providers/shown_text.h"
#include "playback/clip_test.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>

using namespace varmel;
using namespace varmel::test;

namespace {

// Time for late reports of a paused player to arrive; nothing is asserted
// on how long anything takes.
constexpr int kSettleMs = 400;
// An exact seek lands on a frame of the 25 fps clips.
constexpr double kFrame = 0.041;

class CoordinatorCore : public ClipTest
{
protected:

    QTemporaryDir dir;
    LibraryStore library{dir.filePath("history.json")};
    PlaybackCoordinator coordinator{&library, VideoPlayerManager::Output::Headless};
    VideoPlayerManager &player = *coordinator.player();

    HistoryEntry localEntry(const QString &path, double position = 0, double duration = 0)
    {
        HistoryEntry e;
        e.key = "local|" + QFileInfo(path).fileName();
        e.itemID = "local";
        e.title = "Clip";
        e.source = path;
        e.isLocal = true;
        e.position = position;
        e.duration = duration;
        return e;
    }
    double stored(const QString &key) { return library.entry(key).value_or(HistoryEntry{}).position; }
    bool settled() { return waitUntil([&] { return player.hasItem() && !player.isStartPending() && player.duration() > 0; }); }
    // Seeks the paused player and lets mpv's reports of the new place arrive.
    void seekAndSettle(double to)
    {
        player.seek(to);
        ASSERT_TRUE(waitUntil([&] { return std::abs(player.currentTime() - to) < kFrame; }));
        waitUntil([] { return false; }, kSettleMs);
        ASSERT_NEAR(player.currentTime(), to, kFrame);
    }

};

} // namespace

TEST(PlaybackRules, ResumeStartAtItsEdges)
{
    struct Case
    {
        std::optional<HistoryEntry> stored;
        double start;
    };
    auto entry = [](double position, double duration) {
        HistoryEntry e;
        e.position = position;
        e.duration = duration;
        return std::optional<HistoryEntry>(e);
    };
    const Case cases[] = {
        {std::nullopt, 0},     {entry(10, 0), 0},       {entry(10.5, 0), 10.5}, {entry(95, 100), 0},
        {entry(94.9, 100), 94.9}, {entry(11, -1), 11}, {entry(30, 100), 30},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlaybackRules::resumeStart(c.stored), c.start);
}

TEST(PlaybackRules, ReplayKey)
{
    struct Case
    {
        const char *itemID, *oldKey, *key;
    };
    const Case cases[] = {
        {"item", "item|film.mp4", "item|film.mp4"},
        {"local", "local|a|b.mp4", "local|a|b.mp4"},
        {"item", "whole", "item|whole"},
        {"item", "", "item|"},
        {"item", "|x", "item|x"},
        {"item", "a|", "item|a"},
        {"abcd", "abcd|Film/movie.mkv", "abcd|Film/movie.mkv"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlaybackRules::replayKey(c.itemID, c.oldKey), c.key) << c.oldKey;
}

TEST(PlaybackRules, MagnetPeers)
{
    const QUrl magnet("magnet:?xt=urn:btih:" + hash40()
                      + "&x.pe=10.0.0.5:6881&x.pe=%5B::1%5D:6881&x.pe=host&x.pe=host:&x.pe=host:70000"
                        "&x.pe=h:0&x.pe=h:65535&x.pe=h:-1&x.pe=h:%2B5&x.pe=&X.PE=a:1");
    EXPECT_EQ(PlaybackRules::magnetPeers(magnet),
              (QList<PeerAddr>{{"10.0.0.5", 6881}, {"[::1]", 6881}, {"h", 0}, {"h", 65535}}));
}

TEST(PlaybackRules, SubtitleFileNames)
{
    struct Case
    {
        QString path;
        QSet<QString> taken;
        std::optional<QString> name;
    };
    const QString longStem(300, u'\u00e9'); // two bytes each
    const Case cases[] = {
        {"Film/movie.en.srt", {}, QString("movie.en.srt")},
        {"../x.srt", {}, QString("x.srt")},
        {"a\\..\\y.srt", {}, QString("y.srt")},
        {"Film/..", {}, std::nullopt},
        {"Film/.", {}, std::nullopt},
        {"Film/", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"bad\nname.srt", {}, std::nullopt},
        {"bad\x7fname.srt", {}, std::nullopt},
        {"movie.srt", {"movie.srt"}, QString("movie (2).srt")},
        {"movie.srt", {"movie.srt", "movie (2).srt"}, QString("movie (3).srt")},
        {".hidden", {}, QString(".hidden")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlaybackRules::subtitleFileName(c.path, c.taken), c.name) << c.path.toStdString();

    const auto cut = PlaybackRules::subtitleFileName(longStem + ".srt", {});
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->toUtf8().size(), 255);
    EXPECT_TRUE(cut->endsWith(".srt"));
    const auto cutAgain = PlaybackRules::subtitleFileName(longStem + ".srt", {*cut});
    ASSERT_TRUE(cutAgain);
    EXPECT_LE(cutAgain->toUtf8().size(), 255);
    EXPECT_TRUE(cutAgain->endsWith(" (2).srt"));
}

TEST_F(CoordinatorCore, SaverStoresEveryFiveSecondsEitherWayAndNeverTheStop)
{
    const QString path = clip({"forty.mkv", 40, 0});
    const HistoryEntry entry = localEntry(path);
    coordinator.play(entry);
    ASSERT_TRUE(settled());
    if (player.isPlaying())
        player.toggle();
    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));
    const QString key = entry.key;
    EXPECT_EQ(coordinator.nowPlaying()->key, key);
    const double before = stored(key);
    EXPECT_LT(before, 5);

    seekAndSettle(before + 4.96);
    EXPECT_EQ(stored(key), before);
    seekAndSettle(30);
    EXPECT_NEAR(stored(key), 30, kFrame);
    seekAndSettle(20); // backwards counts too
    const double twenty = stored(key);
    EXPECT_NEAR(twenty, 20, kFrame);
    seekAndSettle(22);
    EXPECT_EQ(stored(key), twenty);

    coordinator.saveNow();
    const double saved = stored(key);
    EXPECT_NEAR(saved, 22, kFrame);
    EXPECT_GT(library.entry(key)->duration, 39);
    player.stop();
    flushEvents();
    EXPECT_EQ(player.currentTime(), 0);
    EXPECT_EQ(stored(key), saved);
    coordinator.saveNow(); // nothing loaded: nothing to store
    EXPECT_EQ(stored(key), saved);
}

TEST_F(CoordinatorCore, ResumedStartIsNotOverwrittenWhileTheSeekIsPending)
{
    const QString path = clip({"forty.mkv", 40, 0});
    HistoryEntry entry = localEntry(path, 30, 40);
    library.record(entry);
    coordinator.play(entry);
    EXPECT_EQ(coordinator.lastSaved(), 30);
    EXPECT_EQ(stored(entry.key), 30);
    coordinator.saveNow(); // the start has not landed yet
    EXPECT_EQ(stored(entry.key), 30);
    ASSERT_TRUE(settled());
    EXPECT_NEAR(player.currentTime(), 30, 1.0);
    EXPECT_NEAR(stored(entry.key), 30, 1e-9);
}

TEST_F(CoordinatorCore, EndOfItemStoresZero)
{
    const QString path = clip({"seven.mkv", 7, 0});
    const HistoryEntry entry = localEntry(path);
    bool finished = false;
    QObject::connect(&player, &VideoPlayerManager::finished, [&] { finished = true; });
    coordinator.play(entry);
    ASSERT_TRUE(waitUntil([&] { return stored(entry.key) >= 5; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000));
    flushEvents();
    EXPECT_EQ(stored(entry.key), 0);
    EXPECT_GT(library.entry(entry.key)->duration, 6);
}

TEST_F(CoordinatorCore, ReplayOfCatalogueAndLocalEntries)
{
    HistoryEntry catalogue;
    catalogue.key = "item|film.mp4";
    catalogue.itemID = "item";
    catalogue.title = "Catalogue film";
    catalogue.source = "http://127.0.0.1:9/download/item/film.mp4";
    catalogue.thumbnail = "https://127.0.0.1:9/services/img/item";
    catalogue.position = 42;
    catalogue.duration = 100;
    library.record(catalogue);
    coordinator.play(catalogue);
    EXPECT_EQ(coordinator.nowPlaying(),
              (NowPlaying{"item|film.mp4", "Catalogue film", QUrl("https://127.0.0.1:9/services/img/item")}));
    auto recorded = library.entry("item|film.mp4");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->position, 42);
    EXPECT_EQ(recorded->duration, 100);
    EXPECT_EQ(recorded->source, catalogue.source);
    EXPECT_FALSE(recorded->isLocal);
    EXPECT_EQ(coordinator.lastSaved(), 42);
    EXPECT_EQ(player.currentURL(), QUrl(catalogue.source));
    EXPECT_TRUE(coordinator.subtitles()->tracks().isEmpty());

    HistoryEntry local;
    local.key = "local|a|b.mp4";
    local.itemID = "local";
    local.title = "Local";
    local.source = dir.filePath("a|b.mp4");
    local.isLocal = true;
    coordinator.play(local);
    EXPECT_EQ(coordinator.nowPlaying()->key, "local|a|b.mp4");
    recorded = library.entry("local|a|b.mp4");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->source, local.source);
    EXPECT_TRUE(recorded->isLocal);
    EXPECT_EQ(player.currentURL(), QUrl::fromLocalFile(local.source));
}

TEST_F(CoordinatorCore, AHugeHistoryTitleIsCutForThePlayerAndKeptInTheHistory)
{
    HistoryEntry entry;
    entry.key = "item|film.mp4";
    entry.itemID = "item";
    entry.title = QString(1 << 20, QLatin1Char('y'));
    entry.source = "http://127.0.0.1:9/download/item/film.mp4";
    library.record(entry);
    coordinator.play(entry);
    ASSERT_TRUE(coordinator.nowPlaying());
    EXPECT_EQ(coordinator.nowPlaying()->title, ShownText::cut(entry.title));
    EXPECT_EQ(coordinator.nowPlaying()->title.size(), ShownText::kMaxChars + 1);
    EXPECT_EQ(library.entry("item|film.mp4")->title, entry.title);
}

TEST_F(CoordinatorCore, ReplayTakesOnlyPlayableSchemes)
{
    for (const char *source : {"edl://%3Bfile.mkv", "fd://3", "av://lavfi:testsrc", "memory://x", "ftp://127.0.0.1/x",
                               "not a url", ""}) {
        HistoryEntry e;
        e.key = "x|y";
        e.itemID = "x";
        e.title = "X";
        e.source = source;
        coordinator.play(e);
        EXPECT_FALSE(coordinator.nowPlaying()) << source;
        EXPECT_FALSE(library.entry("x|y")) << source;
        EXPECT_FALSE(player.hasItem()) << source;
    }
}

TEST_F(CoordinatorCore, SeekLandsAtTheRestartAndNoOlderPositionFollowsIt)
{
    const QString path = clip({"forty.mkv", 40, 0});
    const HistoryEntry entry = localEntry(path);
    coordinator.play(entry);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(player.isPlaying());

    QList<double> published;
    QObject::connect(&player, &VideoPlayerManager::currentTimeChanged, &player,
                     [&] { published.append(player.currentTime()); });
    std::optional<double> atLanding;
    QObject::connect(&player, &VideoPlayerManager::isSeekingChanged, &player, [&] {
        if (!player.isSeeking())
            atLanding = player.currentTime();
    });
    // Forwards and backwards, while mpv keeps reporting the place it leaves.
    for (const double target : {30.0, 8.0, 25.0, 12.0}) {
        SCOPED_TRACE(target);
        published.clear();
        atLanding.reset();
        player.seek(target);
        EXPECT_TRUE(player.isSeeking());
        ASSERT_TRUE(waitUntil([&] { return atLanding.has_value(); }));
        EXPECT_NEAR(*atLanding, target, kFrame);
        ASSERT_TRUE(waitUntil([&] { return player.currentTime() > target + 0.6; }));
        for (const double p : std::as_const(published)) {
            EXPECT_GE(p, target - kFrame);
            EXPECT_LT(p, target + 1.5);
        }
        // The saver stored the target and nothing from before the seek.
        EXPECT_NEAR(stored(entry.key), target, kFrame);
    }
}

// Scrubbing sends seeks faster than mpv lands them: mpv lands an earlier one
// while the last waits, and its restart and positions must not pull the time
// back behind the target chosen last.
TEST_F(CoordinatorCore, FastSeeksNeverPublishAnEarlierTargetAfterTheLast)
{
    const QString path = clip({"scrubbed.mkv", 40, 0});
    coordinator.play(localEntry(path));
    ASSERT_TRUE(settled());
    player.toggle();
    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));

    QList<double> published;
    QObject::connect(&player, &VideoPlayerManager::currentTimeChanged, &player,
                     [&] { published.append(player.currentTime()); });
    // Gaps of both kinds between two seeks: this thread busy elsewhere, so
    // that mpv lands a seek and its restart and positions wait in the queue
    // until after the next seek was sent; this thread taking events for a
    // few milliseconds, about one frame, or not at all (mpv merges those).
    const double targets[] = {4, 11, 33, 6, 27, 15, 36, 2, 21, 9, 30, 17};
    struct Gap {
        int ms;
        bool takesEvents;
    };
    const Gap gaps[] = {{0, false}, {150, false}, {5, true}, {150, false}, {40, true}, {16, true}, {60, false}};
    for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < std::size(targets); ++i) {
            published.clear();
            player.seek(targets[i]);
            const Gap gap = gaps[(i + round) % std::size(gaps)];
            if (!gap.takesEvents) {
                QThread::msleep(gap.ms);
                continue;
            }
            QElapsedTimer taking;
            taking.start();
            while (taking.elapsed() < gap.ms)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const double last = targets[std::size(targets) - 1];
        ASSERT_TRUE(waitUntil([&] { return !player.isSeeking(); }));
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        SCOPED_TRACE(round);
        ASSERT_FALSE(published.isEmpty());
        for (const double p : std::as_const(published))
            EXPECT_NEAR(p, last, kFrame);
        EXPECT_NEAR(player.currentTime(), last, kFrame);
    }
}

TEST_F(CoordinatorCore, SubtitlesChangeOnTheFirstFramePastEachCueEdge)
{
    // Back-to-back cues and a gap, each edge between two frames of the 25 fps clip.
    const QByteArray srt = "1\n00:00:01,010 --> 00:00:01,510\none\n\n"
                           "2\n00:00:01,510 --> 00:00:02,030\ntwo\n\n"
                           "3\n00:00:02,030 --> 00:00:02,470\nthree\n\n"
                           "4\n00:00:03,000 --> 00:00:03,250\nfour\n";
    const QList<SubtitleCue> cues = SubtitleManager::parse(QString::fromUtf8(srt));
    ASSERT_EQ(cues.size(), 4);
    QFile file(dir.filePath("cues.srt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(srt);
    file.close();
    const SubtitleTrack track{"cues.srt", QUrl::fromLocalFile(file.fileName())};
    const auto textAt = [&](double t) {
        for (const SubtitleCue &cue : cues)
            if (cue.start <= t && t <= cue.end)
                return cue.text;
        return QString();
    };

    coordinator.startItem("local|six", "local", "Six", QUrl::fromLocalFile(clip({"six.mkv", 6, 0})), std::nullopt,
                          {track});
    SubtitleManager &subtitles = *coordinator.subtitles();
    subtitles.select(track);
    ASSERT_TRUE(waitUntil([&] { return subtitles.cues().size() == 4; }));
    ASSERT_TRUE(settled());
    // From the start again, now that the cues are there.
    player.seek(0);
    ASSERT_TRUE(waitUntil([&] { return !player.isSeeking(); }));

    // mpv's own time at each frame, and the text shown once that frame's
    // time has been handed on (the coordinator's connection runs first).
    struct Tick
    {
        double time;
        QString text;
    };
    QList<Tick> ticks;
    QObject::connect(&player, &VideoPlayerManager::clockTick, &player,
                     [&](double t) { ticks.append({t, subtitles.currentTextOrEmpty()}); });
    ASSERT_TRUE(waitUntil([&] { return !ticks.isEmpty() && ticks.last().time > 3.4; }, 20000));

    // On every frame the text is the one the cues give for mpv's time: a cue
    // appears on the first frame at or past its start and leaves on the first
    // frame past its end, so it is never late by more than the step between
    // two of mpv's reports (one frame, unless mpv coalesced some).
    int edges = 0;
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].text, textAt(ticks[i].time)) << "at " << ticks[i].time;
        if (i > 0 && ticks[i].text != ticks[i - 1].text) {
            ++edges;
            const double step = ticks[i].time - ticks[i - 1].time;
            double edge = 0;
            for (const SubtitleCue &cue : cues)
                for (const double change : {cue.start, std::nextafter(cue.end, 1e9)})
                    if (change > ticks[i - 1].time && change <= ticks[i].time)
                        edge = change;
            EXPECT_GE(ticks[i].time - edge, 0) << ticks[i].text.toStdString();
            EXPECT_LE(ticks[i].time - edge, std::max(kFrame, step)) << ticks[i].text.toStdString();
        }
    }
    EXPECT_EQ(edges, 6); // one, two, three, off, four, off
}

TEST(CoordinatorReplay, MagnetEntryStartsTheStreamWithoutAsking)
{
    FlowRig rig;
    rig.sessionWith({});
    HistoryEntry e;
    e.key = hash40() + "|Film/movie.mkv";
    e.itemID = hash40();
    e.title = "Film";
    e.source = magnetFor(hash40()).toString();
    rig.coordinator.play(e);
    flushEvents();
    ASSERT_TRUE(rig.coordinator.lastRequest());
    EXPECT_EQ(rig.coordinator.lastRequest()->infoHash, hash40());
    EXPECT_EQ(rig.coordinator.lastRequest()->magnet, magnetFor(hash40()));
    EXPECT_TRUE(rig.coordinator.lastRequest()->sources.isEmpty());
    EXPECT_EQ(rig.coordinator.nowPlaying()->key, "pending|" + hash40());
    EXPECT_FALSE(rig.coordinator.player()->hasItem());
    EXPECT_EQ(rig.backend->acquired, 1);
}
