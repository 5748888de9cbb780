// A machine without libmpv: the program still starts, and playing gives a
// clear error instead of a crash. Every test of this program runs without
// the library, which a process opens only once.

#include "playback/mpv_client.h"
#include "playback/mpv_library/mpv_library.h"
#include "playback/video_player_manager.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <mpv/client.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// A file name that cannot exist, so the library load always fails and the error text can be
// searched for the name.
const QString kMissingLibrary = QStringLiteral("libvarmel-no-such-mpv.so.9");

class MissingMpvTest : public ::testing::Test {
protected:
    // Set once, before any test of the suite runs, because the process tries to open the library
    // only once; the name must be in place before the first client starts.
    static void SetUpTestSuite() { MpvLibrary::setFileName(kMissingLibrary); }
};

} // namespace

TEST_F(MissingMpvTest, TheClientCannotStartAndSaysWhy)
{
    MpvClient client(false);
    EXPECT_FALSE(client.start());
    EXPECT_FALSE(client.isStarted());
    EXPECT_EQ(client.handle(), nullptr);
    // startError must name the file that failed, and the streamed text shows the full message when
    // it does not.
    EXPECT_TRUE(client.startError().contains(kMissingLibrary)) << client.startError().toStdString();
    EXPECT_FALSE(MpvLibrary::isLoaded());
    // Requests go nowhere.
    client.command({"stop"});
    client.setFlag("pause", true);

    // A start in the background fails the same way, quietly.
    MpvClient background(false);
    int starts = 0;
    QObject::connect(&background, &MpvClient::started, &background, [&] { ++starts; });
    background.startInBackground();
    // start() after startInBackground() reports the same failure, so a first play does not wait on
    // a background start that cannot succeed.
    EXPECT_FALSE(background.start());
    EXPECT_TRUE(background.startError().contains(kMissingLibrary));
    // waitUntil is expected to time out: started is never emitted for a failed start.
    EXPECT_FALSE(waitUntil([&] { return starts > 0; }, 300));
}

TEST_F(MissingMpvTest, PlayingFailsWithTheReason)
{
    QTemporaryFile film;
    ASSERT_TRUE(film.open());
    // Both outputs are checked, because Headless and Screen each go through the same failing
    // start.
    for (const auto output : {VideoPlayerManager::Output::Screen, VideoPlayerManager::Output::Headless}) {
        VideoPlayerManager player{nullptr, output};
        // Setting the volume before load() checks that a player whose library never loaded still
        // accepts settings.
        player.setVolume(0.5f);
        player.load(QUrl::fromLocalFile(film.fileName()));
        EXPECT_FALSE(player.isMpvStarted());
        EXPECT_EQ(player.failureKind(), VideoPlayerManager::OtherFailure);
        EXPECT_TRUE(player.error().startsWith(QStringLiteral("The player could not start (libmpv could not be loaded:")))
            << player.error().toStdString();
        EXPECT_TRUE(player.error().contains(kMissingLibrary));
        EXPECT_FALSE(player.hasItem());
        EXPECT_FALSE(player.isPlaying());
        EXPECT_FALSE(player.isStartPending());
        // The controls still answer.
        player.toggle();
        player.seek(3);
        player.stop();
        EXPECT_FALSE(player.isPlaying());
    }
}

TEST_F(MissingMpvTest, TheFunctionsAnswerAsALibraryThatCannotStart)
{
    // The library's entry points answer as if it were not loaded: a null handle,
    // MPV_ERROR_UNINITIALIZED with a readable message, a NONE event and a null string, so callers
    // receive failure values instead of crashing.
    EXPECT_EQ(mpv_create(), nullptr);
    EXPECT_EQ(mpv_initialize(nullptr), MPV_ERROR_UNINITIALIZED);
    EXPECT_STREQ(mpv_error_string(MPV_ERROR_UNINITIALIZED), "libmpv is not loaded");
    EXPECT_EQ(mpv_wait_event(nullptr, 0)->event_id, MPV_EVENT_NONE);
    EXPECT_EQ(mpv_get_property_string(nullptr, "volume"), nullptr);
}
