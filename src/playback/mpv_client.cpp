#include "playback/mpv_client.h"

#include "playback/player_math.h"

#include <QLoggingCategory>

#include <mpv/client.h>

#include <clocale>
#include <vector>

namespace varmel {

Q_LOGGING_CATEGORY(lcMpv, "varmel.player.mpv", QtInfoMsg)

MpvClient::MpvClient(bool headless, QObject *parent) : QObject(parent)
{
    // The loopback stream must never go through a proxy mpv picks up from
    // the environment, and libmpv refuses to start under a locale whose
    // decimal point is not '.'.
    qputenv("no_proxy", PlayerMath::noProxyWithLoopback(qgetenv("no_proxy")));
    std::setlocale(LC_NUMERIC, "C");

    m_mpv = mpv_create();
    if (!m_mpv)
        qFatal("libmpv could not be created");

    // Nothing from the user's mpv setup, no scripts, no key bindings: the
    // application drives the player alone.
    setOption("config", "no");
    setOption("load-scripts", "no");
    setOption("ytdl", "no");
    setOption("input-default-bindings", "no");
    setOption("input-vo-keyboard", "no");
    setOption("osc", "no");
    setOption("terminal", "no");
    setOption("idle", "yes");
    // An item that plays to its end stays open, paused on its last frame.
    setOption("keep-open", "yes");
    // A track without a working decoder fails the item (the external player
    // takes over); a machine without a sound device still plays the picture.
    setOption("stop-playback-on-init-failure", "yes");
    setOption("audio-fallback-to-null", "yes");
    setOption("vo", "null");
    setOption("ao", headless ? "null" : "");
    // Subtitles are the application's own overlay.
    setOption("sid", "no");
    setOption("sub-auto", "no");
    setOption("audio-client-name", "varmel");

    mpv_set_wakeup_callback(
        m_mpv,
        [](void *self) {
            auto *client = static_cast<MpvClient *>(self);
            if (!client->m_drainQueued.exchange(true))
                QMetaObject::invokeMethod(client, &MpvClient::drain, Qt::QueuedConnection);
        },
        this);

    if (mpv_initialize(m_mpv) < 0)
        qFatal("libmpv could not be initialised");
    mpv_request_log_messages(m_mpv, "warn");

    // mpv walks its whole list of sound outputs on each file it opens; on a
    // machine without a sound device that is PipeWire, PulseAudio, ALSA, JACK
    // and SDL before no sound, up to a second and a half before the first
    // frame. The first file's answer holds for the run.
    if (!headless)
        mpv_observe_property(m_mpv, kSoundOutputObservation, "current-ao", MPV_FORMAT_STRING);
}

MpvClient::~MpvClient()
{
    mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
    if (!m_abandoned)
        mpv_terminate_destroy(m_mpv);
}

void MpvClient::setHandlers(EventHandler onEvent, std::function<void()> onDrained)
{
    m_onEvent = std::move(onEvent);
    m_onDrained = std::move(onDrained);
}

void MpvClient::observe(const char *property, int format)
{
    mpv_observe_property(m_mpv, 0, property, mpv_format(format));
}

void MpvClient::setOption(const char *name, const char *value)
{
    if (const int rc = mpv_set_option_string(m_mpv, name, value); rc < 0)
        qCWarning(lcMpv) << "mpv option" << name << value << mpv_error_string(rc);
}

void MpvClient::load(const char *target, const char *options, quint64 reply)
{
    // Pinned here rather than when the output is found: mpv reopens the
    // sound output when the option changes, which would break into the
    // first file's sound. Requests run in order, so the file opens with it.
    if (!m_soundOutput.isEmpty() && !m_soundOutputPinned) {
        m_soundOutputPinned = true;
        command({"set", "ao", m_soundOutput.constData()});
    }
    command({"loadfile", target, "replace", options}, reply);
}

void MpvClient::command(std::initializer_list<const char *> args, quint64 reply)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    mpv_command_async(m_mpv, reply, argv.data());
}

void MpvClient::setFlag(const char *property, bool value)
{
    int flag = value ? 1 : 0;
    mpv_set_property_async(m_mpv, 0, property, MPV_FORMAT_FLAG, &flag);
}

void MpvClient::setDouble(const char *property, double value)
{
    mpv_set_property_async(m_mpv, 0, property, MPV_FORMAT_DOUBLE, &value);
}

void MpvClient::setInt(const char *property, qint64 value)
{
    int64_t v = value;
    mpv_set_property_async(m_mpv, 0, property, MPV_FORMAT_INT64, &v);
}

void MpvClient::get(const char *property, int format, quint64 reply)
{
    mpv_get_property_async(m_mpv, reply, property, mpv_format(format));
}

void MpvClient::drain()
{
    m_drainQueued = false;
    while (m_mpv) {
        const mpv_event *event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        if (takeSoundOutputEvent(*event))
            continue;
        if (m_onEvent)
            m_onEvent(*event);
    }
    if (m_onDrained)
        m_onDrained();
}

bool MpvClient::takeSoundOutputEvent(const mpv_event &event)
{
    if (event.event_id != MPV_EVENT_PROPERTY_CHANGE || event.reply_userdata != kSoundOutputObservation)
        return false;
    const auto *change = static_cast<const mpv_event_property *>(event.data);
    // Empty while no file plays sound; with audio-fallback-to-null a file
    // whose every output failed reports "null".
    if (change->format == MPV_FORMAT_STRING && change->data) {
        const char *name = *static_cast<const char *const *>(change->data);
        if (name && *name) {
            m_soundOutput = name;
            qCDebug(lcMpv) << "sound output for the run:" << m_soundOutput;
            mpv_unobserve_property(m_mpv, kSoundOutputObservation);
        }
    }
    return true;
}

} // namespace varmel
