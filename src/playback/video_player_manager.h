#pragma once

#include "playback/audio_options_model.h"
#include "playback/player_math.h"
#include "playback/position_reports.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQuickWindow;
struct mpv_handle;
struct mpv_event;
struct mpv_node;
struct mpv_event_property;

namespace varmel {

class MpvClient;
class VideoOutput;

// The application's one video player: the state of its libmpv handle
// (MpvClient) published as properties for the player views, the mini player,
// the menu and the coordinator, and the operations on it. Lives on the GUI
// thread; every operation returns at once, and mpv's events come back
// through the client's event loop.
class VideoPlayerManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by PlaybackCoordinator")

    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isBuffering READ isBuffering NOTIFY isBufferingChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double bufferedTo READ bufferedTo NOTIFY bufferedToChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(varmel::VideoPlayerManager::FailureKind failureKind READ failureKind NOTIFY errorChanged)
    Q_PROPERTY(float rate READ rate NOTIFY rateChanged)
    Q_PROPERTY(varmel::VideoPlayerManager::AspectMode aspect READ aspect WRITE setAspect NOTIFY aspectChanged)
    Q_PROPERTY(varmel::VideoPlayerManager::VideoGravity gravity READ gravity NOTIFY aspectChanged)
    Q_PROPERTY(QStringList aspectNames READ aspectNames CONSTANT)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(bool isMuted READ isMuted WRITE setMuted NOTIFY isMutedChanged)
    Q_PROPERTY(varmel::AudioOptionsModel *audioOptions READ audioOptionsModel CONSTANT)
    Q_PROPERTY(int selectedAudio READ selectedAudio NOTIFY selectedAudioChanged)
    Q_PROPERTY(QUrl currentURL READ currentURL NOTIFY currentURLChanged)
    Q_PROPERTY(bool hasItem READ hasItem NOTIFY currentURLChanged)
    Q_PROPERTY(bool isStartPending READ isStartPending NOTIFY isStartPendingChanged)
    Q_PROPERTY(bool isVideoReady READ isVideoReady NOTIFY isVideoReadyChanged)
    Q_PROPERTY(bool isSeeking READ isSeeking NOTIFY isSeekingChanged)
    Q_PROPERTY(QSizeF pictureSize READ pictureSize NOTIFY pictureSizeChanged)

public:
    // Picture fitting, in the order the aspect menu offers it. The text
    // forms are "Fit", "Fill" and "Stretch".
    enum class AspectMode { Fit, Fill, Stretch };
    Q_ENUM(AspectMode)
    // How a surface fits the picture into its area.
    enum class VideoGravity {
        ResizeAspect,      // whole picture, bars where needed
        ResizeAspectFill,  // fills the area, crops
        Resize,            // fills the area, distorts
    };
    Q_ENUM(VideoGravity)

    // Exactly "Fit", "Fill" or "Stretch" (case-sensitive); nothing for any other text.
    static std::optional<AspectMode> aspectModeFromText(const QString &text);
    Q_INVOKABLE static QString aspectModeText(AspectMode mode);
    Q_INVOKABLE static VideoGravity gravityOf(AspectMode mode);

    // Why the last item failed. The external-player fallback acts on
    // Undecodable (mpv opened the file but cannot decode its video).
    enum FailureKind {
        NoFailure,
        Undecodable,   // a track, typically the video, has no working decoder
        OpenFailed,    // the address could not be opened (HTTP error, no such file, refused)
        Unsupported,   // not a media file mpv can read
        Rejected,      // not an http, https or file URL: never handed to mpv
        OtherFailure,
    };
    Q_ENUM(FailureKind)

    enum class Output {
        Screen,    // picture through PlayerSurface once a window is attached; system audio
        Headless,  // no picture, no sound (tests, benchmarks)
    };

    explicit VideoPlayerManager(QObject *parent = nullptr, Output output = Output::Screen);
    ~VideoPlayerManager() override;
    VideoPlayerManager(const VideoPlayerManager &) = delete;
    VideoPlayerManager &operator=(const VideoPlayerManager &) = delete;

    bool isPlaying() const { return m_isPlaying; }
    bool isBuffering() const { return m_isBuffering; }
    double currentTime() const { return m_currentTime; }
    double duration() const { return m_duration; }
    double bufferedTo() const { return m_bufferedTo; }
    // The failure text of the last item; empty while none.
    // As shown, cut: mpv's words may quote the file.
    QString error() const;
    FailureKind failureKind() const { return m_failureKind; }
    float rate() const { return m_rate; }
    AspectMode aspect() const { return m_aspect; }
    // The gravity of the chosen aspect, for the player screen's surface.
    VideoGravity gravity() const { return gravityOf(m_aspect); }
    static QStringList aspectNames();
    float volume() const { return m_volume; }
    bool isMuted() const { return m_isMuted; }
    AudioOptionsModel *audioOptionsModel() const { return m_audioModel; }
    QList<AudioOption> audioOptions() const { return m_audioModel->options(); }
    // Row in audioOptions of the selected track; -1 when none.
    int selectedAudio() const { return m_selectedAudio; }
    // Address of the loaded item (the player screen reloads it to retry); empty when none.
    QUrl currentURL() const { return m_currentURL; }
    bool hasItem() const { return !m_currentURL.isEmpty(); }
    // True from load() until the start position has been reached; times
    // reported meanwhile are not positions of the item.
    bool isStartPending() const { return m_startPending; }
    // From a seek sent to mpv until mpv plays again at its target.
    bool isSeeking() const { return m_positions.isSeeking(); }
    // A picture can be drawn: a window is attached and its render context exists.
    bool isVideoReady() const;
    // The size the picture is shown at, its pixel aspect and rotation
    // applied (only its ratio counts); empty while mpv shows none.
    QSizeF pictureSize() const { return m_pictureSize; }

