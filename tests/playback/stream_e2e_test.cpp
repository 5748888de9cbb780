// A search result becomes a playing video with real software on 127.0.0.1:
// python3-libtorrent or aria2c seeds an ffmpeg-made film torrent (the film, a
// "Sample" and an .en.srt), the magnet link's x.pe names the seeder, and
// libmpv (no picture, no sound) plays the engine's loopback address.

#include "engine/local_stream_server.h"
#include "engine/torrent_engine.h"
#include "playback/playback_coordinator.h"
#include "playback/subtitle_manager.h"
#include "playback/test_clips.h"
#include "storage/cache_manager.h"
#include "storage/settings_store.h"
#include "support/processes.h"
#include "support/required_tools.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr int kStreamWaitMs = 90000;

QString libtorrentPeerScript()
{
    return QStringLiteral(VARMEL_SOURCE_DIR "/tests/engine/scripts/lt_peer.py");
}

enum class Seeder { libtorrent, aria2 };

class StreamEndToEnd : public ::testing::TestWithParam<Seeder>
{
protected:
    void SetUp() override
    {
        VARMEL_NEED_TOOLS("ffmpeg", "transmission-create");
        if (GetParam() == Seeder::libtorrent)
            VARMEL_NEED(haveLibtorrentPython(), "python3-libtorrent");
        if (GetParam() == Seeder::aria2)
            VARMEL_NEED_TOOLS("aria2c");

        const QString film = dir.filePath("seed/Film");
        QDir().mkpath(film + "/Sample");
        ASSERT_TRUE(QFile::copy(clips.path({"movie.mkv", 12, 1}), film + "/movie.mkv"));
        ASSERT_TRUE(QFile::copy(clips.path({"sample.mkv", 2, 0}), film + "/Sample/sample.mkv"));
        QFile srt(film + "/movie.en.srt");
        ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
        srt.write("1\n00:00:00,000 --> 00:00:30,000\nHello from the swarm.\n");
        srt.close();
        torrent = dir.filePath("film.torrent");
        ASSERT_TRUE(runTool("transmission-create", {"-o", torrent, "-s", "64", film}).ok());
        QFile t(torrent);
        ASSERT_TRUE(t.open(QIODevice::ReadOnly));
        const auto parsed = TorrentMeta::parseTorrentFile(t.readAll());
        ASSERT_TRUE(parsed);
        hex = QString::fromLatin1(parsed->hash.toHex());

        port = freeLoopbackPort();
        if (GetParam() == Seeder::libtorrent) {
            seeder = std::make_unique<ChildProcess>(
                kDebianPython, QStringList{libtorrentPeerScript(), "seed", torrent, dir.filePath("seed"),
                                           QString::number(port)});
            ASSERT_TRUE(seeder->waitForLine("LISTENING", 30000)) << seeder->output().toStdString();
        } else {
            seeder = std::make_unique<ChildProcess>(
                "aria2c", QStringList{"--seed-ratio=0.0", "--bt-seed-unverified=true", "--enable-dht=false",
                                      "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                                      "--disable-ipv6=true", "--interface=127.0.0.1",
                                      "--listen-port=" + QString::number(port), "--dir=" + dir.filePath("seed"),
                                      "--summary-interval=0", "--console-log-level=error", torrent});
            ASSERT_TRUE(seeder->started());
            ASSERT_TRUE(waitForListener(port, seeder->pid(), 30000));
        }

        settings.setCachePath(dir.filePath("cache"));
        coordinator.setEngine(&engine);
        coordinator.setSettings(&settings);
        QObject::connect(&coordinator, &PlaybackCoordinator::streamChanged, [this] {
            if (const auto &s = coordinator.stream(); s && (stages.isEmpty() || stages.last() != s->stage)) {
                stages.append(s->stage);
                if (s->stage == StreamStage::playing)
                    playerStartedWhenPlaying = !coordinator.player()->isStartPending() && coordinator.player()->hasItem();
            }
        });
    }

