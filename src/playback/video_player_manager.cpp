/*
 * Drives one mpv player from the GUI thread. Load, seek, pause, rate, volume and audio-track calls
 * become asynchronous mpv requests, and mpv's events, property reports and log lines come back
 * through handleEvent to update the mirrored state and emit its change signals. Each load bumps
 * m_loadSerial, which tags load and read replies so that answers meant for a dropped item are
 * ignored; seeks carry their own serial, so only the last one sent counts. On a screen, a load is
 * held until the VideoOutput's render context is ready or a timeout passes, because the vo chosen
 * in startLoad decides whether a picture appears. An end-file error is held until the event queue
 * drains, so the log lines that explain it can shape the message passed to fail().
 */
#include "playback/video_player_manager.h"

#include "playback/mpv_client.h"
#include "playback/mpv_nodes.h"
#include "playback/player_layout.h"
#include "playback/video_output.h"
#include "providers/shown_text.h"

#include <QLoggingCategory>
#include <QQuickWindow>
#include <QTimer>

#include <mpv/client.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace varmel {

// At debug level every mpv log line seen by handleLogMessage is printed; info and above are
// enabled by default.
Q_LOGGING_CATEGORY(lcPlayer, "varmel.player", QtInfoMsg)

namespace {

// Reply ids of asynchronous mpv requests whose answer matters.
constexpr quint64 kLoadReplyBase = 1ull << 32;
// Replies to the reads asked for when a file has loaded.
constexpr quint64 kLoadedReadReplyBase = 2ull << 32;
// Replies to seeks: only the last one sent matters.
constexpr quint64 kSeekReplyBase = 3ull << 32;

// How long a load waits for the window's render context before it plays
// without a picture (a window that is never shown).
constexpr int kVideoWaitMs = 3000;

// Texts taken from mpv's log (server reason phrases, file errors) are shown
// to the user: keep them short.
constexpr qsizetype kMaxDetailChars = 160;
// Cap for the type, language and title texts read from mpv's track list, applied through mapString
// below.
constexpr qsizetype kMaxTrackTextChars = 200;

// Shown when no more specific reason is known, and whenever fail() is given an empty text.
const QString kPlaybackFailed = QStringLiteral("Playback failed");

using MpvNodes::decimal;
using MpvNodes::finiteDouble;
using MpvNodes::flagValue;
using MpvNodes::mapFlag;
using MpvNodes::mapInt;

// Shadows MpvNodes::mapString in this file, so every track text read here is cut to
// kMaxTrackTextChars.
QString mapString(const mpv_node &map, const char *key)
{
    return MpvNodes::mapString(map, key, kMaxTrackTextChars);
}

} // namespace

// ---- VideoPlayerManager ---------------------------------------------------

std::optional<VideoPlayerManager::AspectMode> VideoPlayerManager::aspectModeFromText(const QString &text)
{
    // Matches the exact, case-sensitive text that aspectModeText produces: "Fill" gives
    // AspectMode::Fill, while "fill" gives nullopt.
    for (AspectMode m : {AspectMode::Fit, AspectMode::Fill, AspectMode::Stretch})
        if (text == aspectModeText(m))
            return m;
    return std::nullopt;
}

QString VideoPlayerManager::aspectModeText(AspectMode mode)
{
    switch (mode) {
    case AspectMode::Fit: return QStringLiteral("Fit");
    case AspectMode::Fill: return QStringLiteral("Fill");
    case AspectMode::Stretch: return QStringLiteral("Stretch");
    }
    // Reached only for a value outside the enumerators, which yields an empty text.
    return {};
}

// Fit is also the fallback for a value outside the enumerators.
VideoPlayerManager::VideoGravity VideoPlayerManager::gravityOf(AspectMode mode)
{
    switch (mode) {
    case AspectMode::Fit: return VideoGravity::ResizeAspect;
    case AspectMode::Fill: return VideoGravity::ResizeAspectFill;
    case AspectMode::Stretch: return VideoGravity::Resize;
    }
    return VideoGravity::ResizeAspect;
}

// Same order and texts as aspectModeText, so every listed name is accepted by aspectModeFromText
// and setAspectByText.
QStringList VideoPlayerManager::aspectNames()
{
    return {aspectModeText(AspectMode::Fit), aspectModeText(AspectMode::Fill), aspectModeText(AspectMode::Stretch)};
}

