#pragma once

// The one owner of playback: the player, the subtitles, what is playing and
// its saved position, replays of history entries, and the torrent stream
// from a search result to a playing video. Lives on the GUI thread.

#include "playback/external_player.h"
#include "playback/flow_clock.h"
#include "playback/stream_session.h"
#include "playback/stream_types.h"
#include "playback/subtitle_manager.h"
#include "playback/video_player_manager.h"
#include "engine/torrent_engine.h"
#include "storage/settings_store.h"
#include "storage/library_store.h"
#include "storage/models.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace varmel {


// The files offered while the stream waits for the user's choice.
class StreamChoiceModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the coordinator.")

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, SizeRole };

    using QAbstractListModel::QAbstractListModel;

    void setChoices(const QList<StreamChoice> &choices);
    const QList<StreamChoice> &choices() const { return m_choices; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<StreamChoice> m_choices;
};

class PlaybackCoordinator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one coordinator.")
    Q_PROPERTY(varmel::VideoPlayerManager *player READ player CONSTANT)
    Q_PROPERTY(varmel::SubtitleManager *subtitles READ subtitles CONSTANT)
    // null, or a NowPlaying
    Q_PROPERTY(QVariant nowPlaying READ nowPlayingValue NOTIFY nowPlayingChanged)
    // null, or a StreamState
    Q_PROPERTY(QVariant stream READ streamValue NOTIFY streamChanged)
    // null, or a ZeroSeedPrompt
    Q_PROPERTY(QVariant zeroSeedPrompt READ zeroSeedPromptValue NOTIFY zeroSeedPromptChanged)
    // Bumped on every row-state change; a QML binding that reads it next to
    // rowState(key) follows the row.
    Q_PROPERTY(varmel::StreamChoiceModel *streamChoices READ streamChoices CONSTANT)

public:
    // A stored position is resumed only beyond this, and below this share of
    // the stored duration.
    static constexpr double kResumeMinimumSeconds = 10.0;
    static constexpr double kResumeEndShare = 0.95;
    // The position is stored whenever the playback time has moved this far
    // from the last stored value, either way.
    static constexpr double kSaveStepSeconds = 5.0;

    // Stream flow limits.
    static constexpr qint64 kStartMinimumFreeBytes = 314'572'800;   // 300 MiB
    static constexpr qint64 kSelectionMarginBytes = 209'715'200;    // 200 MiB
    static constexpr std::chrono::milliseconds kPollInterval{400};
    static constexpr double kMetadataLimitSeconds = 60.0;
    static constexpr double kStallLimitSeconds = 45.0;
    // Stream monitor.
    static constexpr std::chrono::milliseconds kMonitorTick{1000};
    static constexpr double kNoPeerNoticeSeconds = 20.0;
    static constexpr double kWaitingNoticeSeconds = 15.0;
    static constexpr qint64 kSubtitleSizeLimit = 33'554'431;
    // A subtitle file that cannot be written is tried this many ticks, then
    // given up.
    static constexpr int kSubtitleWriteAttempts = 10;
    static inline const QString kSubtitleFolderName = QStringLiteral("subs");
    static inline const QString kPendingKeyPrefix = QStringLiteral("pending|");

    explicit PlaybackCoordinator(LibraryStore *library, QObject *parent = nullptr);
    // Tests and tools play without a window or sound.
    PlaybackCoordinator(LibraryStore *library, VideoPlayerManager::Output output, QObject *parent = nullptr);
    ~PlaybackCoordinator() override;

    VideoPlayerManager *player() const { return m_player; }
    SubtitleManager *subtitles() const { return m_subtitles; }
    LibraryStore *library() const { return m_library; }

    // Wiring, done by the application once, right after construction.
    void setEngine(TorrentEngine *engine);
    void setSettings(SettingsStore *settings) { m_settings = settings; }
    SettingsStore *settings() const { return m_settings; }
    void setAllResults(std::function<QList<TorrentResult>()> allResults);
    void setPresentPlayer(std::function<void()> presentPlayer);

    // For tests and tools: a backend other than the engine's, a driven clock,
    // and where external players are looked for.
    void setStreamBackend(std::shared_ptr<StreamBackend> backend) { m_backend = std::move(backend); }
    void setFlowClock(std::shared_ptr<FlowClock> clock) { m_clock = std::move(clock); }
    void setExternalPlayers(ExternalPlayerSearch search) { m_externalSearch = std::move(search); }
    // Whether the player waits for data, as the monitor sees it; the
    // player's own flag unless a test drives it.
    void setBufferingProbe(std::function<bool()> probe) { m_bufferingProbe = std::move(probe); }

    // Published state.
    const std::optional<NowPlaying> &nowPlaying() const { return m_nowPlaying; }
    void setNowPlaying(const std::optional<NowPlaying> &nowPlaying);
    const std::optional<StreamState> &stream() const { return m_stream; }
    const QHash<QString, RowState> &rowStates() const { return m_rowStates; }
    const std::optional<ZeroSeedPrompt> &zeroSeedPrompt() const { return m_zeroSeedPrompt; }
    void setZeroSeedPrompt(const std::optional<ZeroSeedPrompt> &prompt);
    StreamChoiceModel *streamChoices() const { return m_choiceModel; }

    double lastSaved() const { return m_lastSaved; }

    // The stream now being set up or played.
    const std::shared_ptr<StreamSession> &activeSession() const { return m_activeSession; }
    const std::optional<QString> &activeRowKey() const { return m_activeRowKey; }
    const std::optional<QUrl> &activeStreamURL() const { return m_activeStreamURL; }
    const std::optional<TorrentResult> &lastRequest() const { return m_lastRequest; }
    // The running external mpv, if any.
    QProcess *externalProcess() const { return m_externalProcess; }

    // Stores the current position and duration of what is playing.
    Q_INVOKABLE void saveNow();
    // Replays a history entry.
    void play(const HistoryEntry &entry);
    // Starts a file under a history key: records the entry at its resume
    // position, offers `tracks` as subtitles and loads the file there. The
    // history keeps `source` when given (a stream keeps its magnet link),
    // else the file's address. The caller saves what played before.
    void startItem(const QString &key, const QString &itemID, const QString &title, const QUrl &url,
                   const std::optional<QUrl> &thumbnail, const QList<SubtitleTrack> &tracks,
                   const std::optional<QString> &source = std::nullopt);

    // Streams a torrent search result (or one of its quality variants), asks
    // the zero-seeder question, or shows the player again.
    void playFromSearchResult(const TorrentResult &result, const std::optional<QString> &quality = std::nullopt,
                              bool skipVariants = false, bool ignoreZeroSeeders = false);
    // Answers the pending file choice; nothing gives up. An index that was
    // not offered is ignored.
    void pickFile(std::optional<int> index);
    // The same for QML: a negative index gives up.
    Q_INVOKABLE void pickFile(int index);
    // The one teardown of a torrent stream, from any step.
    Q_INVOKABLE void endStream();
    // Records a failure of the current stream and cancels its flow.
    void fail(const StreamFailure &failure);
    // The system player could not play the stream: hand it to mpv or VLC.
    void playerFailed(const QString &message);

    // The overlay's Retry: ends the stream and starts the last request again
    // without asking.
    Q_INVOKABLE void retryLastRequest();
    // The zero-seeder alert's answer; every answer clears the question.
    Q_INVOKABLE void answerZeroSeedPrompt(bool tryAnyway);
    // The state of one result row ("idle" without an entry).
    Q_INVOKABLE varmel::RowState rowState(const QString &key) const;

    // 40 hexadecimal digits, either case, to 20 bytes; nothing otherwise.
    static std::optional<QByteArray> hexData(const QString &text);