    void TearDown() override
    {
        coordinator.endStream();
        coordinator.player()->stop();
        if (!hex.isEmpty())
            engine.stop(hex);
    }

    TorrentResult result() const
    {
        TorrentResult r;
        r.id = "e2e";
        r.title = "Film";
        r.seeders = 1;
        r.magnet = QUrl("magnet:?xt=urn:btih:" + hex + "&dn=Film&x.pe=127.0.0.1:" + QString::number(port));
        return r;
    }

    TestClips clips;
    QTemporaryDir dir;
    QString torrent;
    QString hex;
    quint16 port = 0;
    std::unique_ptr<ChildProcess> seeder;
    SettingsStore settings;
    CacheManager cache{&settings};
    LocalStreamServer server;
    TorrentEngine engine{&settings, &cache, &server};
    LibraryStore library{dir.filePath("history.json")};
    PlaybackCoordinator coordinator{&library, VideoPlayerManager::Output::Headless};
    QList<StreamStage> stages;
    bool playerStartedWhenPlaying = false;
};

} // namespace

TEST_P(StreamEndToEnd, MagnetWithPeerPlaysExtractsSubtitlesAndSavesHistory)
{
    int presented = 0;
    coordinator.setPresentPlayer([&] { ++presented; });
    coordinator.playFromSearchResult(result());

    VideoPlayerManager &player = *coordinator.player();
    ASSERT_TRUE(waitUntil([&] { return coordinator.stream() && coordinator.stream()->stage == StreamStage::playing; },
                          kStreamWaitMs))
        << (coordinator.stream() && coordinator.stream()->failure
                ? coordinator.stream()->failure->message().toStdString()
                : std::string("no failure"));
    EXPECT_EQ(stages.first(), StreamStage::connecting);
    EXPECT_EQ(stages.last(), StreamStage::playing);
    EXPECT_TRUE(std::is_sorted(stages.cbegin(), stages.cend()));
    EXPECT_TRUE(stages.contains(StreamStage::buffering));
    // "Playing" is the player's word: its first frame is there.
    EXPECT_TRUE(playerStartedWhenPlaying);
    EXPECT_EQ(coordinator.rowState("e2e"), RowState::makePlaying());
    EXPECT_EQ(presented, 2);

    const QString key = hex + "|Film/movie.mkv";
    EXPECT_EQ(coordinator.nowPlaying()->key, key);
    ASSERT_TRUE(library.entry(key));
    EXPECT_EQ(library.entry(key)->source, result().magnet->toString(QUrl::FullyEncoded));
    ASSERT_TRUE(coordinator.activeStreamURL());
    EXPECT_EQ(coordinator.activeStreamURL()->host(), "127.0.0.1");

    // The built-in player plays the loopback address and time moves on.
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() > 1.5; }, kStreamWaitMs)) << player.error().toStdString();
    EXPECT_TRUE(player.error().isEmpty());

    // The subtitle file arrives whole, is written under "subs" and selected.
    ASSERT_TRUE(waitUntil([&] { return coordinator.subtitles()->selected().has_value(); }, kStreamWaitMs));
    const QString subs = engine.sessionFolder(hex) + "/subs/movie.en.srt";
    EXPECT_EQ(coordinator.subtitles()->selected()->name, "movie.en.srt");
    EXPECT_EQ(coordinator.subtitles()->selected()->url, QUrl::fromLocalFile(subs));
    QFile extracted(subs);
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_TRUE(extracted.readAll().contains("Hello from the swarm."));
    EXPECT_GT(coordinator.stream()->peers, 0);

    // Ending the stream gives the session back.
    coordinator.endStream();
    EXPECT_FALSE(coordinator.stream());
    EXPECT_FALSE(coordinator.activeSession());
    EXPECT_TRUE(coordinator.rowState("e2e").idle());
}

INSTANTIATE_TEST_SUITE_P(Seeders, StreamEndToEnd, ::testing::Values(Seeder::libtorrent, Seeder::aria2),
                         [](const auto &info) {
                             return std::string(info.param == Seeder::libtorrent ? "libtorrent" : "aria2");
                         });