// A headless manager makes its MpvClient without a picture and starts it at once; a screen manager
// starts only through start() or load(). The observations are set up here, before mpv may be
// running.
VideoPlayerManager::VideoPlayerManager(QObject *parent, Output output)
    : QObject(parent)
    , m_mpv(new MpvClient(output == Output::Headless, this))
    , m_audioModel(new AudioOptionsModel(this))
    , m_output(output)
{
    // Events go to handleEvent; the second handler, drained, runs once the queue has emptied, and
    // that is where a held end-file failure is turned into an error.
    m_mpv->setHandlers([this](const mpv_event &event) { handleEvent(event); }, [this] { drained(); });
    m_mpv->observe("time-pos", MPV_FORMAT_DOUBLE);
    m_mpv->observe("duration", MPV_FORMAT_DOUBLE);
    m_mpv->observe("pause", MPV_FORMAT_FLAG);
    m_mpv->observe("paused-for-cache", MPV_FORMAT_FLAG);
    m_mpv->observe("demuxer-cache-time", MPV_FORMAT_DOUBLE);
    m_mpv->observe("track-list", MPV_FORMAT_NODE);
    m_mpv->observe("eof-reached", MPV_FORMAT_FLAG);
    // Reported as it changes, and as unavailable between files: mirrored as
    // it comes, it is never left over from a file of another size.
    m_mpv->observe("video-out-params", MPV_FORMAT_NODE);

    connect(m_mpv, &MpvClient::started, this, &VideoPlayerManager::onStarted);
    // The handle may still be null here; onStarted hands it over through setHandle once mpv runs.
    m_videoOutput = new VideoOutput(m_mpv->handle(), this);
    connect(m_videoOutput, &VideoOutput::frameReady, this, &VideoPlayerManager::frameReady);
    // When the context comes up on a screen manager, a held load goes out now, or an item that
    // started without a picture is switched to the libmpv output. A context that goes away only
    // re-emits isVideoReadyChanged.
    connect(m_videoOutput, &VideoOutput::readyChanged, this, [this] {
        emit isVideoReadyChanged();
        if (!m_videoOutput->isReady() || m_output != Output::Screen)
            return;
        if (m_loadQueued)
            startLoad();
        else if (m_itemActive)
            attachPictureToPlayingItem();
    });
    // Nothing waits for a window without one.
    if (output == Output::Headless)
        start();
}

VideoPlayerManager::~VideoPlayerManager()
{
    // Cleared first so no event or drained call reaches this object while it is being torn down.
    m_mpv->setHandlers({}, {});
    if (m_videoOutput->hasContext()) {
        // Destroying mpv under a live render context is undefined, and the
        // window's surfaces still draw through the output: the window
        // outlived its player, so mpv and the output are left to the process.
        qCWarning(lcPlayer) << "player destroyed before its window; mpv is left to the process";
        // Unparented so the QObject tree does not delete it with this manager; the window's
        // surfaces keep drawing through it.
        m_videoOutput->setParent(nullptr);
        m_mpv->command({"stop"});
        m_mpv->abandon();
        return;
    }
    // Without a context the output holds no render state and can be deleted here.
    delete m_videoOutput;
    m_videoOutput = nullptr;
}

mpv_handle *VideoPlayerManager::handle() const
{
    return m_mpv->handle();
}

bool VideoPlayerManager::start()
{
    return m_mpv->start();
}

void VideoPlayerManager::startInBackground()
{
    m_mpv->startInBackground();
}

bool VideoPlayerManager::isMpvStarted() const
{
    return m_mpv->isStarted();
}

// Volume and mute set while mpv was not yet running are pushed now, from the mirrored values.
void VideoPlayerManager::onStarted()
{
    // What was set before mpv ran.
    m_mpv->setDouble("volume", PlayerMath::mpvVolume(m_volume));
    m_mpv->setFlag("mute", m_isMuted);
    // Once it has the handle, the output schedules its render context if a window is attached and
    // its scene graph runs.
    m_videoOutput->setHandle(m_mpv->handle());
    emit mpvStarted();
}

