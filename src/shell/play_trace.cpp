/*
 * Writes a timestamped event log of playback to the file named by VARMEL_PLAY_TRACE, from several
 * threads under one mutex. Stream stage changes come from the coordinator, and the first frames
 * the player offers and the output renders come from their signals. The render thread logs resize
 * swaps and swaps that show a newly drawn frame. A dedicated thread waits on a second mpv client
 * for file, seek, reconfigure, property and log events. Start and restart events re-arm the frame
 * counters, so only kFramesReported of each are written.
 */
#include "shell/play_trace.h"

#include "playback/playback_coordinator.h"
#include "playback/video_output.h"
#include "playback/video_player_manager.h"

#include <QQuickWindow>

#include <mpv/client.h>

#include <chrono>

namespace varmel::shell {

namespace {

// mpv's log from this level: the stream's opening and seeks, the demuxer's
// probe, the decoders' and outputs' start, the sound output's probe.
constexpr const char *kMpvLogLevel = "debug";
// The first few frames offered, drawn and swapped after a load or seek are
// what the benchmark reads; the rest would only fill the file.
constexpr int kFramesReported = 3;
// Caps each mpv_wait_event so the loop rechecks m_stopping at least every half second with no
// events.
constexpr double kEventWaitSeconds = 0.5;

// Seconds since the epoch with six decimals; the zero padding turns 50000 microseconds into
// ".050000" rather than ".50000".
QString wallClock()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    return QString::number(micros / 1000000) + QLatin1Char('.')
        + QString::number(micros % 1000000).rightJustified(6, QLatin1Char('0'));
}

} // namespace

// Null when the variable is unset, there is no coordinator, or the file cannot be opened for
// appending; only the last case warns.
std::unique_ptr<PlayTrace> PlayTrace::fromEnvironment(PlaybackCoordinator *playback, QQuickWindow *window)
{
    const QString path = qEnvironmentVariable("VARMEL_PLAY_TRACE");
    if (path.isEmpty() || !playback)
        return nullptr;
    auto trace = std::make_unique<PlayTrace>(path, playback, window);
    if (!trace->isOpen()) {
        qWarning("Varmel: cannot write the play trace %s", qPrintable(path));
        return nullptr;
    }
    return trace;
}

PlayTrace::PlayTrace(const QString &path, PlaybackCoordinator *playback, QQuickWindow *window)
    : m_file(path), m_playback(playback), m_window(window)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    write("trace_start");
    connect(playback, &PlaybackCoordinator::streamChanged, this, &PlayTrace::onStreamChanged);

    VideoPlayerManager *player = playback->player();
    VideoOutput *output = player->videoOutput();
    // Counts down from the value the mpv thread sets, so only the first few offered frames after
    // each start or restart are logged.
    connect(player, &VideoPlayerManager::frameReady, this, [this] {
        if (m_framesOffered > 0) {
            --m_framesOffered;
            write("frame_ready");
        }
    });
    connect(output, &VideoOutput::frameRendered, this, [this] {
        if (m_framesRendered > 0) {
            --m_framesRendered;
            write("frame_drawn");
        }
    });
    if (window) {
        // A new size, and the first swap after it: whether a resized window
        // waits for the scene or for the X server.
        const auto resized = [this, window] {
            m_resizePending = true;
            write("window_resized", QStringLiteral("%1x%2").arg(window->width()).arg(window->height()));
        };
        connect(window, &QWindow::widthChanged, this, resized);
        connect(window, &QWindow::heightChanged, this, resized);
        // Render thread, GUI thread blocked: this frame carries the new size.
        connect(window, &QQuickWindow::afterSynchronizing, this, [this] {
            // exchange reads and clears the pending flag together, so each pending resize is
            // marked synced once.
            if (m_resizePending.exchange(false))
                m_resizeSynced = true;
        }, Qt::DirectConnection);
        // On the render thread, right after the swap.
        connect(window, &QQuickWindow::frameSwapped, this, [this, output] {
            if (m_resizeSynced.exchange(false))
                write("resize_swapped");
            // A swap with no newly drawn video frame is ignored, judged by comparing the output's
            // count with the one at the last swap.
            const quint64 drawn = output->framesDrawn();
            if (drawn == m_framesAtSwap)
                return;
            m_framesAtSwap = drawn;
            // fetch_sub returns the old value, so 3, 2 and 1 log. At 0 the counter went negative
            // and is put back to 0 until the mpv thread re-arms it.
            if (m_swapsToReport.fetch_sub(1) > 0)
                write("frame_swapped", QString::number(drawn));
            else
                m_swapsToReport = 0;
        }, Qt::DirectConnection);
    }

    // mpv starts after the window's first frame or at the first play.
    if (player->isMpvStarted())
        followMpv(player);
    else
        connect(player, &VideoPlayerManager::mpvStarted, this, [this, player] { followMpv(player); },
                Qt::SingleShotConnection);
}

