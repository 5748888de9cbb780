#include "playback/player_chrome.h"
#include "playback/player_texts.h"
#include "playback/scrub_state.h"
#include "playback/video_player_manager.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <limits>

using namespace varmel;
namespace T = varmel::PlayerTexts;

namespace {

StreamState streamAt(StreamStage stage)
{
    StreamState state;
    state.stage = stage;
    return state;
}

StreamState failedAt(StreamStage stage, StreamFailure failure)
{
    StreamState state = streamAt(stage);
    state.failure = failure;
    return state;
}

} // namespace

TEST(PlayerTextsTest, SpeedLabelsAndItems)
{
    EXPECT_EQ(T::speeds(), (QList<double>{0.5, 0.75, 1.0, 1.25, 1.5, 2.0}));
    EXPECT_EQ(T::rateLabel(1.0), QStringLiteral("1x"));
    EXPECT_EQ(T::rateLabel(1.5), QStringLiteral("1.5x"));
    EXPECT_EQ(T::rateLabel(0.75), QStringLiteral("0.75x"));
    EXPECT_EQ(T::speedItem(1.0), QStringLiteral("1.0x"));
    EXPECT_EQ(T::speedItem(2.0), QStringLiteral("2.0x"));
    EXPECT_EQ(T::speedItem(0.75), QStringLiteral("0.75x"));
    EXPECT_EQ(T::speedItem(1.25), QStringLiteral("1.25x"));
}

TEST(PlayerTextsTest, StageTextsAndDots)
{
    EXPECT_EQ(T::stageText(StreamStage::connecting, 0), QStringLiteral("Connecting to peers\u2026"));
    EXPECT_EQ(T::stageText(StreamStage::buffering, 0.5), QStringLiteral("Buffering 50%"));
    EXPECT_EQ(T::stageText(StreamStage::buffering, 0.999), QStringLiteral("Buffering 99%"));
    EXPECT_EQ(T::stageText(StreamStage::buffering, std::numeric_limits<double>::quiet_NaN()),
              QStringLiteral("Buffering 0%"));
    EXPECT_EQ(T::miniStageText(StreamStage::buffering), QStringLiteral("Buffering"));
    EXPECT_EQ(T::miniStageText(StreamStage::metadata), QStringLiteral("Fetching metadata\u2026"));
    EXPECT_EQ(T::litDots(StreamStage::connecting), 1);
    EXPECT_EQ(T::litDots(StreamStage::buffering), 4);
    EXPECT_EQ(T::litDots(StreamStage::playing), 4);
}

TEST(PlayerTextsTest, SwarmFigures)
{
    EXPECT_EQ(T::swarmLine(0, 0, 0), QStringLiteral("0 peers \u00b7 \u2193 0 KB/s \u00b7 \u2191 0 KB/s"));
    EXPECT_EQ(T::swarmLine(1, 1500000.9, 34000), QStringLiteral("1 peer \u00b7 \u2193 1.5 MB/s \u00b7 \u2191 34 KB/s"));
    EXPECT_EQ(T::activityLine(1, 0, 0, 2000000),
              QStringLiteral("1 peers \u00b7 \u2193 0 KB/s \u00b7 \u2191 0 KB/s \u00b7 uploaded 2 MB"));
    EXPECT_EQ(T::rate(-1), QStringLiteral("\u2014"));
    EXPECT_EQ(T::rate(std::numeric_limits<double>::infinity()), QStringLiteral("\u2014"));
    EXPECT_EQ(T::rate(1e30), QStringLiteral("\u2014"));
    EXPECT_EQ(T::activityLine(2, 0, 0, -5).endsWith(QStringLiteral("uploaded \u2014")), true);
}

