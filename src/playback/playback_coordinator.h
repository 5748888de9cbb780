#pragma once

// The one owner of playback: the player, the subtitles, what is playing and
// its saved position, replays of history entries, the start of a torrent
// stream from a search result (variants, the zero-seeder question, the row
// states) and the external player that takes over a stream the built-in one
// cannot decode. The stream itself runs in its StreamFlow. Lives on the GUI
// thread.

#include "playback/external_player.h"
#include "playback/flow_clock.h"
#include "playback/stream_flow.h"
#include "playback/stream_session.h"
#include "playback/stream_status.h"
#include "playback/stream_types.h"
#include "playback/subtitle_manager.h"
#include "playback/video_player_manager.h"
#include "engine/torrent_engine.h"
#include "storage/settings_store.h"
#include "storage/library_store.h"
#include "storage/records.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace varmel {

class PlaybackCoordinator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one coordinator.")
    Q_PROPERTY(varmel::VideoPlayerManager *player READ player CONSTANT)
    Q_PROPERTY(varmel::SubtitleManager *subtitles READ subtitles CONSTANT)
    // null, or a NowPlaying
    Q_PROPERTY(QVariant nowPlaying READ nowPlayingValue NOTIFY nowPlayingChanged)
    // The current torrent stream; inactive while there is none.
    Q_PROPERTY(varmel::StreamStatus *stream READ streamStatus CONSTANT)
    // null, or a ZeroSeedPrompt
    Q_PROPERTY(QVariant zeroSeedPrompt READ zeroSeedPromptValue NOTIFY zeroSeedPromptChanged)
    Q_PROPERTY(varmel::StreamChoiceModel *streamChoices READ streamChoices CONSTANT)

