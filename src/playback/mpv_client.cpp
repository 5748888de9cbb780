#include "playback/mpv_client.h"

#include "playback/mpv_library/mpv_library.h"
#include "playback/player_math.h"
#include "playback/sound_output_probe.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <mpv/client.h>

#include <clocale>
#include <thread>
#include <utility>
#include <vector>

namespace varmel {

Q_LOGGING_CATEGORY(lcMpv, "varmel.player.mpv", QtInfoMsg)

namespace {

// Each frame-decoding thread holds back one more frame before the first
// picture comes out, and each costs its own start: mpv's default, one per
// core and one more, delays the first frame most on a busy machine. Four
// still decode 1080p far ahead of real time.
constexpr const char *kDecoderThreads = "4";

// The sound outputs tried, in mpv's own order, without SDL's and JACK's: the
// look for the output ahead of the first file runs in a second core of this
// process, and neither library is safe from two threads at once. A first
// file that walked the list beside that look could hang joining SDL's
// device-watching thread, or crash; two JACK client opens at once can hang
// for good joining JACK's message thread (seen on a busy machine without a
// JACK server). SDL only wraps these same systems, and JACK programs on
// today's desktops run on PipeWire, which is tried first.
constexpr const char *kSoundOutputs = "pipewire,pulse,alsa";

void setOption(mpv_handle *mpv, const char *name, const char *value)
{
    if (const int rc = mpv_set_option_string(mpv, name, value); rc < 0)
        qCWarning(lcMpv) << "mpv option" << name << value << mpv_error_string(rc);
}

// The sound look's thread is done with libmpv: its own core destroyed, and
// the start's core too when that thread held the start last.
struct ProbeEnd {
    QMutex mutex;
    QWaitCondition ended;
    bool done = false;

    void finish()
    {
        QMutexLocker lock(&mutex);
        done = true;
        ended.wakeAll();
    }

    // Waits until done, for at most `timeoutMs`.
    void wait(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QMutexLocker lock(&mutex);
        while (!done) {
            if (!ended.wait(&mutex, deadline))
                return;
        }
    }
};

} // namespace

// What a start on a worker thread hands over: the core once it is made (or
// why it could not be), until the client takes it, and the way back to the
// client while it lives.
struct MpvClient::Startup {
    QMutex mutex;
    QWaitCondition made;
    bool finished = false;
    mpv_handle *core = nullptr;
    QString error;
    MpvClient *owner = nullptr;  // null once the client is gone
    // The client is gone: the worker stops looking for the sound output.
    std::atomic_bool cancelled = false;
    // Set once the sound look's thread is done with libmpv; null when none
    // was started.
    std::shared_ptr<ProbeEnd> probeEnd;

    ~Startup()
    {
        if (core)
            mpv_terminate_destroy(core);
    }

    void finish(mpv_handle *result, const QString &why)
    {
        QMutexLocker lock(&mutex);
        core = result;
        error = why;
        finished = true;
        made.wakeAll();
    }

    mpv_handle *take(QString *why)
    {
        QMutexLocker lock(&mutex);
        while (!finished)
            made.wait(&mutex);
        *why = error;
        return std::exchange(core, nullptr);
    }

    // Runs `call` on the client's thread, unless the client is gone by then
    // (Qt drops the events of a destroyed object).
    template <typename Call>
    void post(Call call)
    {
        QMutexLocker lock(&mutex);
        if (owner)
            QMetaObject::invokeMethod(owner, [client = owner, call] { call(client); }, Qt::QueuedConnection);
    }

