// The libmpv handle against real mpv with a clip made by ffmpeg: the sound
// output is looked for once per run, ahead of the first file when mpv starts
// in the background, else on the first file.

#include "playback/mpv_client.h"
#include "playback/sound_output_probe.h"
#include "playback/clip_test.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <mpv/client.h>

#include <string>
#include <vector>

using namespace varmel;
using namespace varmel::test;

namespace {

std::string mpvString(mpv_handle *mpv, const char *name)
{
    char *s = mpv_get_property_string(mpv, name);
    const std::string out = s ? s : "";
    mpv_free(s);
    return out;
}

// A second client of the same player that reads mpv's log at the level where
// it names each sound output it tries.
class SoundProbeLog {
public:
    explicit SoundProbeLog(mpv_handle *player) : m_mpv(mpv_create_client(player, "sound-probe-log"))
    {
        mpv_request_log_messages(m_mpv, "v");
    }
    ~SoundProbeLog() { mpv_destroy(m_mpv); }
    SoundProbeLog(const SoundProbeLog &) = delete;
    SoundProbeLog &operator=(const SoundProbeLog &) = delete;

    // The outputs tried since the last call, e.g. "Trying audio driver 'alsa'".
    std::vector<std::string> takeTries()
    {
        std::vector<std::string> tries;
        for (;;) {
            const mpv_event *event = mpv_wait_event(m_mpv, 0);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            if (event->event_id != MPV_EVENT_LOG_MESSAGE)
                continue;
            const auto *line = static_cast<const mpv_event_log_message *>(event->data);
            const std::string text = line->text;
            if (std::string(line->prefix) == "ao" && text.rfind("Trying audio driver", 0) == 0)
                tries.push_back(text.substr(0, text.find('\n')));
        }
        return tries;
    }

private:
    mpv_handle *m_mpv;
};

class MpvClientTest : public ClipTest {
protected:
    // Loads `path` and waits until its playback has started (sound included).
    bool loadAndStart(MpvClient &client, const QString &path)
    {
        const int before = m_restarts;
        const QByteArray target = path.toUtf8();
        client.load(target.constData(), "", 0);
        return waitUntil([&] { return m_restarts > before; });
    }

    void countRestarts(MpvClient &client)
    {
        client.setHandlers(
            [this](const mpv_event &event) {
                if (event.event_id == MPV_EVENT_PLAYBACK_RESTART)
                    ++m_restarts;
            },
            {});
    }

    int m_restarts = 0;
};

} // namespace

TEST_F(MpvClientTest, FailedSoundProbeLeavesNoSoundForLaterFiles)
{
    const QString path = clip({QStringLiteral("tone.mkv"), 3});
    MpvClient client(false);
    ASSERT_TRUE(client.start());
    countRestarts(client);
    SoundProbeLog log(client.handle());
    // Candidates that cannot open, whether or not this machine has a device.
    client.command({"set", "audio-device", "alsa/varmel-no-such-device"});
    client.command({"set", "ao", "alsa"});

    ASSERT_TRUE(loadAndStart(client, path));
    // The list fails, then mpv falls back to no sound.
    EXPECT_EQ(log.takeTries(),
              (std::vector<std::string>{"Trying audio driver 'alsa'", "Trying audio driver 'null'"}));
    ASSERT_TRUE(waitUntil([&] { return !client.soundOutput().isEmpty(); }));
    EXPECT_EQ(client.soundOutput(), QByteArray("null"));

    // The next file opens straight onto no sound: nothing else is tried.
    ASSERT_TRUE(loadAndStart(client, path));
    EXPECT_EQ(mpvString(client.handle(), "ao"), "null");
    EXPECT_EQ(mpvString(client.handle(), "current-ao"), "null");
    EXPECT_EQ(log.takeTries(), (std::vector<std::string>{"Trying audio driver 'null'"}));
}

TEST_F(MpvClientTest, HeadlessNeverProbes)
{
    MpvClient client(true);
    ASSERT_TRUE(client.start());
    countRestarts(client);
    SoundProbeLog log(client.handle());
    ASSERT_TRUE(loadAndStart(client, clip({QStringLiteral("tone.mkv"), 3})));
    EXPECT_EQ(log.takeTries(), (std::vector<std::string>{"Trying audio driver 'null'"}));
    EXPECT_EQ(mpvString(client.handle(), "current-ao"), "null");
    // Nothing to pin: the option already names the one output.
    EXPECT_TRUE(client.soundOutput().isEmpty());
}

