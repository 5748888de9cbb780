// The player against real libmpv (no picture, no sound) with clips made by
// ffmpeg, from disk and over HTTP on 127.0.0.1.

#include "playback/video_player_manager.h"
#include "playback/clip_test.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <mpv/client.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr double kFrame = 1.0 / 25;  // the clips' frame length
constexpr double kTimestampStep = 0.001;  // Matroska stores milliseconds
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double mpvDouble(VideoPlayerManager &player, const char *name)
{
    double v = kNaN;
    mpv_get_property(player.handle(), name, MPV_FORMAT_DOUBLE, &v);
    return v;
}

QString mpvString(VideoPlayerManager &player, const char *name)
{
    char *s = mpv_get_property_string(player.handle(), name);
    const QString out = QString::fromUtf8(s ? s : "");
    mpv_free(s);
    return out;
}

class PlayerTest : public ClipTest {
protected:
    static QString plainClip() { return clip({QStringLiteral("plain.mkv")}); }

    // Playing and past the start: the position reports are real.
    bool waitPlaying(VideoPlayerManager &p)
    {
        return waitUntil([&] { return p.isPlaying() && !p.isStartPending() && p.duration() > 0; });
    }

    VideoPlayerManager player{nullptr, VideoPlayerManager::Output::Headless};
};

} // namespace

TEST(PlayerAspectTest, ModeTexts)
{
    using M = VideoPlayerManager::AspectMode;
    EXPECT_EQ(VideoPlayerManager::aspectModeFromText(QStringLiteral("Fill")), M::Fill);
    EXPECT_EQ(VideoPlayerManager::aspectModeFromText(QStringLiteral("fit")), std::nullopt);
    EXPECT_EQ(VideoPlayerManager::aspectModeFromText(QStringLiteral("Stretch ")), std::nullopt);
    EXPECT_EQ(VideoPlayerManager::aspectNames(), (QStringList{"Fit", "Fill", "Stretch"}));
    EXPECT_EQ(VideoPlayerManager::gravityOf(M::Fit), VideoPlayerManager::VideoGravity::ResizeAspect);
    EXPECT_EQ(VideoPlayerManager::gravityOf(M::Fill), VideoPlayerManager::VideoGravity::ResizeAspectFill);
    EXPECT_EQ(VideoPlayerManager::gravityOf(M::Stretch), VideoPlayerManager::VideoGravity::Resize);
}

// ---- against libmpv ----------------------------------------------------------

TEST_F(PlayerTest, StartPositionLandsWithinOneFrame)
{
    // Nearly frozen playback (no audio clock to keep up with), so a busy
    // machine cannot move the position on between the landing and the check.
    player.setRate(float(PlayerMath::kMinRate));
    player.load(QUrl::fromLocalFile(clip({QStringLiteral("silent.mkv"), 20, 0})), 12.5);
    // The resume position shows at once.
    EXPECT_EQ(player.currentTime(), 12.5);
    EXPECT_TRUE(player.isStartPending());
    ASSERT_TRUE(waitPlaying(player));
    EXPECT_NEAR(player.currentTime(), 12.5, kFrame + kTimestampStep);
    EXPECT_NEAR(player.duration(), 20.0, 0.1);
}

TEST_F(PlayerTest, NoPositionBeforeTheStartHasLanded)
{
    // The position saver must never see the 0 of a file that is still
    // seeking to its resume point: every report is the start, then after it.
    QList<double> reports;
    QObject::connect(&player, &VideoPlayerManager::currentTimeChanged, [&] { reports.append(player.currentTime()); });
    player.load(QUrl::fromLocalFile(plainClip()), 12.5);
    ASSERT_TRUE(waitPlaying(player));
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() >= 13.0; }));
    for (double t : reports)
        EXPECT_GE(t, 12.5 - kFrame);
}

TEST_F(PlayerTest, SeekWhileLoadingIsKept)
{
    player.setRate(float(PlayerMath::kMinRate));
    player.load(QUrl::fromLocalFile(plainClip()), 0);
    player.seek(8.0);
    EXPECT_EQ(player.currentTime(), 8.0);
    ASSERT_TRUE(waitPlaying(player));
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() >= 8.0 - kFrame && !player.isStartPending(); }));
    EXPECT_NEAR(mpvDouble(player, "time-pos"), 8.0, kFrame + kTimestampStep);
}