void VideoPlayerManager::attachPictureToPlayingItem()
{
    // The item started without a picture (no window yet). mpv picks up a new
    // video output only when the video track starts again.
    setVideoOutputAsync("libmpv");
    // Turning vid off and back to auto restarts the video track, so the libmpv output set just
    // before is used; these commands are queued after it.
    m_mpv->command({"set", "vid", "no"});
    m_mpv->command({"set", "vid", "auto"});
}

void VideoPlayerManager::setVideoOutputAsync(const char *vo)
{
    // Asynchronous like every request from the GUI thread: mpv runs them in
    // order, so the output is set before the next loadfile.
    m_mpv->command({"set", "vo", vo});
}

void VideoPlayerManager::attachWindow(QQuickWindow *window)
{
    m_videoOutput->attach(window);
}

bool VideoPlayerManager::isVideoReady() const
{
    return m_videoOutput && m_videoOutput->isReady();
}

// ---- setters ----------------------------------------------------------------

void VideoPlayerManager::setVolume(float volume)
{
    // Non-finite volumes are dropped, and an unchanged value sends nothing to mpv.
    if (!std::isfinite(volume) || volume == m_volume)
        return;
    m_volume = volume;
    m_mpv->setDouble("volume", PlayerMath::mpvVolume(volume));
    emit volumeChanged();
}

void VideoPlayerManager::setMuted(bool muted)
{
    if (muted == m_isMuted)
        return;
    m_isMuted = muted;
    m_mpv->setFlag("mute", muted);
    emit isMutedChanged();
}

// Only stored and signalled; nothing is sent to mpv from here.
void VideoPlayerManager::setAspect(AspectMode aspect)
{
    if (aspect == m_aspect)
        return;
    m_aspect = aspect;
    emit aspectChanged();
}

// Returns false and leaves the mode unchanged for a text that aspectModeFromText does not know.
bool VideoPlayerManager::setAspectByText(const QString &text)
{
    const auto mode = aspectModeFromText(text);
    if (mode)
        setAspect(*mode);
    return mode.has_value();
}

// ---- operations -------------------------------------------------------------

void VideoPlayerManager::load(const QUrl &url, double startAt)
{
    // The previous item is stopped before the failure is reported, so no earlier file keeps
    // playing behind the error.
    if (!PlayerMath::isPlayableUrl(url)) {
        // libmpv also reads edl://, fd://, av:// and memory:// addresses,
        // which can open other files or descriptors: never hand it those.
        stop();
        fail(Rejected, QStringLiteral("This address cannot be played: only http, https and file addresses are supported."));
        return;
    }
    // Called on every load; when mpv cannot start, the client's startError text goes into the
    // message.
    if (!start()) {
        stop();
        fail(OtherFailure, QStringLiteral("The player could not start (%1).").arg(m_mpv->startError()));
        return;
    }
    // A NaN or infinite start becomes 0, so playback starts at the beginning.
    const double start = std::isfinite(startAt) ? startAt : 0.0;

    // A new serial makes the load reply, the post-load reads and the wait timer of any earlier
    // load stop matching.
    ++m_loadSerial;
    m_currentURL = url;
    m_pendingStart = start;
    m_itemActive = true;
    m_fileLoaded = false;
    m_eofReached = false;
    m_entryId.reset();
    m_lastPos.reset();
    m_cacheEnd.reset();
    // Read before the reset so that isSeekingChanged is emitted only when a seek was really in
    // progress.
    const bool wasSeeking = m_positions.isSeeking();
    m_positions.reset();
    m_seekBeforeLoaded.reset();
    m_pendingFailure.reset();
    m_decoderFailed = false;
    m_videoDecoderFailed = false;
    m_openError.clear();

    // Each field is compared before it is reset, so its signal fires only when the value moves:
    // loading at 0 right after stop() emits no currentTimeChanged, because stop() already set the
    // time to 0.
    const bool hadError = !m_error.isEmpty() || m_failureKind != NoFailure;
    m_error.clear();
    m_failureKind = NoFailure;
    const bool timeMoved = m_currentTime != start;
    m_currentTime = start;
    const bool durationMoved = m_duration != 0;
    m_duration = 0;
    const bool bufferedMoved = m_bufferedTo != 0;
    m_bufferedTo = 0;
    m_audioModel->setOptions({});
    const bool audioMoved = m_selectedAudio != -1;
    m_selectedAudio = -1;

    emit currentURLChanged();
    if (hadError)
        emit errorChanged();
    if (timeMoved)
        emit currentTimeChanged();
    if (durationMoved)
        emit durationChanged();
    if (bufferedMoved)
        emit bufferedToChanged();
    if (audioMoved)
        emit selectedAudioChanged();
    if (wasSeeking)
        emit isSeekingChanged();
    // From here until the first playback restart, time-pos values are stored but not published,
    // and report() returns early.
    setStartPending(true);

    // The first file must reach mpv after the window's render context
    // exists, or mpv plays it without a picture.
    const bool waitForVideo =
        m_output == Output::Screen && m_videoOutput->isAttached() && !m_videoOutput->isReady();
    // Set in both branches; startLoad clears it, so a held load can start only once, whether the
    // context arrives first or the timer does.
    m_loadQueued = true;
    if (waitForVideo) {
        // The captured serial keeps a stale timer from starting a newer item's load early; after a
        // stop, m_loadQueued is false and the timer does nothing.
        const quint64 serial = m_loadSerial;
        QTimer::singleShot(kVideoWaitMs, this, [this, serial] {
            if (m_loadQueued && serial == m_loadSerial)
                startLoad();
        });
    } else {
        startLoad();
    }
    // While the item is active and unpaused, the pending start makes it count as buffering.
    refreshPlayState();
}