TEST_F(MpvClientTest, ABackgroundStartFindsTheSoundOutputBeforeTheFirstFile)
{
    MpvClient client(false);
    int starts = 0;
    QObject::connect(&client, &MpvClient::started, &client, [&] { ++starts; });
    EXPECT_FALSE(client.isStarted());
    client.startInBackground();
    ASSERT_TRUE(waitUntil([&] { return client.isStarted(); }));
    EXPECT_EQ(starts, 1);
    countRestarts(client);
    SoundProbeLog log(client.handle());
    ASSERT_TRUE(waitUntil([&] { return !client.soundOutput().isEmpty(); }));
    const std::string output = client.soundOutput().toStdString();

    // The first file opens straight onto that output.
    ASSERT_TRUE(loadAndStart(client, clip({QStringLiteral("tone.mkv"), 3})));
    EXPECT_EQ(log.takeTries(), (std::vector<std::string>{"Trying audio driver '" + output + "'"}));
    EXPECT_EQ(mpvString(client.handle(), "ao"), output);
    EXPECT_EQ(mpvString(client.handle(), "current-ao"), output);
}

TEST_F(MpvClientTest, AFirstFileAheadOfTheBackgroundAnswerStillSettlesItOnce)
{
    const QString path = clip({QStringLiteral("tone.mkv"), 3});
    MpvClient client(false);
    client.startInBackground();
    // The first play waits for the core the worker makes, not for the
    // worker's look for the sound output.
    ASSERT_TRUE(client.start());
    countRestarts(client);
    SoundProbeLog log(client.handle());
    ASSERT_TRUE(loadAndStart(client, path));
    ASSERT_TRUE(waitUntil([&] { return !client.soundOutput().isEmpty(); }));
    const std::string output = client.soundOutput().toStdString();
    log.takeTries();

    ASSERT_TRUE(loadAndStart(client, path));
    EXPECT_EQ(log.takeTries(), (std::vector<std::string>{"Trying audio driver '" + output + "'"}));
    EXPECT_EQ(mpvString(client.handle(), "current-ao"), output);
}

TEST_F(MpvClientTest, TheProbeAnswersWhatAFileSettlesOnAndStopsWhenCancelled)
{
    std::atomic_bool cancelled = false;
    const QByteArray probed = SoundOutputProbe::find(cancelled);
    ASSERT_FALSE(probed.isEmpty());

    MpvClient client(false);
    ASSERT_TRUE(client.start());
    countRestarts(client);
    ASSERT_TRUE(loadAndStart(client, clip({QStringLiteral("tone.mkv"), 3})));
    ASSERT_TRUE(waitUntil([&] { return !client.soundOutput().isEmpty(); }));
    EXPECT_EQ(client.soundOutput(), probed);

    cancelled = true;
    EXPECT_TRUE(SoundOutputProbe::find(cancelled).isEmpty());
}

TEST_F(MpvClientTest, RequestsBeforeTheStartAreDroppedAndObservationsKept)
{
    MpvClient client(true);
    double seen = -1;
    client.setHandlers(
        [&](const mpv_event &event) {
            if (event.event_id != MPV_EVENT_PROPERTY_CHANGE)
                return;
            const auto *change = static_cast<const mpv_event_property *>(event.data);
            if (std::string(change->name) == "volume" && change->format == MPV_FORMAT_DOUBLE)
                seen = *static_cast<const double *>(change->data);
        },
        {});
    client.observe("volume", MPV_FORMAT_DOUBLE);
    client.setDouble("volume", 20);
    client.command({"set", "volume", "30"});
    client.load("/nonexistent", "", 0);
    EXPECT_EQ(client.handle(), nullptr);

    ASSERT_TRUE(client.start());
    // The observation was applied: mpv reports its own, untouched volume.
    ASSERT_TRUE(waitUntil([&] { return seen >= 0; }));
    EXPECT_EQ(seen, 100.0);
    client.setDouble("volume", 40);
    EXPECT_TRUE(waitUntil([&] { return seen == 40.0; }));
}