TEST_F(PlayerTest, StartOfOneSecondPlaysFromTheBeginning)
{
    player.setRate(float(PlayerMath::kMinRate));
    player.load(QUrl::fromLocalFile(plainClip()), 1.0);
    ASSERT_TRUE(waitPlaying(player));
    EXPECT_LT(player.currentTime(), 1.0);
}

TEST_F(PlayerTest, TimeIsReportedEveryHalfSecondOfPlayback)
{
    QList<double> reports;
    player.load(QUrl::fromLocalFile(plainClip()), 0);
    ASSERT_TRUE(waitPlaying(player));
    QObject::connect(&player, &VideoPlayerManager::currentTimeChanged, [&] { reports.append(player.currentTime()); });
    ASSERT_TRUE(waitUntil([&] { return reports.size() >= 6; }));
    // One report per half second of playback: each in the next interval, and
    // (mpv's property updates can be coalesced on a busy machine) none skipped
    // but for one at most.
    int skipped = 0;
    for (qsizetype i = 1; i < reports.size(); ++i) {
        const auto interval = [](double t) { return std::floor(t / PlayerMath::kTimeReportInterval); };
        const double step = interval(reports[i]) - interval(reports[i - 1]);
        EXPECT_GE(step, 1) << reports[i - 1] << " then " << reports[i];
        skipped += int(step) - 1;
    }
    EXPECT_LE(skipped, 1);
}

TEST_F(PlayerTest, TwoAudioTracksOverHttpAndSwitching)
{
    TestHttpServer server;
    server.setRoute("/two.mkv", TestHttpServer::fileReply(clip({QStringLiteral("two.mkv"), 20, 2}), "video/x-matroska"));
    player.load(server.url("/two.mkv"), 0);
    ASSERT_TRUE(waitUntil([&] { return player.audioOptions().size() == 2; }));
    const QList<AudioOption> options = player.audioOptions();
    EXPECT_EQ(options[0].language, "eng");
    EXPECT_EQ(options[0].title, "Main");
    EXPECT_EQ(options[1].language, "deu");
    EXPECT_EQ(player.audioOptionsModel()->rowCount(), 2);
    EXPECT_EQ(player.selectedAudio(), 0);

    player.selectAudio(1);
    EXPECT_EQ(player.selectedAudio(), 1);
    ASSERT_TRUE(waitUntil([&] { return mpvString(player, "aid") == QString::number(options[1].trackId); }));
    EXPECT_TRUE(player.audioOptionsModel()->data(player.audioOptionsModel()->index(1), AudioOptionsModel::SelectedRole).toBool());

    // Rows that were not offered change nothing.
    player.selectAudio(2);
    player.selectAudio(-1);
    EXPECT_EQ(player.selectedAudio(), 1);
}

TEST_F(PlayerTest, SeekInsideMatroskaOverHttp)
{
    TestHttpServer server;
    server.setRoute("/plain.mkv", TestHttpServer::fileReply(plainClip(), "video/x-matroska"));
    player.load(server.url("/plain.mkv"), 0);
    ASSERT_TRUE(waitPlaying(player));
    // mpv reads ahead of the playhead, and says how far.
    EXPECT_TRUE(waitUntil([&] { return player.bufferedTo() > player.currentTime(); }));
    player.seek(15.0);
    EXPECT_EQ(player.currentTime(), 15.0);
    ASSERT_TRUE(waitUntil([&] { return !player.isStartPending() && std::abs(mpvDouble(player, "time-pos") - 15.0) < 1.0; }));
    EXPECT_NEAR(mpvDouble(player, "time-pos"), 15.0, 0.6);

    // Beyond the end goes to the end; before the start goes to 0.
    player.seek(500);
    EXPECT_NEAR(player.currentTime(), 20.0, 0.1);
    player.seek(-5);
    EXPECT_EQ(player.currentTime(), 0.0);
}

