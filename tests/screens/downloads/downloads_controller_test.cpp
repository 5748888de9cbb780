#include "screens/downloads/downloads_controller.h"

#include "playback/flow_fixtures.h"
#include "playback/player_texts.h"
#include "playback/player_actions.h"
#include "storage/cache_manager.h"
#include "storage/download_manager.h"
#include "storage/fmt.h"
#include "support/signal_count.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

DownloadTask task(DownloadTask::State::Kind kind, qint64 received, qint64 expected, const QString &message = {})
{
    DownloadTask t;
    t.id = QUuid::createUuid();
    t.dest = QUrl::fromLocalFile(QStringLiteral("/home/me/Films/Night.mp4"));
    t.received = received;
    t.expected = expected;
    t.state = {kind, message};
    return t;
}

} // namespace

TEST(DownloadCardTest, StatusLinesAndProgress)
{
    using S = DownloadTask::State;
    struct Case {
        DownloadTask task;
        QString status;
        double progress;
    };
    const Case cases[] = {
        {task(S::downloading, 500'000, 1'000'000), Fmt::bytes(500'000) + " of " + Fmt::bytes(1'000'000), 0.5},
        {task(S::paused, 500'000, 1'000'000), Fmt::bytes(500'000) + " of " + Fmt::bytes(1'000'000) + " · paused", 0.5},
        // No size reported: an empty bar and a dash.
        {task(S::downloading, 4'000, 0), Fmt::bytes(4'000) + " of —", 0},
        // More than promised: a full bar, never more.
        {task(S::downloading, 3'000, 2'000), Fmt::bytes(3'000) + " of " + Fmt::bytes(2'000), 1},
        {task(S::finished, 10, 10), "Saved to /home/me/Films", 1},
        {task(S::failed, 0, 10, "The server went away."), "Failed: The server went away.", 0},
    };
    DownloadTaskListModel model;
    for (const Case &c : cases) {
        model.setTasks({c.task});
        EXPECT_EQ(model.data(model.index(0), DownloadTaskListModel::StatusTextRole).toString(), c.status);
        EXPECT_DOUBLE_EQ(model.data(model.index(0), DownloadTaskListModel::ProgressRole).toDouble(), c.progress)
            << c.status.toStdString();
        EXPECT_EQ(model.data(model.index(0), DownloadTaskListModel::FileNameRole).toString(), "Night.mp4");
    }
}

TEST(SessionCardTest, FiguresLineCutsRatesToWholeBytes)
{
    TorrentEngine::Entry entry;
    entry.id = hash40();
    entry.title = QStringLiteral("Film");
    entry.streaming = true;
    entry.snap.peers = 3;
    entry.snap.downRate = 1234.9;
    entry.snap.upRate = 999.99;
    entry.snap.uploaded = 2'500'000;
    EXPECT_EQ(PlayerTexts::rate(1234.9), Fmt::bytes(1234));
    EXPECT_EQ(SessionListModel::figuresText(entry), "Streaming · 3 peers · ↓ " + Fmt::bytes(1234) + "/s · ↑ "
                                                        + Fmt::bytes(999) + "/s · uploaded " + Fmt::bytes(2'500'000));
    entry.streaming = false;
    entry.snap.peers = 1;
    entry.snap.downRate = 0;
    EXPECT_TRUE(SessionListModel::figuresText(entry).startsWith("Seeding · 1 peers · ↓ " + Fmt::bytes(0) + "/s"));
}

namespace {

// Stops sessions as the engine would, writing down what playback looked
// like at that moment.
struct StopRecorder {
    PlaybackCoordinator *playback;
    QStringList events;

    void watch()
    {
        QObject::connect(playback, &PlaybackCoordinator::nowPlayingChanged, [this] {
            if (!playback->nowPlaying())
                events.append(QStringLiteral("nothing playing"));
        });
        QObject::connect(playback, &PlaybackCoordinator::streamChanged, [this] {
            if (!playback->stream())
                events.append(QStringLiteral("stream ended"));
        });
    }
    std::function<void(const QString &)> stopper()
    {
        return [this](const QString &key) {
            events.append(QStringLiteral("stop ") + key.left(4)
                          + (playback->activeSession() ? QStringLiteral(" while streaming") : QString()));
        };
    }
};

} // namespace