void PlayTrace::followMpv(VideoPlayerManager *player)
{
    write("mpv_started");
    // A separate client has its own event queue, so the log level and property observations set
    // here leave the player's own handle alone.
    m_client = mpv_create_client(player->handle(), "trace");
    if (!m_client)
        return;
    mpv_request_log_messages(m_client, kMpvLogLevel);
    mpv_observe_property(m_client, 0, "current-ao", MPV_FORMAT_STRING);
    mpv_observe_property(m_client, 0, "current-vo", MPV_FORMAT_STRING);
    mpv_handle *client = m_client;
    m_mpvThread = std::thread([this, client] { watchMpv(client); });
}

// Window signals are cut first, so no further window signals reach this object. m_stopping and
// mpv_wakeup then end the wait loop, and the client is destroyed only after join, since the thread
// uses it until then.
PlayTrace::~PlayTrace()
{
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_stopping = true;
    if (m_client) {
        mpv_wakeup(m_client);
        if (m_mpvThread.joinable())
            m_mpvThread.join();
        mpv_destroy(m_client);
    }
    write("trace_end");
}

// Any thread may call this, hence the lock. Newlines in the detail become spaces to keep one event
// per line, and each line is flushed at once so the file is current while running.
void PlayTrace::write(const char *event, const QString &detail)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        return;
    QString line = wallClock() + QLatin1Char(' ') + QLatin1String(event);
    if (!detail.isEmpty())
        line += QLatin1Char(' ') + QString(detail).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
    line += QLatin1Char('\n');
    m_file.write(line.toUtf8());
    m_file.flush();
}

// stream_start is logged once per stream, and a stage line only when the stage number changes.
// stream_end is logged when the stream goes away, and the stage is reset so the next stream's
// first stage is logged.
void PlayTrace::onStreamChanged()
{
    if (!m_playback)
        return;
    const std::optional<StreamState> &stream = m_playback->stream();
    if (!stream) {
        if (m_hadStream)
            write("stream_end");
        m_hadStream = false;
        m_lastStage = -1;
        return;
    }
    if (!m_hadStream)
        write("stream_start", stream->title);
    m_hadStream = true;
    const int stage = stream->stageRaw();
    if (stage != m_lastStage) {
        m_lastStage = stage;
        write("stage", stream->stageName());
    }
    // Written on every change while failure is set, not only the first.
    if (stream->failure)
        write("stream_failed", stream->failureMessage());
}

void PlayTrace::watchMpv(mpv_handle *client)
{
    while (!m_stopping) {
        mpv_event *event = mpv_wait_event(client, kEventWaitSeconds);
        switch (event->event_id) {
        case MPV_EVENT_NONE:
            break;
        case MPV_EVENT_SHUTDOWN:
            return;
        case MPV_EVENT_START_FILE:
            // A new file re-arms all three frame counters before logging the event.
            m_framesOffered = kFramesReported;
            m_framesRendered = kFramesReported;
            m_swapsToReport = kFramesReported;
            write("mpv_start_file");
            break;
        case MPV_EVENT_FILE_LOADED:
            write("mpv_file_loaded");
            break;
        case MPV_EVENT_VIDEO_RECONFIG:
            write("mpv_video_reconfig");
            break;
        case MPV_EVENT_AUDIO_RECONFIG:
            write("mpv_audio_reconfig");
            break;
        case MPV_EVENT_SEEK:
            write("mpv_seek");
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            m_framesOffered = kFramesReported;
            m_framesRendered = kFramesReported;
            m_swapsToReport = kFramesReported;
            write("mpv_playback_restart");
            break;
        case MPV_EVENT_END_FILE:
            write("mpv_end_file");
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto *property = static_cast<mpv_event_property *>(event->data);
            // A string observation whose value is absent (null data) is skipped.
            if (property->format == MPV_FORMAT_STRING && property->data) {
                write("mpv_property", QString::fromUtf8(property->name) + QLatin1Char('=')
                                          + QString::fromUtf8(*static_cast<char **>(property->data)));
            }
            break;
        }
        case MPV_EVENT_LOG_MESSAGE: {
            const auto *message = static_cast<mpv_event_log_message *>(event->data);
            write("mpv_log", QStringLiteral("[%1] %2: %3")
                                 .arg(QString::fromUtf8(message->level), QString::fromUtf8(message->prefix),
                                      QString::fromUtf8(message->text)));
            break;
        }
        default:
            break;
        }
    }
}

} // namespace varmel::shell