TEST(PlayerTextsTest, WidestFiguresKeepUnitsAndDecimals)
{
    struct Case {
        QString text, widest;
    } cases[] = {
        {"3 peers \u00b7 \u2193 1.5 MB/s", "000 peers \u00b7 \u2193 000.0 MB/s"},
        {"12 peers \u00b7 \u2193 0.9 MB/s", "000 peers \u00b7 \u2193 000.0 MB/s"},
        {"Buffering 7%", "Buffering 000%"},
        {"Buffering 100%", "Buffering 000%"},
        {"uploaded 1.25 GB", "uploaded 000.00 GB"},
        {"1,024 KB", "00000 KB"},
        {"1234 peers", "0000 peers"},
        {"Version 2.", "Version 000."},
        {"\u2014 KB/s", "\u2014 KB/s"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(T::widestFigures(c.text), c.widest) << c.text.toStdString();
    // Figures that change within a unit give one width.
    EXPECT_EQ(T::widestFigures(T::swarmLine(3, 120000, 9000)), T::widestFigures(T::swarmLine(17, 450000, 0)));
}

TEST(PlayerTextsTest, OverlayPanels)
{
    EXPECT_EQ(T::overlayPanel(streamAt(StreamStage::connecting)), T::OverlayPanel::progress);
    StreamState choosing = streamAt(StreamStage::selecting);
    choosing.choices = {StreamChoice{3, QStringLiteral("a"), 1}, StreamChoice{5, QStringLiteral("b"), 2}};
    EXPECT_EQ(T::overlayPanel(choosing), T::OverlayPanel::chooser);
    choosing.failure = StreamFailure::stalled();
    EXPECT_EQ(T::overlayPanel(choosing), T::OverlayPanel::failure);
    EXPECT_EQ(T::overlayPanel(streamAt(StreamStage::playing)), T::OverlayPanel::none);
    EXPECT_TRUE(T::showsActivity(streamAt(StreamStage::playing)));
    EXPECT_FALSE(T::showsActivity(failedAt(StreamStage::playing, StreamFailure::stalled())));

    EXPECT_TRUE(T::offersRetry(StreamFailure::other(QStringLiteral("x"))));
    EXPECT_TRUE(T::offersRetry(StreamFailure::noMetadata()));
    EXPECT_TRUE(T::offersRetry(StreamFailure::stalled()));
    EXPECT_TRUE(T::offersRetry(StreamFailure::unsupported()));
    EXPECT_FALSE(T::offersRetry(StreamFailure::disk(QStringLiteral("x"))));
    EXPECT_FALSE(T::offersRetry(StreamFailure::noVideo()));
}

TEST(PlayerTextsTest, BufferingIndicatorAndErrorPanel)
{
    EXPECT_FALSE(T::showsBufferingIndicator(false, std::nullopt));
    EXPECT_TRUE(T::showsBufferingIndicator(true, std::nullopt));
    EXPECT_FALSE(T::showsBufferingIndicator(true, streamAt(StreamStage::buffering)));
    EXPECT_TRUE(T::showsBufferingIndicator(true, streamAt(StreamStage::playing)));
    EXPECT_TRUE(T::showsBufferingIndicator(true, failedAt(StreamStage::metadata, StreamFailure::noMetadata())));

    EXPECT_TRUE(T::showsErrorPanel(QStringLiteral("broken"), std::nullopt));
    EXPECT_FALSE(T::showsErrorPanel(QStringLiteral("broken"), streamAt(StreamStage::playing)));
    EXPECT_FALSE(T::showsErrorPanel(QString(), std::nullopt));

    EXPECT_EQ(T::bufferFraction(30, 0), 0);
    EXPECT_EQ(T::bufferFraction(30, 60), 0.5);
    EXPECT_EQ(T::bufferFraction(90, 60), 1);
    EXPECT_EQ(T::bufferFraction(std::numeric_limits<double>::quiet_NaN(), 60), 0);
}

TEST(PlayerTextsTest, MiniPlayerStatus)
{
    EXPECT_EQ(T::miniStatus(streamAt(StreamStage::metadata), false, 0, 0), QStringLiteral("Fetching metadata\u2026"));
    EXPECT_EQ(T::miniStatus(streamAt(StreamStage::buffering), true, 0, 0), QStringLiteral("Buffering"));
    // A failed stream no longer names its stage.
    EXPECT_EQ(T::miniStatus(failedAt(StreamStage::buffering, StreamFailure::stalled()), true, 0, 0),
              QStringLiteral("Buffering\u2026"));
    EXPECT_EQ(T::miniStatus(failedAt(StreamStage::buffering, StreamFailure::stalled()), false, 65, 5530),
              QStringLiteral("1:05 / 1:32:10"));
    EXPECT_EQ(T::miniStatus(std::nullopt, true, 65, 5530), QStringLiteral("Buffering\u2026"));
    EXPECT_EQ(T::miniStatus(streamAt(StreamStage::playing), false, 65, 5530), QStringLiteral("1:05 / 1:32:10"));
}

TEST(PlayerChromeTest, HidesAfterTheDelayOnlyWhilePlaying)
{
    PlayerChrome chrome;
    EXPECT_EQ(chrome.hideDelay(), 3000);
    chrome.setHideDelay(100);
    chrome.setPlaying(true);
    EXPECT_TRUE(chrome.shown()); // until the pointer first moves
    chrome.poke();
    ASSERT_TRUE(test::waitUntil([&] { return !chrome.shown(); }));
    EXPECT_FALSE(chrome.showControls());

    // Paused: shown at once, and hidden again at once on resuming.
    chrome.setPlaying(false);
    EXPECT_TRUE(chrome.shown());
    chrome.setPlaying(true);
    EXPECT_FALSE(chrome.shown());

    // A report before the count ends starts it afresh.
    chrome.setHideDelay(400);
    chrome.poke();
    EXPECT_TRUE(chrome.shown());
    int hides = 0;
    QObject::connect(&chrome, &PlayerChrome::shownChanged, &chrome, [&] { hides += chrome.shown() ? 0 : 1; });
    chrome.poke();
    ASSERT_TRUE(test::waitUntil([&] { return !chrome.shown(); }));
    EXPECT_EQ(hides, 1);
}

TEST(PlayerChromeTest, OnlyANewPointerPositionPokes)
{
    PlayerChrome chrome;
    chrome.setHideDelay(100);
    chrome.setPlaying(true);
    chrome.pointerAt(QPointF(10, 10));
    ASSERT_TRUE(test::waitUntil([&] { return !chrome.shown(); }));
    chrome.pointerAt(QPointF(10, 10)); // the scene repeating its last report
    EXPECT_FALSE(chrome.shown());
    chrome.pointerAt(QPointF(11, 10));
    EXPECT_TRUE(chrome.shown());
}

TEST(PlayerChromeTest, AnOpenMenuHoldsTheBars)
{
    PlayerChrome chrome;
    chrome.setHideDelay(100);
    chrome.setPlaying(true);
    chrome.pointerAt(QPointF(10, 10));
    chrome.setMenuOpen(true);
    const auto hidden = [&] { return !chrome.shown(); };
    // Far longer than the delay, the pointer resting and then moving on the menu.
    EXPECT_FALSE(test::waitUntil(hidden, 1000));
    chrome.pointerAt(QPointF(20, 10));
    EXPECT_FALSE(test::waitUntil(hidden, 1000));

    // Closed, the bars hide after the usual delay.
    chrome.setMenuOpen(false);
    EXPECT_TRUE(chrome.shown());
    ASSERT_TRUE(test::waitUntil(hidden));

    // A menu that opens over hidden bars shows them.
    chrome.setMenuOpen(true);
    EXPECT_TRUE(chrome.shown());
    EXPECT_FALSE(test::waitUntil(hidden, 1000));
    chrome.setMenuOpen(false);
    ASSERT_TRUE(test::waitUntil(hidden));
}

TEST(ScrubStateTest, SeeksOnceWhenTheDragEnds)
{
    VideoPlayerManager player(nullptr, VideoPlayerManager::Output::Headless);
    ScrubState scrub;
    scrub.finish(&player); // nothing dragged: nothing happens
    EXPECT_FALSE(scrub.active());
    scrub.move(120);
    scrub.move(300);
    EXPECT_TRUE(scrub.active());
    EXPECT_EQ(scrub.value(), 300);
    EXPECT_EQ(player.currentTime(), 0); // no seek while dragging
    scrub.finish(&player);
    EXPECT_FALSE(scrub.active());
    EXPECT_EQ(player.currentTime(), 300);
}