void VideoPlayerManager::startLoad()
{
    // Cleared first, so the readyChanged handler and the wait timer cannot both send this load.
    m_loadQueued = false;
    // The vo is chosen for each load: libmpv when a screen context is ready, null otherwise. A
    // load sent after the timeout therefore plays without a picture until the readyChanged handler
    // calls attachPictureToPlayingItem.
    const bool picture = m_output == Output::Screen && m_videoOutput->isReady();
    setVideoOutputAsync(picture ? "libmpv" : "null");

    // Speed and unpause go out before loadfile, and mpv runs the requests in order.
    m_mpv->setDouble("speed", PlayerMath::mpvSpeed(m_rate));
    m_mpv->setFlag("pause", false);

    // A local file goes as a plain UTF-8 path; any other URL goes in its encoded form.
    const QByteArray target =
        m_currentURL.isLocalFile() ? m_currentURL.toLocalFile().toUtf8() : m_currentURL.toEncoded();
    QByteArray options;
    // The start option is added only when startSeek yields a position. The reply id combines the
    // load base with this load's serial.
    if (const auto start = PlayerMath::startSeek(m_pendingStart))
        options = "start=" + decimal(*start);
    m_mpv->load(target.constData(), options.constData(), kLoadReplyBase + m_loadSerial);
}

void VideoPlayerManager::toggle()
{
    // Chooses from the mirrored m_isPlaying; resuming also sends the speed again, since the rate
    // may have changed while paused.
    if (m_isPlaying) {
        m_mpv->setFlag("pause", true);
        return;
    }
    m_mpv->setDouble("speed", PlayerMath::mpvSpeed(m_rate));
    m_mpv->setFlag("pause", false);
}

void VideoPlayerManager::seek(double to)
{
    // When seekTarget accepts the request, the shown time jumps at once, before mpv has moved.
    const auto target = PlayerMath::seekTarget(to, m_duration);
    if (!target)
        return;
    if (m_currentTime != *target) {
        m_currentTime = *target;
        emit currentTimeChanged();
    }
    if (!m_itemActive)
        return;
    // While the load is held, the seek just replaces the start position that loadfile will get.
    if (m_loadQueued) {
        m_pendingStart = *target;
        return;
    }
    if (!m_fileLoaded) {
        // mpv only seeks a loaded file; this one is on its way.
        m_seekBeforeLoaded = *target;
        return;
    }
    sendSeek(*target);
}