TEST(DownloadsStopTest, ThePlayedSessionsPlaybackIsTornDownBeforeItStops)
{
    FlowRig rig;
    rig.sessionWith({});  // waits for its metadata
    rig.coordinator.playFromSearchResult(magnetResult(hash40('a')));
    ASSERT_TRUE(waitUntil([&] { return rig.coordinator.activeSession() != nullptr; }));
    ASSERT_TRUE(rig.coordinator.nowPlaying());
    rig.coordinator.subtitles()->reset({SubtitleTrack{QStringLiteral("a.srt"), QUrl::fromLocalFile("/tmp/a.srt")}});

    DownloadsController controller(nullptr, nullptr, nullptr, &rig.coordinator);
    StopRecorder recorder{&rig.coordinator, {}};
    recorder.watch();
    controller.setSessionStopper(recorder.stopper());

    // Another session: the stream and the player are left alone.
    controller.stopSession(hash40('b'));
    EXPECT_EQ(recorder.events, QStringList{"stop bbbb while streaming"});
    EXPECT_TRUE(rig.coordinator.nowPlaying());

    recorder.events.clear();
    controller.stopSession(hash40('a'));
    EXPECT_EQ(recorder.events, (QStringList{"stream ended", "nothing playing", "stop aaaa"}));
    EXPECT_FALSE(rig.coordinator.activeSession());
    EXPECT_FALSE(rig.coordinator.stream());
    EXPECT_FALSE(rig.coordinator.nowPlaying());
    EXPECT_TRUE(rig.coordinator.subtitles()->tracks().isEmpty());
    EXPECT_EQ(rig.backend->released, 1);
}

TEST(DownloadsControllerTest, TaskControlsByIdTextAndPlayOfAFinishedDownload)
{
    TestHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QByteArray body(200'000, 'v');
    server.setRoute(QStringLiteral("/film.mp4"), TestHttpServer::bytesReply(body, "video/mp4"));

    QTemporaryDir dir;
    SettingsStore settings;
    settings.setDownloadsPath(dir.filePath(QStringLiteral("Downloads")));
    settings.setCachePath(dir.filePath(QStringLiteral("Cache")));
    LibraryStore library(dir.filePath(QStringLiteral("history.json")));
    DownloadManager downloads(&settings);
    CacheManager cache(&settings);
    PlaybackCoordinator playback(&library, VideoPlayerManager::Output::Headless);
    DownloadsController controller(&downloads, &cache, nullptr, &playback);

    // Texts that name no task change nothing.
    for (const QString &bad : {QString(), QStringLiteral("nonsense"), QUuid::createUuid().toString()}) {
        controller.pause(bad);
        controller.resume(bad);
        controller.cancel(bad);
        controller.play(bad);
    }
    EXPECT_FALSE(playback.nowPlaying());

    ASSERT_FALSE(downloads.start(QStringLiteral("Film"), server.url(QStringLiteral("/film.mp4")), body.size()));
    ASSERT_EQ(controller.tasksModel()->count(), 1);
    const QString id = controller.tasksModel()->data(controller.tasksModel()->index(0), DownloadTaskListModel::IdRole).toString();
    ASSERT_TRUE(waitUntil([&] { return downloads.tasks().first().state.kind == DownloadTask::State::finished; }));

    // Play plays the finished download once a rescan lists it (the manager
    // rescans when a download completes).
    varmel::test::SignalCount shown(&controller, &DownloadsController::playerRequested);
    ASSERT_TRUE(waitUntil([&] { return downloads.saved().size() == 1; }));
    controller.play(id);
    EXPECT_EQ(shown.count(), 1);
    ASSERT_TRUE(playback.nowPlaying());
    EXPECT_EQ(playback.nowPlaying()->key, QStringLiteral("local|film.mp4"));
    PlayerActions::stopPlayback(&playback);

    // A finished download whose file a rescan no longer lists plays nothing.
    const QString film = QDir(settings.downloadsPath()).filePath(QStringLiteral("film.mp4"));
    const QString away = dir.filePath(QStringLiteral("film.mp4.away"));
    ASSERT_TRUE(QFile::rename(film, away));
    downloads.refreshSaved();
    ASSERT_TRUE(waitUntil([&] { return downloads.saved().isEmpty(); }));
    controller.play(id);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_FALSE(playback.nowPlaying());
    ASSERT_TRUE(QFile::rename(away, film));

    // Cancel removes the card; the file stays.
    controller.cancel(id);
    EXPECT_EQ(controller.tasksModel()->count(), 0);
    EXPECT_TRUE(QFile::exists(QDir(settings.downloadsPath()).filePath(QStringLiteral("film.mp4"))));
    EXPECT_TRUE(controller.storageText().startsWith(QStringLiteral("Free space: ")));
    EXPECT_TRUE(controller.storageText().contains(QStringLiteral(" · Cache: ")));
}
