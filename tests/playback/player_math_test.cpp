// The player's pure arithmetic and the names of its audio options, as
// tables.

#include "playback/audio_options_model.h"
#include "playback/player_math.h"
#include "playback/position_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace varmel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(PlayerMathTest, SeekTarget)
{
    struct Case {
        double requested, duration;
        std::optional<double> expected;
    } cases[] = {
        {-5, 60, 0.0},       {30, 60, 30.0},     {90, 60, 60.0},  {90, 0, 90.0},
        {kNaN, 60, 0.0},     {-kInf, 60, 0.0},   {kInf, 60, 60.0}, {kInf, 0, std::nullopt},
        {12, kNaN, 12.0},    {12, kInf, 12.0},   {0, 0, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlayerMath::seekTarget(c.requested, c.duration), c.expected)
            << c.requested << " in " << c.duration;
}

TEST(PlayerMathTest, StartSeekOnlyPastOneSecond)
{
    EXPECT_EQ(PlayerMath::startSeek(1.0), std::nullopt);
    EXPECT_EQ(PlayerMath::startSeek(0), std::nullopt);
    EXPECT_EQ(PlayerMath::startSeek(-3), std::nullopt);
    EXPECT_EQ(PlayerMath::startSeek(kNaN), std::nullopt);
    EXPECT_EQ(PlayerMath::startSeek(kInf), std::nullopt);
    EXPECT_EQ(PlayerMath::startSeek(1.5), 1.5);
}

TEST(PlayerMathTest, SteppedVolume)
{
    struct Case {
        float volume, delta, expected;
    } cases[] = {{0.95f, 0.1f, 1.0f}, {0.0f, 0.1f, 0.1f}, {0.05f, -0.1f, 0.0f}, {0.5f, 0.0f, 0.5f}};
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(PlayerMath::steppedVolume(c.volume, c.delta), c.expected) << c.volume << " + " << c.delta;
    EXPECT_FLOAT_EQ(PlayerMath::steppedVolume(0.4f, std::numeric_limits<float>::quiet_NaN()), 0.4f);
    EXPECT_EQ(PlayerMath::mpvVolume(std::numeric_limits<float>::quiet_NaN()), 0.0);
    EXPECT_EQ(PlayerMath::mpvVolume(1.7f), 100.0);
    EXPECT_EQ(PlayerMath::mpvVolume(-1.0f), 0.0);
}

TEST(PlayerMathTest, SpeedsMpvAccepts)
{
    EXPECT_GE(PlayerMath::mpvSpeed(0.01f), 0.01);
    EXPECT_EQ(PlayerMath::mpvSpeed(1.5f), 1.5);
    EXPECT_EQ(PlayerMath::mpvSpeed(1000.0f), 100.0);
    EXPECT_EQ(PlayerMath::mpvSpeed(std::numeric_limits<float>::infinity()), 1.0);
}

TEST(PlayerMathTest, ReportBoundaries)
{
    EXPECT_FALSE(PlayerMath::crossesReportBoundary(0.5, 0.96));
    EXPECT_TRUE(PlayerMath::crossesReportBoundary(0.96, 1.0));
    EXPECT_TRUE(PlayerMath::crossesReportBoundary(10.0, 2.0));
    EXPECT_TRUE(PlayerMath::crossesReportBoundary(kNaN, 2.0));
}

TEST(PlayerMathTest, NoProxyGetsTheLoopbackNames)
{
    EXPECT_EQ(PlayerMath::noProxyWithLoopback(""), "127.0.0.1,localhost");
    EXPECT_EQ(PlayerMath::noProxyWithLoopback("example.org"), "example.org,127.0.0.1,localhost");
    EXPECT_EQ(PlayerMath::noProxyWithLoopback("localhost, 127.0.0.1"), "localhost,127.0.0.1");
}

TEST(PlayerMathTest, PlayableUrls)
{
    struct Case {
        const char *url;
        bool playable;
    } cases[] = {
        {"http://127.0.0.1:8080/stream/abc/0", true},
        {"https://archive.org/download/x/x.mp4", true},
        {"file:///home/u/Videos/a.mkv", true},
        {"HTTP://example.org/a.mp4", true},
        {"http:///nohost.mp4", false},
        {"edl://%5%/etc/passwd", false},
        {"fd://3", false},
        {"av://v4l2:/dev/video0", false},
        {"memory://abc", false},
        {"ftp://example.org/a.mp4", false},
        {"/home/u/a.mkv", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlayerMath::isPlayableUrl(QUrl(QString::fromUtf8(c.url))), c.playable) << c.url;
}

TEST(AudioOptionTest, Names)
{
    EXPECT_EQ((AudioOption{1, "eng", "Main"}.displayName()), "Main (English)");
    EXPECT_EQ((AudioOption{2, "deu", ""}.displayName()), "German");
    EXPECT_EQ((AudioOption{3, "und", ""}.displayName()), "Track 3");
    EXPECT_EQ((AudioOption{4, "", "Commentary"}.displayName()), "Commentary");
    EXPECT_EQ((AudioOption{5, "xx?", ""}.displayName()), "xx?");
}

TEST(PositionReportsTest, SeeksDropQueuedPositionsUntilTheRestart)
{
    // Events in order; each yields what is published (NaN: nothing). `taken`
    // and `refused` are mpv's answers to the last seek sent.
    enum class Kind { position, seek, taken, refused, restart, reset };
    struct Event {
        Kind kind;
        double value = 0;
        std::optional<double> published;
    };
    struct Case {
        const char *name;
        std::vector<Event> events;
    } cases[] = {
        {"first position, then one per half second",
         {{Kind::position, 0.04, 0.04}, {Kind::position, 0.44, {}}, {Kind::position, 0.52, 0.52},
          {Kind::position, 0.96, {}}, {Kind::position, 1.0, 1.0}}},
        {"positions mpv queued before the seek are dropped",
         {{Kind::position, 10.0, 10.0}, {Kind::seek, 30.0, {}}, {Kind::position, 10.52, {}},
          {Kind::taken, 0, {}}, {Kind::position, 11.0, {}}, {Kind::restart, 0, 30.0}, {Kind::position, 30.0, 30.0},
          {Kind::position, 30.04, {}}, {Kind::position, 30.52, 30.52}}},
        {"a restart without a seek publishes nothing",
         {{Kind::position, 2.0, 2.0}, {Kind::restart, 0, {}}, {Kind::position, 2.04, {}}}},
        {"a second seek before the first landed: its target lands",
         {{Kind::seek, 30.0, {}}, {Kind::seek, 5.0, {}}, {Kind::position, 29.0, {}}, {Kind::taken, 0, {}},
          {Kind::restart, 0, 5.0}, {Kind::position, 5.0, 5.0}}},
        // Fast scrubbing: mpv lands the seek to 11 while the one to 58 waits.
        {"the restart of an earlier seek lands nothing: its positions are behind the target",
         {{Kind::seek, 11.0, {}}, {Kind::taken, 0, {}}, {Kind::seek, 58.0, {}}, {Kind::restart, 0, {}},
          {Kind::position, 11.0, {}}, {Kind::position, 11.6, {}}, {Kind::taken, 0, {}},
          {Kind::restart, 0, 58.0}, {Kind::position, 58.0, 58.0}}},
        {"a second restart after the landing publishes nothing more",
         {{Kind::seek, 20.0, {}}, {Kind::taken, 0, {}}, {Kind::restart, 0, 20.0}, {Kind::restart, 0, {}},
          {Kind::position, 20.04, 20.04}}},
        {"a seek mpv refused: the next position is published at once",
         {{Kind::position, 10.0, 10.0}, {Kind::seek, 30.0, {}}, {Kind::refused, 0, {}},
          {Kind::position, 10.04, 10.04}, {Kind::restart, 0, {}}}},
        {"a new item forgets the seek in flight",
         {{Kind::seek, 30.0, {}}, {Kind::reset, 0, {}}, {Kind::taken, 0, {}}, {Kind::position, 0.1, 0.1},
          {Kind::restart, 0, {}}}},
        {"a backward seek lands too",
         {{Kind::position, 40.0, 40.0}, {Kind::seek, 20.0, {}}, {Kind::position, 40.52, {}},
          {Kind::taken, 0, {}}, {Kind::restart, 0, 20.0}, {Kind::position, 20.04, 20.04}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PositionReports reports;
        for (size_t i = 0; i < c.events.size(); ++i) {
            const Event &e = c.events[i];
            std::optional<double> published;
            switch (e.kind) {
            case Kind::position: published = reports.position(e.value); break;
            case Kind::seek:
                reports.seekSent(e.value);
                EXPECT_TRUE(reports.isSeeking());
                break;
            case Kind::taken: reports.seekTaken(); break;
            case Kind::refused: reports.seekRefused(); break;
            case Kind::restart: published = reports.restarted(); break;
            case Kind::reset: reports.reset(); break;
            }
            EXPECT_EQ(published, e.published) << "event " << i;
        }
        EXPECT_FALSE(reports.isSeeking());
    }
}