TEST_F(PlayerTest, RateWhilePausedWaitsForToggle)
{
    player.load(QUrl::fromLocalFile(plainClip()), 0);
    ASSERT_TRUE(waitPlaying(player));
    player.toggle();
    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));

    player.setRate(1.5f);
    EXPECT_FLOAT_EQ(player.rate(), 1.5f);
    // A paused player stays paused.
    EXPECT_FALSE(waitUntil([&] { return player.isPlaying(); }, 500));
    player.toggle();
    ASSERT_TRUE(waitUntil([&] { return player.isPlaying(); }));
    EXPECT_DOUBLE_EQ(mpvDouble(player, "speed"), 1.5);

    // Rates that are no speed are refused.
    player.setRate(std::numeric_limits<float>::quiet_NaN());
    player.setRate(0);
    player.setRate(-2);
    EXPECT_FLOAT_EQ(player.rate(), 1.5f);
}

TEST_F(PlayerTest, EndOfItemIsAnnounced)
{
    int finished = 0;
    QObject::connect(&player, &VideoPlayerManager::finished, [&] { ++finished; });
    player.load(QUrl::fromLocalFile(clip({QStringLiteral("short.mkv"), 1.5})), 0);
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(player.error().isEmpty());
    EXPECT_NEAR(player.currentTime(), 1.5, 0.1);
}

TEST_F(PlayerTest, UndecodableVideoFailsForTheFallback)
{
    player.load(QUrl::fromLocalFile(clip({QStringLiteral("undecodable.mkv"), 5, 1, 25, true})), 0);
    ASSERT_TRUE(waitUntil([&] { return !player.error().isEmpty(); }));
    EXPECT_EQ(player.failureKind(), VideoPlayerManager::Undecodable);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.isBuffering());
    // The address stays for a retry.
    EXPECT_TRUE(player.hasItem());
}

TEST_F(PlayerTest, MissingFileOverHttpGivesItsStatus)
{
    TestHttpServer server;
    player.load(server.url("/missing.mkv"), 0);
    ASSERT_TRUE(waitUntil([&] { return !player.error().isEmpty(); }));
    EXPECT_EQ(player.failureKind(), VideoPlayerManager::OpenFailed);
    EXPECT_TRUE(player.error().contains(QStringLiteral("404"))) << player.error().toStdString();

    // A new load clears the failure.
    player.load(QUrl::fromLocalFile(plainClip()), 0);
    EXPECT_TRUE(player.error().isEmpty());
    EXPECT_EQ(player.failureKind(), VideoPlayerManager::NoFailure);
    EXPECT_TRUE(waitPlaying(player));
}

TEST_F(PlayerTest, OtherSchemesNeverReachMpv)
{
    player.load(QUrl(QStringLiteral("edl://%5%/etc/passwd")), 0);
    EXPECT_EQ(player.failureKind(), VideoPlayerManager::Rejected);
    EXPECT_FALSE(player.error().isEmpty());
    EXPECT_FALSE(player.hasItem());
    EXPECT_FALSE(waitUntil([&] { return !mpvString(player, "path").isEmpty(); }, 500));
}

TEST_F(PlayerTest, StopKeepsTheUsersChoices)
{
    player.load(QUrl::fromLocalFile(plainClip()), 0);
    ASSERT_TRUE(waitPlaying(player));
    player.setRate(1.25f);
    player.setVolume(0.4f);
    player.setMuted(true);
    player.setAspect(VideoPlayerManager::AspectMode::Stretch);
    player.stop();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.isBuffering());
    EXPECT_EQ(player.currentTime(), 0.0);
    EXPECT_EQ(player.duration(), 0.0);
    EXPECT_FALSE(player.hasItem());
    EXPECT_FLOAT_EQ(player.rate(), 1.25f);
    EXPECT_FLOAT_EQ(player.volume(), 0.4f);
    EXPECT_TRUE(player.isMuted());
    EXPECT_EQ(player.aspect(), VideoPlayerManager::AspectMode::Stretch);
    // Nothing of the dropped item comes back.
    EXPECT_FALSE(waitUntil([&] { return player.currentTime() != 0 || player.isPlaying(); }, 700));
}