// The seek serial is bumped with every send, and handleEvent matches only the newest reply;
// replies to older seeks fall through.
void VideoPlayerManager::sendSeek(double target)
{
    const bool wasSeeking = m_positions.isSeeking();
    m_positions.seekSent(target);
    // Drops the position from before the seek, so report() cannot publish it after the jump.
    m_lastPos.reset();
    const QByteArray t = decimal(target);
    m_mpv->command({"seek", t.constData(), "absolute+exact"}, kSeekReplyBase + ++m_seekSerial);
    if (!wasSeeking)
        emit isSeekingChanged();
}

void VideoPlayerManager::setRate(float rate)
{
    // Rates that are non-positive or not finite are ignored; others are clamped to the PlayerMath
    // range. The speed is sent even when the clamped rate equals the current one.
    if (!std::isfinite(rate) || rate <= 0)
        return;
    rate = std::clamp(rate, float(PlayerMath::kMinRate), float(PlayerMath::kMaxRate));
    if (rate != m_rate) {
        m_rate = rate;
        emit rateChanged();
    }
    // mpv keeps one speed, which a paused player keeps until it plays.
    m_mpv->setDouble("speed", PlayerMath::mpvSpeed(rate));
}

void VideoPlayerManager::adjustVolume(float delta)
{
    // Unmutes only when the stepped volume is above zero; stepping down to zero leaves the mute
    // state as it was.
    const float v = PlayerMath::steppedVolume(m_volume, delta);
    setVolume(v);
    if (v > 0)
        setMuted(false);
}

void VideoPlayerManager::selectAudio(int row)
{
    const QList<AudioOption> &options = m_audioModel->options();
    // Rows index the audio model's options. A row out of range, or any row before the file has
    // loaded, is ignored; aid is sent even when the row is already selected.
    if (!m_fileLoaded || row < 0 || row >= options.size())
        return;
    m_mpv->setInt("aid", options.at(row).trackId);
    if (row != m_selectedAudio) {
        m_selectedAudio = row;
        m_audioModel->setSelected(row);
        emit selectedAudioChanged();
    }
}

// Clears the item, its position, duration and URL, but keeps the error, the audio options and the
// buffered end.
void VideoPlayerManager::stop()
{
    // The new serial also stops a held load's timer from loading after the stop.
    ++m_loadSerial;  // late events of the dropped item are ignored
    m_mpv->command({"stop"});
    m_itemActive = false;
    m_loadQueued = false;
    m_pendingFailure.reset();
    m_fileLoaded = false;
    m_entryId.reset();
    m_seekBeforeLoaded.reset();
    const bool wasSeeking = m_positions.isSeeking();
    m_positions.reset();
    if (wasSeeking)
        emit isSeekingChanged();
    setStartPending(false);
    if (!m_currentURL.isEmpty()) {
        m_currentURL.clear();
        emit currentURLChanged();
    }
    refreshPlayState();
    if (m_currentTime != 0) {
        m_currentTime = 0;
        emit currentTimeChanged();
    }
    if (m_duration != 0) {
        m_duration = 0;
        emit durationChanged();
    }
}

void VideoPlayerManager::clearError()
{
    if (m_error.isEmpty() && m_failureKind == NoFailure)
        return;
    m_error.clear();
    m_failureKind = NoFailure;
    emit errorChanged();
}

// ---- state ------------------------------------------------------------------

void VideoPlayerManager::setStartPending(bool pending)
{
    if (pending == m_startPending)
        return;
    m_startPending = pending;
    emit isStartPendingChanged();
}

void VideoPlayerManager::refreshPlayState()
{
    // keep-open holds a played file without setting mpv's pause.
    const bool playing = m_itemActive && !m_paused && !m_eofReached;
    // Buffering is shown only while playing: either the start has not landed yet, or mpv has
    // paused for its cache.
    const bool buffering = playing && (m_startPending || m_pausedForCache);
    if (playing != m_isPlaying) {
        m_isPlaying = playing;
        emit isPlayingChanged();
    }
    if (buffering != m_isBuffering) {
        m_isBuffering = buffering;
        emit isBufferingChanged();
    }
}

void VideoPlayerManager::report()
{
    // Nothing is published between load and the first playback restart, or once the item has
    // ended.
    if (!m_itemActive || m_startPending)
        return;
    if (m_lastPos) {
        m_positions.published(*m_lastPos);
        if (*m_lastPos != m_currentTime) {
            m_currentTime = *m_lastPos;
            emit currentTimeChanged();
        }
    }
    // The cache end is published only through here, so bufferedTo moves with the position reports.
    if (m_cacheEnd && *m_cacheEnd != m_bufferedTo) {
        m_bufferedTo = *m_cacheEnd;
        emit bufferedToChanged();
    }
}