signals:
    void nowPlayingChanged();
    void streamChanged();
    void zeroSeedPromptChanged();
    void rowStatesChanged();

private:
    QVariant nowPlayingValue() const;
    QVariant streamValue() const;
    QVariant zeroSeedPromptValue() const;

    void onTime(double seconds);
    void onFinished();
    bool backendReady() const;

    void setStream(const std::optional<StreamState> &stream);
    template <typename Change>
    void changeStream(Change change)
    {
        if (!m_stream)
            return;
        StreamState next = *m_stream;
        change(next);
        setStream(next);
    }
    void setRowState(const QString &key, const std::optional<RowState> &state);

    // The flow's pending file choice, resumed once through a queued call.
    struct PendingChoice
    {
        std::shared_ptr<Wakeup> wakeup;
        std::shared_ptr<std::optional<int>> answer;
        QList<int> offered;
    };
    // The monitor's subtitle work for one stream.
    struct SubtitleExtraction
    {
        QList<int> pending;              // file indices not yet written
        QHash<int, QString> names;       // the file name each index is written under
        QHash<int, int> writeFailures;
        bool autoSelected = false;
    };

    bool playerPositionIsReal() const;
    QCoro::Task<> runStream(TorrentResult result, CancelToken token);
    QCoro::Task<> monitor(std::shared_ptr<StreamSession> session, QList<TorrentFileEntry> files,
                          QList<int> subtitles, CancelToken token);
    QCoro::Task<std::optional<int>> waitForChoice(QList<int> offered);
    void extractSubtitles(StreamSession &session, const QList<TorrentFileEntry> &files,
                          SubtitleExtraction &extraction);
    void cancelFlow();
    void stopExternalProcess();

    VideoPlayerManager *m_player;
    SubtitleManager *m_subtitles;
    StreamChoiceModel *m_choiceModel;
    std::optional<NowPlaying> m_nowPlaying;
    QPointer<LibraryStore> m_library;
    double m_lastSaved = 0;
    std::optional<StreamState> m_stream;
    QHash<QString, RowState> m_rowStates;
    std::optional<ZeroSeedPrompt> m_zeroSeedPrompt;
    QPointer<SettingsStore> m_settings;
    std::function<QList<TorrentResult>()> m_allResults;
    std::function<void()> m_presentPlayer;

    std::shared_ptr<StreamBackend> m_backend;
    std::shared_ptr<FlowClock> m_clock;
    ExternalPlayerSearch m_externalSearch;
    std::function<bool()> m_bufferingProbe;

    CancelToken m_flowToken; // the running flow's
    std::shared_ptr<StreamSession> m_activeSession;
    std::optional<QString> m_activeRowKey;
    std::optional<QUrl> m_activeStreamURL;
    std::optional<PendingChoice> m_pendingChoice;
    QProcess *m_externalProcess = nullptr;
    std::optional<TorrentResult> m_lastRequest;
};

} // namespace varmel