    void disown()
    {
        QMutexLocker lock(&mutex);
        owner = nullptr;
        cancelled = true;
    }
};

MpvClient::MpvClient(bool headless, QObject *parent) : QObject(parent), m_headless(headless)
{
    // The loopback stream must never go through a proxy mpv picks up from
    // the environment, and libmpv refuses to start under a locale whose
    // decimal point is not '.'. Both here, on the GUI thread, before any
    // worker makes a core.
    qputenv("no_proxy", PlayerMath::noProxyWithLoopback(qgetenv("no_proxy")));
    std::setlocale(LC_NUMERIC, "C");
}

mpv_handle *MpvClient::makeCore(bool headless, QString *error)
{
    if (!MpvLibrary::load()) {
        *error = MpvLibrary::errorText();
        return nullptr;
    }
    mpv_handle *mpv = mpv_create();
    if (!mpv) {
        *error = QStringLiteral("libmpv could not be created");
        return nullptr;
    }

    // Nothing from the user's mpv setup, no scripts, no key bindings: the
    // application drives the player alone.
    setOption(mpv, "config", "no");
    setOption(mpv, "load-scripts", "no");
    setOption(mpv, "ytdl", "no");
    setOption(mpv, "input-default-bindings", "no");
    setOption(mpv, "input-vo-keyboard", "no");
    setOption(mpv, "osc", "no");
    setOption(mpv, "terminal", "no");
    setOption(mpv, "idle", "yes");
    // An item that plays to its end stays open, paused on its last frame.
    setOption(mpv, "keep-open", "yes");
    // A track without a working decoder fails the item (the external player
    // takes over); a machine without a sound device still plays the picture.
    setOption(mpv, "stop-playback-on-init-failure", "yes");
    setOption(mpv, "audio-fallback-to-null", "yes");
    setOption(mpv, "vo", "null");
    setOption(mpv, "ao", headless ? "null" : kSoundOutputs);
    setOption(mpv, "vd-lavc-threads", kDecoderThreads);
    // Subtitles are the application's own overlay.
    setOption(mpv, "sid", "no");
    setOption(mpv, "sub-auto", "no");
    setOption(mpv, "audio-client-name", "varmel");

    if (mpv_initialize(mpv) < 0) {
        mpv_terminate_destroy(mpv);
        *error = QStringLiteral("libmpv could not be initialised");
        return nullptr;
    }
    return mpv;
}

bool MpvClient::start()
{
    if (m_mpv)
        return true;
    QString error;
    mpv_handle *core = m_startup ? m_startup->take(&error) : makeCore(m_headless, &error);
    if (!core) {
        m_startError = error;
        qCWarning(lcMpv) << "mpv cannot start:" << error;
        return false;
    }
    adopt(core);
    return true;
}

void MpvClient::startInBackground()
{
    if (m_mpv || m_startup)
        return;
    auto startup = std::make_shared<Startup>();
    startup->owner = this;
    m_startup = startup;
    const bool headless = m_headless;
    QThreadPool::globalInstance()->start([startup, headless] {
        // The sound output is looked for beside the making of the core: the
        // sooner it is known, the likelier it is before the first file.
        // On a thread of its own that nothing joins: libmpv (0.35) can hang
        // for good in mpv_terminate_destroy, joining an idle worker of a
        // core ended soon after it opened a file, as the probe's is when the
        // first file answers first. On the global pool that would hold the
        // program's exit, which waits for every pool task. The client's end
        // waits for it a bounded time instead (~MpvClient).
        if (!headless && MpvLibrary::load()) {
            auto end = std::make_shared<ProbeEnd>();
            bool look = false;
            {
                // A client gone already waits for no look: none starts.
                QMutexLocker lock(&startup->mutex);
                look = startup->owner != nullptr;
                if (look)
                    startup->probeEnd = end;
            }
            if (look) {
                std::thread([startup, end]() mutable {
                    const QByteArray output = SoundOutputProbe::find(startup->cancelled);
                    if (!output.isEmpty())
                        startup->post([output](MpvClient *client) { client->setSoundOutput(output); });
                    // The last hold of the start ends a core the client never took.
                    startup.reset();
                    end->finish();
                }).detach();
            }
        }
        QString error;
        mpv_handle *core = makeCore(headless, &error);
        startup->finish(core, error);
        startup->post([](MpvClient *client) { client->takeBackgroundCore(); });
    });
}

void MpvClient::takeBackgroundCore()
{
    if (!m_mpv)
        start();
}

void MpvClient::adopt(mpv_handle *mpv)
{
    m_mpv = mpv;
    m_startError.clear();
    mpv_set_wakeup_callback(
        m_mpv,
        [](void *self) {
            auto *client = static_cast<MpvClient *>(self);
            if (!client->m_drainQueued.exchange(true))
                QMetaObject::invokeMethod(client, &MpvClient::drain, Qt::QueuedConnection);
        },
        this);
    mpv_request_log_messages(m_mpv, "warn");
    for (const auto &[property, format] : std::as_const(m_observations))
        mpv_observe_property(m_mpv, 0, property.constData(), mpv_format(format));
    m_observations.clear();

    // mpv walks its whole list of sound outputs on each file it opens; on a
    // machine without a sound device that is PipeWire, PulseAudio and ALSA
    // before no sound, up to a second and a half before the first frame.
    // One answer holds for the run: the background probe's, or the first
    // file's when that comes first.
    if (!m_headless && m_soundOutput.isEmpty())
        mpv_observe_property(m_mpv, kSoundOutputObservation, "current-ao", MPV_FORMAT_STRING);
    emit started();
}

MpvClient::~MpvClient()
{
    if (m_startup) {
        m_startup->disown();
        // Told to stop, the sound look ends its core at once. A process that
        // exits before it has finds libmpv's objects half torn down (a quit
        // just after the window appeared: leaks at exit); a teardown that
        // hangs is waited for only so long.
        std::shared_ptr<ProbeEnd> probeEnd;
        {
            QMutexLocker lock(&m_startup->mutex);
            probeEnd = m_startup->probeEnd;
        }
        m_startup.reset();
        if (probeEnd)
            probeEnd->wait(SoundOutputProbe::kEndTimeoutMs);
    }
    if (!m_mpv)
        return;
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
    if (!m_mpv) {
        m_observations.append({QByteArray(property), format});
        return;
    }
    mpv_observe_property(m_mpv, 0, property, mpv_format(format));
}

void MpvClient::load(const char *target, const char *options, quint64 reply)
{
    if (!m_mpv)
        return;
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
    if (!m_mpv)
        return;
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    mpv_command_async(m_mpv, reply, argv.data());
}

void MpvClient::setFlag(const char *property, bool value)
{
    if (!m_mpv)
        return;
    int flag = value ? 1 : 0;
    mpv_set_property_async(m_mpv, 0, property, MPV_FORMAT_FLAG, &flag);
}

void MpvClient::setDouble(const char *property, double value)
{
    if (!m_mpv)
        return;
    mpv_set_property_async(m_mpv, 0, property, MPV_FORMAT_DOUBLE, &value);
}

void MpvClient::setInt(const char *property, qint64 value)
{
    if (!m_mpv)
        return;
    int64_t v = value;
    mpv_set_property_async(m_mpv, 0, property, MPV_FORMAT_INT64, &v);
}

void MpvClient::get(const char *property, int format, quint64 reply)
{
    if (!m_mpv)
        return;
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
        if (name && *name)
            setSoundOutput(name);
    }
    return true;
}

void MpvClient::setSoundOutput(const QByteArray &name)
{
    if (!m_soundOutput.isEmpty())
        return;
    m_soundOutput = name;
    qCDebug(lcMpv) << "sound output for the run:" << m_soundOutput;
    if (m_mpv)
        mpv_unobserve_property(m_mpv, kSoundOutputObservation);
}

} // namespace varmel