QString VideoPlayerManager::error() const
{
    // The stored error stays whole; only the text handed out is cut by ShownText.
    return ShownText::cut(m_error);
}

void VideoPlayerManager::fail(FailureKind kind, const QString &text)
{
    // Once the item is inactive, later file-loaded and end-file events, time updates and log lines
    // for it are ignored.
    m_itemActive = false;
    m_loadQueued = false;
    m_fileLoaded = false;
    setStartPending(false);
    m_failureKind = kind;
    // An empty text is replaced with the generic message, so a failure always shows some error.
    m_error = text.isEmpty() ? kPlaybackFailed : text;
    emit errorChanged();
    refreshPlayState();
}

// ---- mpv events -------------------------------------------------------------

void VideoPlayerManager::drained()
{
    // mpv hands out its log lines only once the event queue is empty, so the
    // lines that explain a failure arrive after its end-file event.
    if (const auto error = std::exchange(m_pendingFailure, std::nullopt))
        failLoadedItem(*error);
}

void VideoPlayerManager::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE:
        handlePropertyChange(event);
        break;
    case MPV_EVENT_LOG_MESSAGE:
        handleLogMessage(event);
        break;
    case MPV_EVENT_COMMAND_REPLY:
        // Only the current load's reply counts. A loadfile refused by mpv fails the item, and an
        // accepted one gives the playlist entry id that handleEndFile compares.
        if (event.reply_userdata == kLoadReplyBase + m_loadSerial) {
            const auto *reply = static_cast<const mpv_event_command *>(event.data);
            if (event.error < 0) {
                fail(OpenFailed, QStringLiteral("The video could not be opened."));
            } else if (const auto id = mapInt(reply->result, "playlist_entry_id")) {
                m_entryId = *id;
            }
        } else if (event.reply_userdata == kSeekReplyBase + m_seekSerial) {
            // A refused seek ends the seeking state at once; an accepted one waits for the
            // playback restart.
            if (event.error >= 0) {
                m_positions.seekTaken();
            } else if (m_positions.isSeeking()) {
                m_positions.seekRefused();
                emit isSeekingChanged();
            }
        }
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
        // Answers to the post-load reads are applied only for the current load, and only when no
        // report has filled the value since.
        if (event.reply_userdata == kLoadedReadReplyBase + m_loadSerial && event.error >= 0
            && isUnreported(static_cast<const mpv_event_property *>(event.data)->name))
            handlePropertyChange(event);
        break;
    case MPV_EVENT_FILE_LOADED:
        // Ignored after a stop or a failure.
        if (!m_itemActive)
            break;
        m_fileLoaded = true;
        readLoadedFileProperties();
        // A seek requested while the file was opening is sent now that mpv can seek it.
        if (const auto target = std::exchange(m_seekBeforeLoaded, std::nullopt))
            sendSeek(*target);
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (!m_fileLoaded)
            break;
        // The start position (or a seek) has landed: the position is real,
        // and a seek's target is published now rather than at the next
        // report.
        if (const auto landed = m_positions.restarted()) {
            m_lastPos = *landed;
            emit isSeekingChanged();
        }
        // The first restart after a load ends the pending start, publishes the landed position and
        // emits started once.
        if (m_startPending) {
            setStartPending(false);
            refreshPlayState();
            report();
            emit started();
            break;
        }
        refreshPlayState();
        report();
        break;
    case MPV_EVENT_END_FILE:
        handleEndFile(event);
        break;
    default:
        break;
    }
}

void VideoPlayerManager::readLoadedFileProperties()
{
    // mpv reports an observed property only when its value differs from the
    // last one it reported, and load() forgot the previous file's values: a
    // file as long as the one before, or with the same tracks, would never
    // publish its duration or audio options. Ask once, without waiting.
    const quint64 tag = kLoadedReadReplyBase + m_loadSerial;
    // All three reads share the load's tag, so handleEvent can drop them once a newer load has
    // begun.
    m_mpv->get("duration", MPV_FORMAT_DOUBLE, tag);
    m_mpv->get("track-list", MPV_FORMAT_NODE, tag);
    m_mpv->get("demuxer-cache-time", MPV_FORMAT_DOUBLE, tag);
}