    // Setting these applies them to mpv at once.
    void setVolume(float volume);
    void setMuted(bool muted);
    // Only the views apply the aspect (through the surface's gravity).
    void setAspect(AspectMode aspect);

    // Plays `url` (http, https or file only) from `startAt` seconds when that
    // is more than one second in. Any other URL fails with Rejected.
    Q_INVOKABLE void load(const QUrl &url, double startAt = 0);
    Q_INVOKABLE void toggle();
    // Exact seek, limited to 0...duration (to 0...∞ while the duration is unknown).
    Q_INVOKABLE void seek(double to);
    Q_INVOKABLE void setRate(float rate);
    Q_INVOKABLE void adjustVolume(float delta);
    // Selects the audio track at that row of audioOptions; nothing without an item or for a bad row.
    Q_INVOKABLE void selectAudio(int row);
    Q_INVOKABLE void stop();
    // Forgets the last item's failure (another player has taken the stream
    // over), so that a later failure is reported again.
    void clearError();
    Q_INVOKABLE bool setAspectByText(const QString &text);

    // Starts mpv now when it has not started (Headless players start at
    // once; the first load starts it too). False when libmpv cannot be
    // loaded or refuses to start.
    bool start();
    // Loads libmpv and starts mpv on a worker thread, and there looks for
    // the sound output ahead of the first file: the window asks for it once
    // it has drawn its first frame.
    Q_INVOKABLE void startInBackground();
    bool isMpvStarted() const;

    // Binds the player's picture to the application window, so its render
    // context is made as soon as the window's scene graph starts, before
    // anything is loaded (a PlayerSurface placed in the window does the same
    // on its own). The window must be destroyed before the player.
    Q_INVOKABLE void attachWindow(QQuickWindow *window);
    // The one render context of this player, shared by every PlayerSurface.
    VideoOutput *videoOutput() const { return m_videoOutput; }
    // Null until mpv has started.
    mpv_handle *handle() const;

signals:
    void isPlayingChanged();
    void isBufferingChanged();
    void currentTimeChanged();
    void durationChanged();
    void bufferedToChanged();
    void errorChanged();
    void rateChanged();
    void aspectChanged();
    void volumeChanged();
    void isMutedChanged();
    void selectedAudioChanged();
    void currentURLChanged();
    void isStartPendingChanged();
    void isVideoReadyChanged();
    void isSeekingChanged();
    void pictureSizeChanged();
    // mpv's playback time at frame rate, while the position is real (not
    // before the start position or while a seek is in flight). The published
    // currentTime keeps its half-second rhythm; this is for what must follow
    // the picture closely (subtitles).
    void clockTick(double seconds);
    // The current item played to its end.
    void finished();
    // The current item has reached its start position: its first frame is
    // decoded and due.
    void started();
    // A new frame was decoded; surfaces repaint. Queued from mpv's thread.
    void frameReady();
    // mpv runs: handle() is set.
    void mpvStarted();

private:
    void onStarted();
    void drained();
    void handleEvent(const mpv_event &event);
    void readLoadedFileProperties();
    bool isUnreported(QByteArrayView name) const;
    void handlePropertyChange(const mpv_event &event);
    void handleLogMessage(const mpv_event &event);
    void handleEndFile(const mpv_event &event);
    void failLoadedItem(int mpvError);
    void readTrackList(const mpv_node &list);
    void readPictureSize(const mpv_event_property &property);
    void startLoad();
    void sendSeek(double target);
    void attachPictureToPlayingItem();
    void setVideoOutputAsync(const char *vo);
    void report();
    void fail(FailureKind kind, const QString &text);
    void refreshPlayState();
    void setStartPending(bool pending);

    MpvClient *m_mpv = nullptr;
    VideoOutput *m_videoOutput = nullptr;
    AudioOptionsModel *m_audioModel = nullptr;
    Output m_output;

    // Published state.
    bool m_isPlaying = false;
    bool m_isBuffering = false;
    double m_currentTime = 0;
    double m_duration = 0;
    double m_bufferedTo = 0;
    QString m_error;
    FailureKind m_failureKind = NoFailure;
    float m_rate = 1.0f;
    AspectMode m_aspect = AspectMode::Fit;
    float m_volume = 1.0f;
    bool m_isMuted = false;
    int m_selectedAudio = -1;
    QUrl m_currentURL;
    bool m_startPending = false;
    QSizeF m_pictureSize;

    // What mpv last reported.
    bool m_paused = true;
    bool m_pausedForCache = false;
    bool m_itemActive = false;     // from load() until stop, failure or the end of a file that was not kept open
    bool m_fileLoaded = false;     // between file-loaded and the next load/stop
    bool m_loadQueued = false;     // load() waits for the render context
    bool m_eofReached = false;
    double m_pendingStart = 0;     // seconds; applied by mpv's start option
    std::optional<double> m_seekBeforeLoaded;
    std::optional<double> m_lastPos;
    std::optional<double> m_cacheEnd;
    PositionReports m_positions;
    std::optional<qint64> m_entryId;  // mpv's playlist entry of the current load
    std::optional<int> m_pendingFailure;  // mpv error of an end-file waiting for its log lines
    bool m_decoderFailed = false;
    bool m_videoDecoderFailed = false;
    QString m_openError;           // the last network/file error mpv logged for this item
    quint32 m_seekSerial = 0;      // tells the answer to the last seek from earlier ones
    quint64 m_loadSerial = 0;      // tells replies and end-file events of older loads apart
};

} // namespace varmel
