#pragma once

// The torrent stream flow: from a search result to a video playing through
// the engine's loopback server (source, disk checks, metadata, file choice,
// readiness), then the watch over the playing stream (swarm figures, notices,
// subtitle files). It owns the published state of the current stream and the
// session it plays from. The coordinator starts, fails and ends it, and plays
// what it hands over. Lives on the GUI thread.
//
// The waits end on the session's own reports (a tick, its metadata, a
// verified piece), never on a timer; the flow's clock only measures the time
// limits, so tests drive them.

#include "playback/flow_clock.h"
#include "playback/stream_session.h"
#include "playback/stream_status.h"
#include "playback/stream_types.h"
#include "storage/records.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varmel {

class SettingsStore;
class SubtitleManager;

// The files offered while the stream waits for the user's choice.
class StreamChoiceModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the stream flow.")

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

// What the flow hands over once the file is chosen: the address to load and
// the history entry to record once it plays.
struct ReadyStream
{
    QString key;    // the info hash as 40 lowercase digits, "|", the file's path in the torrent
    QString itemID; // the info hash as 40 lowercase digits
    QString title;
    QUrl url;       // the loopback address of the file
    QString source; // the magnet link the history keeps
};

class StreamFlow : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kStartMinimumFreeBytes = 314'572'800; // 300 MiB
    static constexpr qint64 kSelectionMarginBytes = 209'715'200;  // 200 MiB
    static constexpr double kMetadataLimitSeconds = 60.0;
    static constexpr double kStallLimitSeconds = 45.0;
    // The watch over a playing stream.
    static constexpr std::chrono::milliseconds kMonitorTick{1000};
    static constexpr double kNoPeerNoticeSeconds = 20.0;
    static constexpr double kWaitingNoticeSeconds = 15.0;
    static constexpr qint64 kSubtitleSizeLimit = 33'554'431;
    // A subtitle file that cannot be written is tried this many ticks, then
    // given up.
    static constexpr int kSubtitleWriteAttempts = 10;
    static inline const QString kSubtitleFolderName = QStringLiteral("subs");

    explicit StreamFlow(SubtitleManager *subtitles, QObject *parent = nullptr);
    ~StreamFlow() override;

    void setBackend(std::shared_ptr<StreamBackend> backend) { m_backend = std::move(backend); }
    const std::shared_ptr<StreamBackend> &backend() const { return m_backend; }
    void setClock(std::shared_ptr<FlowClock> clock) { m_clock = std::move(clock); }
    void setSettings(SettingsStore *settings) { m_settings = settings; }
    // Whether the player waits for data, as the watch sees it.
    void setBufferingProbe(std::function<bool()> probe) { m_bufferingProbe = std::move(probe); }

    // Published state of the current stream: the value, and the object QML
    // binds to.
    const std::optional<StreamState> &state() const { return m_state; }
    StreamStatus *status() const { return m_status; }
    StreamChoiceModel *choices() const { return m_choices; }

    const std::shared_ptr<StreamSession> &session() const { return m_session; }
    const std::optional<QUrl> &streamURL() const { return m_streamURL; }
    const std::optional<TorrentResult> &lastRequest() const { return m_lastRequest; }

    // Publishes the start of a stream of that title; run() follows.
    void begin(const QString &title);
    // Runs the flow for the result until it fails, is ended, or (once
    // playing) for as long as the stream lasts.
    void run(const TorrentResult &result);
    // Answers the pending file choice; nothing gives up. An index that was
    // not offered is ignored.
    void pickFile(std::optional<int> index);
    // Records a failure of the current stream and cancels its flow.
    void fail(const StreamFailure &failure);
    // A line under the swarm figures (another player took the stream over).
    void setNotice(const QString &notice);
    // The player shows the stream's picture (or another player took it
    // over): the stage moves to playing. Only a stream that was opened
    // moves; anything else is ignored.
    void playerStarted();
    // The stream was handed to the player and does not play yet.
    bool isOpening() const { return m_opened && !m_playerStarted; }
    // The one teardown: cancels the flow, gives up the choice, gives the
    // session back and clears the published state.
    void end();

signals:
    void stateChanged();
    void failed(const varmel::StreamFailure &failure);
    // Emitted once per stream, as soon as the file is chosen: the owner
    // loads the address at once. The loopback server holds each read until
    // its bytes are verified, so the player opens, probes and starts its
    // decoders while the opening window is still filling.
    void opened(const varmel::ReadyStream &stream);
    // The stage has moved to playing.
    void playing();
    // Wakes a flow waiting for the player.
    void playerStartReported();

private:
    // The pending file choice, resumed once through a queued call.
    struct PendingChoice
    {
        std::shared_ptr<Wakeup> wakeup;
        std::shared_ptr<std::optional<int>> answer;
        QList<int> offered;
    };
    // The watch's subtitle work for one stream.
    struct SubtitleExtraction
    {
        QList<int> pending;        // file indices not yet written
        QHash<int, QString> names; // the file name each index is written under
        QHash<int, int> writeFailures;
        bool autoSelected = false;
    };

    void setState(const std::optional<StreamState> &state);
    template <typename Change>
    void changeState(Change change)
    {
        if (!m_state)
            return;
        StreamState next = *m_state;
        change(next);
        setState(next);
    }
    void cancel();

    QCoro::Task<> runStream(TorrentResult result, CancelToken token);
    // Until the session reports news, the flow's clock passes `deadline`, or
    // the flow is cancelled.
    QCoro::Task<> nextReport(std::shared_ptr<StreamSession> session, std::optional<double> deadline,
                             CancelToken token);
    QCoro::Task<std::optional<int>> waitForChoice(QList<int> offered);
    QCoro::Task<> monitor(std::shared_ptr<StreamSession> session, QList<TorrentFileEntry> files,
                          QList<int> subtitles, CancelToken token);
    void extractSubtitles(StreamSession &session, const QList<TorrentFileEntry> &files,
                          SubtitleExtraction &extraction);
    QString cacheFolder() const;

    QPointer<SubtitleManager> m_subtitles;
    QPointer<SettingsStore> m_settings;
    std::shared_ptr<StreamBackend> m_backend;
    std::shared_ptr<FlowClock> m_clock;
    std::function<bool()> m_bufferingProbe;

    std::optional<StreamState> m_state;
    StreamStatus *m_status;
    StreamChoiceModel *m_choices;
    CancelToken m_token; // the running flow's
    std::shared_ptr<StreamSession> m_session;
    std::optional<QUrl> m_streamURL;
    bool m_opened = false;         // the current stream's address went to the player
    bool m_playerStarted = false;  // and the player shows it
    std::optional<PendingChoice> m_pendingChoice;
    std::optional<TorrentResult> m_lastRequest;
};

} // namespace varmel