bool VideoPlayerManager::isUnreported(QByteArrayView name) const
{
    // A read answers for the moment it was made; a report that came since is
    // at least as new (the user may have picked another track meanwhile).
    if (name == "duration")
        return m_duration == 0;
    // The audio options were emptied by load(), so an empty list means no report has come since.
    if (name == "track-list")
        return m_audioModel->options().isEmpty();
    if (name == "demuxer-cache-time")
        return !m_cacheEnd;
    return false;
}

void VideoPlayerManager::handlePropertyChange(const mpv_event &event)
{
    const auto &p = *static_cast<const mpv_event_property *>(event.data);
    const QByteArrayView name(p.name);
    if (name == "time-pos") {
        const auto pos = finiteDouble(p);
        // A time that is not finite, comes before the file has loaded, or is refused by the
        // positions tracker is dropped entirely.
        if (!pos || !m_fileLoaded || !m_positions.accepts(*pos))
            return;
        m_lastPos = *pos;
        // Kept in m_lastPos while the start is pending; the restart handler's report() publishes
        // it.
        if (m_startPending || !m_itemActive)
            return;
        emit clockTick(*pos);
        // clockTick goes out for every accepted position; the public currentTime moves only when
        // the tracker says so.
        if (m_positions.position(*pos))
            report();
    } else if (name == "duration") {
        const auto d = finiteDouble(p);
        // Negative values and reports for a dropped item are ignored.
        if (d && *d >= 0 && m_itemActive && *d != m_duration) {
            m_duration = *d;
            emit durationChanged();
        }
    } else if (name == "pause") {
        m_paused = flagValue(p);
        refreshPlayState();
        report();
    } else if (name == "paused-for-cache") {
        m_pausedForCache = flagValue(p);
        refreshPlayState();
    } else if (name == "demuxer-cache-time") {
        if (const auto t = finiteDouble(p); t && m_fileLoaded)
            m_cacheEnd = *t;
    } else if (name == "track-list") {
        // Track lists are read only once the file has loaded, which skips reports left from the
        // previous file.
        if (p.format == MPV_FORMAT_NODE && p.data && m_fileLoaded)
            readTrackList(*static_cast<const mpv_node *>(p.data));
    } else if (name == "video-out-params") {
        readPictureSize(p);
    } else if (name == "eof-reached") {
        const bool eof = flagValue(p);
        // finished fires only on the rising edge of eof for a loaded, started file. handleEndFile
        // checks m_eofReached, so the end is not announced twice.
        const bool reachedEnd = eof && !m_eofReached && m_fileLoaded && !m_startPending;
        m_eofReached = eof;
        refreshPlayState();
        if (reachedEnd) {
            report();
            emit finished();
        }
    }
}

void VideoPlayerManager::readTrackList(const mpv_node &list)
{
    if (list.format != MPV_FORMAT_NODE_ARRAY)
        return;
    QList<AudioOption> options;
    int selected = -1;
    // Keeps the audio tracks that have an id, in mpv's order. The row of the one marked selected
    // becomes m_selectedAudio, or -1 when none is marked.
    for (int i = 0; i < list.u.list->num; ++i) {
        const mpv_node &track = list.u.list->values[i];
        if (mapString(track, "type") != u"audio")
            continue;
        const auto id = mapInt(track, "id");
        if (!id)
            continue;
        if (mapFlag(track, "selected"))
            selected = int(options.size());
        options.append({int(*id), mapString(track, "lang"), mapString(track, "title")});
    }
    m_audioModel->setOptions(options);
    m_audioModel->setSelected(selected);
    if (selected != m_selectedAudio) {
        m_selectedAudio = selected;
        emit selectedAudioChanged();
    }
}