TEST_F(PlayerTest, VolumeStepsReachMpvAndUnmute)
{
    player.setMuted(true);
    player.setVolume(0);
    player.adjustVolume(0.1f);
    EXPECT_FLOAT_EQ(player.volume(), 0.1f);
    EXPECT_FALSE(player.isMuted());
    EXPECT_TRUE(waitUntil([&] { return std::abs(mpvDouble(player, "volume") - 10.0) < 0.01; }));

    player.setMuted(true);
    player.setVolume(0.05f);
    player.adjustVolume(-0.1f);
    EXPECT_FLOAT_EQ(player.volume(), 0.0f);
    EXPECT_TRUE(player.isMuted());
    EXPECT_TRUE(waitUntil([&] { return mpvString(player, "mute") == "yes"; }));
}

// A player for the window starts mpv only when asked or at its first file;
// what was set before reaches mpv when it starts.
TEST_F(PlayerTest, AWindowPlayerStartsMpvAtItsFirstFile)
{
    VideoPlayerManager late{nullptr, VideoPlayerManager::Output::Screen};
    int starts = 0;
    QObject::connect(&late, &VideoPlayerManager::mpvStarted, &late, [&] { ++starts; });
    EXPECT_FALSE(late.isMpvStarted());
    EXPECT_EQ(late.handle(), nullptr);
    // Nothing to act on yet: each is kept or ignored, none reaches a core.
    late.setVolume(0.3f);
    late.setMuted(true);
    late.setRate(1.5f);
    late.toggle();
    late.seek(4);
    late.selectAudio(0);
    late.stop();
    EXPECT_FALSE(late.isMpvStarted());
    EXPECT_FALSE(late.isPlaying());

    late.load(QUrl::fromLocalFile(plainClip()));
    ASSERT_TRUE(late.isMpvStarted());
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(waitPlaying(late));
    EXPECT_NEAR(mpvDouble(late, "volume"), 30.0, 0.01);
    EXPECT_EQ(mpvString(late, "mute"), "yes");
    EXPECT_NEAR(mpvDouble(late, "speed"), 1.5, 0.01);
    EXPECT_TRUE(late.error().isEmpty()) << late.error().toStdString();
    // A start asked for afterwards changes nothing.
    late.startInBackground();
    EXPECT_TRUE(late.start());
    EXPECT_EQ(starts, 1);
}

// mpv reports an observed property only when its value differs from the
// last one it reported, and it can miss the moment between two files: a file
// as long as the one before, with the same tracks, must still publish them,
// though load() and stop() reset them. (Without the read on load, one run in
// six failed on a loaded machine; none unloaded.)
TEST_F(PlayerTest, TheSameFileAgainPublishesItsDurationAndTracks)
{
    const QUrl url = QUrl::fromLocalFile(clip({QStringLiteral("two.mkv"), 20, 2}));
    for (int round = 0; round < 12; ++round) {
        const bool stopFirst = round % 2 == 1;
        if (stopFirst)
            player.stop();
        player.load(url, 0);
        ASSERT_TRUE(waitPlaying(player)) << "round " << round << (stopFirst ? " after stop" : " replacing")
                                         << ": playing " << player.isPlaying() << ", duration " << player.duration();
        ASSERT_TRUE(waitUntil([&] { return player.audioOptions().size() == 2; })) << "round " << round;
    }
}

// The size the picture is shown at, from mpv: the pixel aspect and the
// rotation a file records are applied, as the screen shows the picture.
TEST_F(PlayerTest, PictureSizeIsTheShownOne)
{
    struct Case {
        ClipSpec clip;
        QSizeF shown;
    } cases[] = {
        {{.name = QStringLiteral("square.mkv"), .seconds = 4, .audioTracks = 0}, {320, 240}},
        {{.name = QStringLiteral("wide.mkv"), .seconds = 4, .audioTracks = 0, .aspect = QStringLiteral("16:9")},
         {426, 240}},
        {{.name = QStringLiteral("turned.mp4"), .seconds = 4, .audioTracks = 0, .rotation = 90}, {240, 320}},
    };
    EXPECT_TRUE(player.pictureSize().isEmpty());
    for (const Case &c : cases) {
        player.load(QUrl::fromLocalFile(clip(c.clip)), 0);
        ASSERT_TRUE(waitPlaying(player)) << c.clip.name.toStdString();
        EXPECT_TRUE(waitUntil([&] { return player.pictureSize() == c.shown; }))
            << c.clip.name.toStdString() << ": " << player.pictureSize().width() << "x"
            << player.pictureSize().height();
    }
}
