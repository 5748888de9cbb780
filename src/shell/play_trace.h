#pragma once

// A time line of one playback start in the real window, for the window
// benchmark (bench/window_play_bench.sh): the stream's stages, mpv's own
// events and log as a second client of the player's core, the first new
// frame mpv offers, the first drawn and the first swap that shows it. Built
// only when VARMEL_PLAY_TRACE names a file; each line is wall-clock seconds
// (so a script can set its click beside them), an event name and a detail.

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

struct mpv_handle;
class QQuickWindow;

namespace varmel {

class PlaybackCoordinator;
class VideoPlayerManager;

namespace shell {

class PlayTrace : public QObject {
    Q_OBJECT

public:
    // The trace file named by the environment, or none.
    static std::unique_ptr<PlayTrace> fromEnvironment(PlaybackCoordinator *playback, QQuickWindow *window);

    PlayTrace(const QString &path, PlaybackCoordinator *playback, QQuickWindow *window);
    ~PlayTrace() override;

    bool isOpen() const { return m_file.isOpen(); }
    // Any thread.
    void write(const char *event, const QString &detail = {});

private:
    void followMpv(VideoPlayerManager *player);
    void watchMpv(mpv_handle *client);
    void onStreamChanged();
    void onSwapped();

    QMutex m_mutex; // the file, written from the GUI, render and mpv threads
    QFile m_file;
    QPointer<PlaybackCoordinator> m_playback;
    QPointer<QQuickWindow> m_window;
    int m_lastStage = -1;
    bool m_hadStream = false;
    mpv_handle *m_client = nullptr;
    std::thread m_mpvThread;
    std::atomic_bool m_stopping = false;
    // Render thread: frames drawn at the last swap; a swap after more were
    // drawn shows a new picture.
    quint64 m_framesAtSwap = 0;
    std::atomic_int m_swapsToReport = 0;
    std::atomic_int m_framesOffered = 0;
    std::atomic_int m_framesRendered = 0;
    std::atomic_bool m_resizePending = false;
    std::atomic_bool m_resizeSynced = false;
};

} // namespace shell
} // namespace varmel