public:
    // A stored position is resumed only beyond this, and below this share of
    // the stored duration.
    static constexpr double kResumeMinimumSeconds = 10.0;
    static constexpr double kResumeEndShare = 0.95;
    // The position is stored whenever the playback time has moved this far
    // from the last stored value, either way.
    static constexpr double kSaveStepSeconds = 5.0;
    static inline const QString kPendingKeyPrefix = QStringLiteral("pending|");

    explicit PlaybackCoordinator(LibraryStore *library, QObject *parent = nullptr);
    // Tests and tools play without a window or sound.
    PlaybackCoordinator(LibraryStore *library, VideoPlayerManager::Output output, QObject *parent = nullptr);
    ~PlaybackCoordinator() override;

    VideoPlayerManager *player() const { return m_player; }
    SubtitleManager *subtitles() const { return m_subtitles; }
    LibraryStore *library() const { return m_library; }
    StreamFlow *flow() const { return m_flow; }

    // Wiring, done by the application once, right after construction.
    void setEngine(TorrentEngine *engine);
    void setSettings(SettingsStore *settings);
    SettingsStore *settings() const { return m_settings; }
    void setAllResults(std::function<QList<TorrentResult>()> allResults);
    void setPresentPlayer(std::function<void()> presentPlayer);

    // For tests and tools: a backend other than the engine's, a driven clock,
    // and where external players are looked for.
    void setStreamBackend(std::shared_ptr<StreamBackend> backend) { m_flow->setBackend(std::move(backend)); }
    void setFlowClock(std::shared_ptr<FlowClock> clock) { m_flow->setClock(std::move(clock)); }
    void setExternalPlayers(ExternalPlayerSearch search) { m_externalSearch = std::move(search); }
    // Whether the player waits for data, as the stream's watch sees it; the
    // player's own flag unless a test drives it.
    void setBufferingProbe(std::function<bool()> probe);

    // Published state.
    const std::optional<NowPlaying> &nowPlaying() const { return m_nowPlaying; }
    void setNowPlaying(const std::optional<NowPlaying> &nowPlaying);
    const std::optional<StreamState> &stream() const { return m_flow->state(); }
    StreamStatus *streamStatus() const { return m_flow->status(); }
    const QHash<QString, RowState> &rowStates() const { return m_rowStates; }
    const std::optional<ZeroSeedPrompt> &zeroSeedPrompt() const { return m_zeroSeedPrompt; }
    void setZeroSeedPrompt(const std::optional<ZeroSeedPrompt> &prompt);
    StreamChoiceModel *streamChoices() const { return m_flow->choices(); }

    double lastSaved() const { return m_lastSaved; }

    // The stream now being set up or played.
    const std::shared_ptr<StreamSession> &activeSession() const { return m_flow->session(); }
    const std::optional<QString> &activeRowKey() const { return m_activeRowKey; }
    const std::optional<QUrl> &activeStreamURL() const { return m_flow->streamURL(); }
    const std::optional<TorrentResult> &lastRequest() const { return m_flow->lastRequest(); }
    // The running external mpv, if any.
    QProcess *externalProcess() const { return m_externalProcess; }

    // Stores the current position and duration of what is playing.
    Q_INVOKABLE void saveNow();
    // Replays a history entry. Taken by value, like everything startItem
    // gets: recording the start changes the history, and the list a caller
    // took its arguments from (a screen's model of it) re-syncs meanwhile.
    void play(HistoryEntry entry);
    // Starts a file under a history key: records the entry at its resume
    // position, offers `tracks` as subtitles and loads the file there. The
    // history keeps `source` when given (a stream keeps its magnet link),
    // else the file's address. The caller saves what played before.
    void startItem(QString key, QString itemID, QString title, QUrl url, std::optional<QUrl> thumbnail,
                   QList<SubtitleTrack> tracks, std::optional<QString> source = std::nullopt);

    // Streams a torrent search result (or one of its quality variants), asks
    // the zero-seeder question, or shows the player again.
    void playFromSearchResult(const StreamRequest &request);
    // A click on a result: its preferred variant, asking about zero seeders.
    void playFromSearchResult(const TorrentResult &result) { playFromSearchResult({.result = result}); }
    // Answers the pending file choice; nothing gives up. An index that was
    // not offered is ignored.
    void pickFile(std::optional<int> index) { m_flow->pickFile(index); }
    // The same for QML: a negative index gives up.
    Q_INVOKABLE void pickFile(int index);
    // The one teardown of a torrent stream, from any step.
    Q_INVOKABLE void endStream();
    // Records a failure of the current stream and cancels its flow.
    void fail(const StreamFailure &failure) { m_flow->fail(failure); }
    // The built-in player could not play the stream: hand it to mpv or VLC.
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
    QVariant zeroSeedPromptValue() const;

    void onTime(double seconds);
    void onFinished();
    bool backendReady() const;
    void setRowState(const QString &key, const std::optional<RowState> &state);
    void openStream(const ReadyStream &stream);
    void streamPlaying();
    void recordStart(const QString &key, const QString &itemID, const QString &title, const QUrl &url,
                     const std::optional<QUrl> &thumbnail, const std::optional<QString> &source, double start);
    // The player holds the current stream, which does not play yet.
    bool playerOpensStream() const;
    bool playerPositionIsReal() const;
    void stopExternalProcess();

    VideoPlayerManager *m_player;
    SubtitleManager *m_subtitles;
    StreamFlow *m_flow;
    std::optional<NowPlaying> m_nowPlaying;
    QPointer<LibraryStore> m_library;
    double m_lastSaved = 0;
    QHash<QString, RowState> m_rowStates;
    std::optional<ZeroSeedPrompt> m_zeroSeedPrompt;
    QPointer<SettingsStore> m_settings;
    std::function<QList<TorrentResult>()> m_allResults;
    std::function<void()> m_presentPlayer;
    ExternalPlayerSearch m_externalSearch;

    std::optional<QString> m_activeRowKey;
    // The stream handed to the player, recorded in the history once it plays.
    std::optional<ReadyStream> m_openedStream;
    double m_openedStart = 0;
    QProcess *m_externalProcess = nullptr;
};

} // namespace varmel