void VideoPlayerManager::readPictureSize(const mpv_event_property &property)
{
    std::optional<QSizeF> shown;
    // Any report that is not a node, such as unavailable between files, gives an empty size.
    if (property.format == MPV_FORMAT_NODE && property.data) {
        const auto &params = *static_cast<const mpv_node *>(property.data);
        shown = PlayerLayout::shownSize(mapInt(params, "dw").value_or(0), mapInt(params, "dh").value_or(0),
                                        mapInt(params, "rotate").value_or(0));
    }
    const QSizeF size = shown.value_or(QSizeF());
    if (size == m_pictureSize)
        return;
    m_pictureSize = size;
    emit pictureSizeChanged();
}

void VideoPlayerManager::handleLogMessage(const mpv_event &event)
{
    const auto &msg = *static_cast<const mpv_event_log_message *>(event.data);
    const QByteArrayView prefix(msg.prefix);
    qCDebug(lcPlayer).noquote() << prefix.toByteArray() << QString::fromUtf8(msg.text).trimmed();
    // mpv's levels grow with verbosity, so only warnings and worse, for an active item, are
    // inspected.
    if (msg.log_level > MPV_LOG_LEVEL_WARN || !m_itemActive)
        return;
    // An error from a video or audio decoder marks the item; failLoadedItem then prefers this over
    // the end-file code.
    if ((prefix == "vd" || prefix == "ad") && msg.log_level <= MPV_LOG_LEVEL_ERROR) {
        // "Failed to initialize a decoder for codec ...": the track has no decoder.
        if (prefix == "vd")
            m_videoDecoderFailed = true;
        m_decoderFailed = true;
    } else if (!m_fileLoaded && (prefix == "ffmpeg" || prefix == "file" || prefix == "stream")) {
        QString detail = MpvNodes::plainText(msg.text, kMaxDetailChars);
        // "http: HTTP error 404 Not Found" -> "HTTP error 404 Not Found"
        static const QStringList protocolTags{QStringLiteral("http: "), QStringLiteral("https: "),
                                              QStringLiteral("tcp: "), QStringLiteral("tls: ")};
        for (const QString &tag : protocolTags)
            if (detail.startsWith(tag))
                detail = detail.mid(tag.size());
        // The first detail is kept, unless a later one carries an HTTP error, which then replaces
        // it.
        if (m_openError.isEmpty() || detail.contains(u"HTTP error"))
            m_openError = detail;
    }
}

void VideoPlayerManager::handleEndFile(const mpv_event &event)
{
    const auto &end = *static_cast<const mpv_event_end_file *>(event.data);
    // End-file events for a dropped item or another playlist entry are ignored, as are events
    // before the entry id is known.
    if (!m_itemActive || !m_entryId || end.playlist_entry_id != *m_entryId)
        return;
    if (end.reason == MPV_END_FILE_REASON_EOF) {
        // keep-open holds a played file; an item that ends anyway has ended.
        const bool announce = !m_eofReached;
        m_itemActive = false;
        m_fileLoaded = false;
        refreshPlayState();
        if (announce)
            emit finished();
        return;
    }
    // An error end is held in m_pendingFailure and resolved in drained, once the log lines
    // explaining it have arrived; other reasons change nothing.
    if (end.reason == MPV_END_FILE_REASON_ERROR)
        m_pendingFailure = end.error;
}

void VideoPlayerManager::failLoadedItem(int error)
{
    // A decoder failure wins over the error code, and a failed video decoder wins over audio in
    // the message.
    if (m_decoderFailed) {
        fail(Undecodable, m_videoDecoderFailed ? QStringLiteral("The video format of this file cannot be decoded.")
                                               : QStringLiteral("The audio format of this file cannot be decoded."));
        return;
    }
    switch (error) {
    case MPV_ERROR_LOADING_FAILED:
        // The open detail gathered from the log, if any, is shown in brackets after the message.
        fail(OpenFailed, m_openError.isEmpty()
                             ? QStringLiteral("The video could not be opened.")
                             : QStringLiteral("The video could not be opened (%1).").arg(m_openError));
        break;
    case MPV_ERROR_UNKNOWN_FORMAT:
        fail(Unsupported, QStringLiteral("The file is not a video that can be played."));
        break;
    case MPV_ERROR_NOTHING_TO_PLAY:
        fail(OtherFailure, QStringLiteral("The file holds nothing that can be played."));
        break;
    default:
        fail(OtherFailure, kPlaybackFailed);
        break;
    }
}

} // namespace varmel
